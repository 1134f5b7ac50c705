// The child list of an element or a box: a vector one pointer wide. Most
// nodes of a page are words and spaces, which have no children, so the list
// holds nothing until the first child comes; then the size, the capacity
// and the children share one block. It grows and moves its items as a
// vector does (doubling, iterators invalid after a growth, an insertion or
// an erasure) and offers the part of the vector's interface the tree uses.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

// Keeps its whole state behind FBlock, a header of size and capacity followed directly by the
// items. The accessors read that header and take a null FBlock for an empty list. emplace_back and
// Insert compare size with capacity, let Grow replace a full block, construct the item and then
// count it. erase, clear and pop_back destroy items but keep the block for reuse, while Free gives
// it up. operator[], front, back and pop_back check nothing, so the caller must know that the item
// exists.
template <class T> class TVantrelChildList {
public:
  using value_type = T;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = T*;
  using const_iterator = const T*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  TVantrelChildList() = default;
  TVantrelChildList(const TVantrelChildList& other)
  {
    // Takes exactly the size needed, so the loop below never grows the block; copying an empty
    // list allocates nothing.
    reserve(other.size());
    for (const T& item : other)
      push_back(item);
  }
  TVantrelChildList(TVantrelChildList&& other) noexcept : FBlock(std::exchange(other.FBlock, nullptr)) {}
  TVantrelChildList& operator=(const TVantrelChildList& other)
  {
    if (this != &other) {
      // The copy is complete before the swap, so an exception while copying leaves this list as it
      // was. The old items go with the local at the end of the scope.
      TVantrelChildList copy(other);
      swap(copy);
    }
    return *this;
  }
  TVantrelChildList& operator=(TVantrelChildList&& other) noexcept
  {
    // Without this test a self-move would free the items and leave the list empty.
    if (this != &other) {
      Free();
      FBlock = std::exchange(other.FBlock, nullptr);
    }
    return *this;
  }
  ~TVantrelChildList() { Free(); }

  size_t size() const { return FBlock ? FBlock->Size : 0; }
  size_t capacity() const { return FBlock ? FBlock->Capacity : 0; }
  bool empty() const { return size() == 0; }
  T* data() { return FBlock ? Items(FBlock) : nullptr; }
  const T* data() const { return FBlock ? Items(FBlock) : nullptr; }

  iterator begin() { return data(); }
  iterator end() { return data() + size(); }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size(); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  T& at(size_t i)
  {
    if (i >= size())
      throw std::out_of_range("TVantrelChildList::at");
    return data()[i];
  }
  // The cast only shares the bounds check; at() itself writes nothing.
  const T& at(size_t i) const { return const_cast<TVantrelChildList*>(this)->at(i); }
  T& front() { return data()[0]; }
  const T& front() const { return data()[0]; }
  T& back() { return data()[size() - 1]; }
  const T& back() const { return data()[size() - 1]; }

  void reserve(size_t n)
  {
    if (n > capacity())
      Grow(n);
  }
  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }
  template <class... A> T& emplace_back(A&&... args)
  {
    if (size() == capacity()) {
      // Built before the growth, so that an argument that refers into the
      // list stays valid.
      T item(std::forward<A>(args)...);
      Grow(NextCapacity());
      new (end()) T(std::move(item));
    } else
      new (end()) T(std::forward<A>(args)...);
    ++FBlock->Size;
    return back();
  }
  void pop_back()
  {
    back().~T();
    --FBlock->Size;
  }
  iterator insert(const_iterator pos, const T& item) { return Insert(pos, T(item)); }
  iterator insert(const_iterator pos, T&& item) { return Insert(pos, std::move(item)); }
  template <class It> iterator insert(const_iterator pos, It first, It last)
  {
    const size_t at = static_cast<size_t>(pos - begin());
    // Works with an index because an insertion may grow the block and invalidate iterators;
    // begin() is read anew each round. Three items inserted at 2 land at 2, 3 and 4 in their
    // source order.
    for (size_t i = at; first != last; ++first, ++i)
      Insert(begin() + i, T(*first));
    return begin() + at;
  }
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(const_iterator first, const_iterator last)
  {
    T* f = begin() + (first - cbegin());
    T* l = begin() + (last - cbegin());
    // Also covers the empty list, where FBlock is null and must not be reached below.
    if (f == l)
      return f;
    // Erasing [1, 3) of a b c d e moves d and e to slots 1 and 2, destroys slots 3 and 4 and
    // leaves size 3. Size drops last because end() depends on it.
    T* e = std::move(l, end(), f);
    for (T* p = e; p != end(); ++p)
      p->~T();
    FBlock->Size -= static_cast<uint32_t>(l - f);
    return f;
  }
  void clear()
  {
    if (!FBlock)
      return;
    for (T& item : *this)
      item.~T();
    FBlock->Size = 0;
  }
  void swap(TVantrelChildList& other) noexcept { std::swap(FBlock, other.FBlock); }

  // Compares the items in order; capacities play no part.
  bool operator==(const TVantrelChildList& other) const
  {
    return std::equal(begin(), end(), other.begin(), other.end());
  }
  bool operator==(const std::vector<T>& other) const { return std::equal(begin(), end(), other.begin(), other.end()); }

