#include "Braxel/Braxel.Core.h"

#include "Base/Base.MainThread.h"
#include "Braxel/Braxel.Core.Internal.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

// ---- Background validation ----------------------------------------------------------

// One worker for every tree of the process: it builds the position caches
// of queued trees. It reads node records only (no initialisation, no event,
// no application code) and changes nothing but the tree's cache and its
// validation bits; every change of the tree's nodes on the GUI thread first
// takes the tree off the worker and waits, on a condition, until the worker
// has let go of it.
class TBraxelValidationWorker {
public:
  TBraxelValidationWorker() : Thread([this] { Execute(); }) {}
  ~TBraxelValidationWorker()
  {
    {
      std::lock_guard<std::mutex> lock(Lock);
      Terminated = true;
    }
    Wake.notify_all();
    Thread.join();
  }
  void QueueTree(TBaseBraxelTree* tree)
  {
    tree->WorkerStateChange(0, 1 | 2);
    {
      std::lock_guard<std::mutex> lock(Lock);
      tree->InWorker.store(true, std::memory_order_release);
      if (std::find(Queue.begin(), Queue.end(), tree) == Queue.end())
        Queue.push_back(tree);
    }
    Wake.notify_one();
  }
  // Off the queue, and back only when the worker has let go of it.
  void DequeueTree(TBaseBraxelTree* tree)
  {
    std::unique_lock<std::mutex> lock(Lock);
    std::erase(Queue, tree);
    Released.wait(lock, [&] { return Current != tree; });
    tree->InWorker.store(false, std::memory_order_release);
  }
  static std::mutex GLock;
  static TBraxelValidationWorker* GInstance;
  static int GReferences;

private:
  void Execute()
  {
    std::unique_lock<std::mutex> lock(Lock);
    while (true) {
      Wake.wait(lock, [&] { return Terminated || !Queue.empty(); });
      if (Terminated)
        return;
      TBaseBraxelTree* tree = Queue.front();
      Queue.erase(Queue.begin());
      Current = tree;
      lock.unlock();
      tree->WorkerStateChange(4, 2 | 8);
      bool completed = !tree->StopRequested() && tree->BuildPositionCache();
      // An interrupted walk leaves the cache to a later validation.
      tree->WorkerStateChange(completed ? 2 : 8, 1 | 4);
      lock.lock();
      Current = nullptr;
      Released.notify_all();
    }
  }
  std::mutex Lock;
  std::condition_variable Wake, Released;
  std::vector<TBaseBraxelTree*> Queue;
  TBaseBraxelTree* Current = nullptr;
  bool Terminated = false;
  std::thread Thread;
};

std::mutex TBraxelValidationWorker::GLock;
TBraxelValidationWorker* TBraxelValidationWorker::GInstance = nullptr;
int TBraxelValidationWorker::GReferences = 0;

namespace {

constexpr uint32_t CacheThreshold = 2000;

void AcquireValidationWorker()
{
  std::lock_guard<std::mutex> lock(TBraxelValidationWorker::GLock);
  if (!TBraxelValidationWorker::GInstance)
    TBraxelValidationWorker::GInstance = new TBraxelValidationWorker;
  ++TBraxelValidationWorker::GReferences;
}

TBraxelValidationWorker* Worker()
{
  std::lock_guard<std::mutex> lock(TBraxelValidationWorker::GLock);
  return TBraxelValidationWorker::GInstance;
}

} // namespace

void ReleaseValidationWorker(TBaseBraxelTree* tree)
{
  if (!tree->RegisteredWithWorker)
    return;
  tree->InterruptValidation();
  tree->RegisteredWithWorker = false;
  std::lock_guard<std::mutex> lock(TBraxelValidationWorker::GLock);
  if (--TBraxelValidationWorker::GReferences == 0) {
    delete TBraxelValidationWorker::GInstance;
    TBraxelValidationWorker::GInstance = nullptr;
  }
}

void TBaseBraxelTree::InvalidateCache()
{
  if ((ValidationBits.load(std::memory_order_relaxed) & 10) != 8)
    WorkerStateChange(8, 2);
  RowIndexOutOfDate = true;
  if (Visible > static_cast<int32_t>(CacheThreshold))
    RequestRevalidation();
}

void TBaseBraxelTree::PauseValidation()
{
  if (!InWorker.load(std::memory_order_acquire))
    return;
  // A walk that is stopped halfway is done again later; a complete cache stays.
  WorkerStateChange(1, 0);
  if (TBraxelValidationWorker* w = Worker())
    w->DequeueTree(this);
  WorkerStateChange(0, 1);
  if (ValidationBits.load(std::memory_order_acquire) & 8)
    RequestRevalidation();
}

void TBaseBraxelTree::InterruptValidation()
{
  // The common case: no worker has the tree, only the cache goes.
  if (!InWorker.load(std::memory_order_acquire)) {
    if (ValidationBits.load(std::memory_order_relaxed) & 2)
      WorkerStateChange(0, 2);
    return;
  }
  WorkerStateChange(1, 2);
  if (InWorker.load(std::memory_order_acquire))
    if (TBraxelValidationWorker* w = Worker())
      w->DequeueTree(this);
  WorkerStateChange(0, 1);
}

void TBaseBraxelTree::RequestRevalidation()
{
  if (RevalidationRequested || Destroying)
    return;
  RevalidationRequested = true;
  std::weak_ptr<TBaseBraxelTree*> token = SelfToken;
  QueueCall([token] {
    if (auto alive = token.lock())
      if (*alive)
        (*alive)->RevalidateIfNeeded();
  });
}

void TBaseBraxelTree::QueueCall(std::function<void()> call)
{
  QueueMainThreadCall(std::move(call));
}

void TBaseBraxelTree::RevalidateIfNeeded()
{
  RevalidationRequested = false;
  if (Updates == 0 && !Destroying && !InWorker.load(std::memory_order_acquire))
    QueueForValidation();
}

void TBaseBraxelTree::ValidateCache()
{
  InterruptValidation();
  if ((ValidationBits.load(std::memory_order_acquire) & 8) && Visible > static_cast<int32_t>(CacheThreshold))
    RequestRevalidation();
}

// The worker starts on a tree only from the event loop, never in the middle
// of an operation that may still write to the nodes after asking for it.
void TBaseBraxelTree::QueueForValidation()
{
  if (!(ValidationBits.load(std::memory_order_acquire) & 8) || Visible <= static_cast<int32_t>(CacheThreshold))
    return;
  if (!RegisteredWithWorker) {
    AcquireValidationWorker();
    RegisteredWithWorker = true;
  }
  if (TBraxelValidationWorker* w = Worker())
    w->QueueTree(this);
}

bool TBaseBraxelTree::BuildPositionCache()
{
  if (StopRequested())
    return false;
  PositionCache.clear();
  CachedOffsets.clear();
  int64_t offset = 0;
  uint32_t n = 0;
  PBraxelNode last = nullptr;
  for (PBraxelNode node = GetFirstVisibleNoInit(nullptr, true, false); node; node = GetNextVisibleNoInit(node, true)) {
    if (StopRequested())
      return false;
    if (n++ % CacheThreshold == 0) {
      PositionCache.push_back({node, offset});
      CachedOffsets.emplace(node, offset);
    }
    offset += node->NodeHeight;
    last = node;
  }
  if (!last)
    return false;
  PositionCache.push_back({last, offset - last->NodeHeight});
  return true;
}
