// The parser's internals: the arena that the nodes of one parse come from.
// TArenaScope makes the nodes of a parse come from a new arena, which the
// tree keeps (TVantrelHtmlNode's operator new and delete, Vantrel.HtmlNode).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace VantrelHtmlParser::Detail {

// Nodes are carved from blocks, each of which starts with a header naming
// its arena; a node keeps its offset in its block. A block holds an eighth
// as many nodes as the arena holds already (at least one), so the room not
// yet used stays small and a small document takes no more heap than nodes
// of their own would. A deleted node's room is not reused; under
// AddressSanitizer it is poisoned, and so is the unused end of the newest
// block.
struct TNodeArena {
  struct TBlock {
    TNodeArena* Arena;
    TBlock* Prev;
  };
  TBlock* Last = nullptr;
  char* Next = nullptr;
  char* End = nullptr;
  size_t Slots = 0;            // nodes that all blocks hold
  std::atomic<size_t> Live{1}; // the nodes, and the parse while it runs

  ~TNodeArena()
  {
    while (Last) {
      TBlock* prev = Last->Prev;
      Unpoison(Last, sizeof(TBlock));
      ::operator delete(static_cast<void*>(Last));
      Last = prev;
    }
  }
  // Room for one node; its offset in its block goes to offset.
  void* Take(size_t n, uint32_t& offset) // n: the node size, the same for every call
  {
    if (static_cast<size_t>(End - Next) < n)
      Grow(n);
    char* p = Next;
    Next += n;
    Unpoison(p, n);
    ++Live;
    offset = static_cast<uint32_t>(p - reinterpret_cast<char*>(Last));
    return p;
  }
  void Grow(size_t n)
  {
    const size_t slots = std::clamp(Slots / 8, size_t{1}, kMaxBlockSlots);
    const size_t size = kBlockHead + slots * n;
    auto* b = static_cast<TBlock*>(::operator new(size));
    b->Arena = this;
    b->Prev = Last;
    Last = b;
    Slots += slots;
    Next = reinterpret_cast<char*>(b) + kBlockHead;
    End = reinterpret_cast<char*>(b) + size;
    Poison(Next, static_cast<size_t>(End - Next));
  }
  // Drops one hold; the last one frees the arena.
  void Release()
  {
    if (Live.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete this;
  }
  static void Poison([[maybe_unused]] void* p, [[maybe_unused]] size_t n)
  {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(p, n);
#endif
  }
  static void Unpoison([[maybe_unused]] void* p, [[maybe_unused]] size_t n)
  {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
  }

  static constexpr size_t kBlockHead =
      (sizeof(TBlock) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
  static constexpr size_t kMaxBlockSlots = 2048;
};

// The arena of the parse running on this thread, if any (constant
// initialised, so reading it from another unit takes no initialisation call).
extern constinit thread_local TNodeArena* ParseArena;

// Makes the nodes of one parse come from a new arena; the tree keeps it.
class TArenaScope {
public:
  TArenaScope() : Saved(ParseArena), Arena(new TNodeArena) { ParseArena = Arena; }
  ~TArenaScope()
  {
    ParseArena = Saved;
    Arena->Release();
  }
  TArenaScope(const TArenaScope&) = delete;
  TArenaScope& operator=(const TArenaScope&) = delete;

private:
  TNodeArena* Saved;
  TNodeArena* Arena;
};

} // namespace VantrelHtmlParser::Detail