private:
  // The alignment makes the header's size a multiple of T's alignment, so the items can start
  // right behind it. With 8-byte aligned items they start at byte 8.
  struct alignas(alignof(T) > alignof(uint32_t) ? alignof(T) : alignof(uint32_t)) TBlock {
    uint32_t Size;
    uint32_t Capacity;
  };
  static_assert(sizeof(TBlock) % alignof(T) == 0);
  TBlock* FBlock = nullptr;

  static T* Items(TBlock* block) { return reinterpret_cast<T*>(block + 1); }
  static const T* Items(const TBlock* block) { return reinterpret_cast<const T*>(block + 1); }
  // Successive growths from nothing give 1, 2, 4, 8.
  size_t NextCapacity() const
  {
    const size_t n = capacity();
    return n ? n * 2 : 1;
  }
  // Moves the items into a larger block; capacity must be at least the current size. The limit is
  // tested before anything is allocated, so a refused growth leaves the list unchanged. FBlock
  // switches last because the loop walks the old block through it.
  void Grow(size_t capacity)
  {
    if (capacity > std::numeric_limits<uint32_t>::max())
      throw std::length_error("TVantrelChildList");
    auto* block = static_cast<TBlock*>(::operator new(sizeof(TBlock) + capacity * sizeof(T)));
    block->Size = 0;
    block->Capacity = static_cast<uint32_t>(capacity);
    if (FBlock) {
      T* to = Items(block);
      for (T& item : *this) {
        new (to++) T(std::move(item));
        item.~T();
      }
      block->Size = FBlock->Size;
      ::operator delete(FBlock);
    }
    FBlock = block;
  }
  iterator Insert(const_iterator pos, T&& from)
  {
    const size_t at = static_cast<size_t>(pos - cbegin());
    T item(std::move(from)); // before a growth, which would move what from may refer to
    if (size() == capacity())
      Grow(NextCapacity());
    T* p = begin() + at;
    if (p == end())
      new (p) T(std::move(item));
    else {
      // The slot at end() is raw memory, so the last item is constructed there, while the others
      // are assigned over live ones. Inserting x at 1 in a b c d constructs d in slot 4, shifts c
      // and b to 3 and 2, then assigns x to slot 1.
      new (end()) T(std::move(back()));
      std::move_backward(p, end() - 1, end());
      *p = std::move(item);
    }
    ++FBlock->Size;
    return p;
  }
  void Free()
  {
    if (!FBlock)
      return;
    // Must run before the block is released, as it finds the items through the header.
    clear();
    ::operator delete(FBlock);
    FBlock = nullptr;
  }
};
