// The native thread on POSIX threads: std::thread cannot choose its stack
// size, so the thread is created with pthread attributes.
#include "Base/Base.Thread.h"

#include <pthread.h>

#include <system_error>

struct TNativeThread::TState {
  pthread_t Handle{};
  std::function<void()> Body;
};

namespace {

void* NativeThreadMain(void* state)
{
  static_cast<std::function<void()>*>(state)->operator()();
  return nullptr;
}

} // namespace

TNativeThread::TNativeThread() = default;

TNativeThread::~TNativeThread()
{
  Join();
}

void TNativeThread::Start(std::function<void()> body, size_t stackSize)
{
  Join();
  auto state = std::make_unique<TState>();
  state->Body = std::move(body);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize > 0)
    pthread_attr_setstacksize(&attr, stackSize);
  const int rc = pthread_create(&state->Handle, &attr, &NativeThreadMain, &state->Body);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    throw std::system_error(rc, std::generic_category(), "The thread cannot be created");
  State = std::move(state);
}

void TNativeThread::Join()
{
  if (!State)
    return;
  pthread_join(State->Handle, nullptr);
  State.reset();
}
