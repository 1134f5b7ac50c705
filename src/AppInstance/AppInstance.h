// One instance of the program per user session and executable path. The
// first instance holds a channel; a later one sends its command line through
// it and ends; after a self-restart the new instance takes the channel over
// as soon as the old one lets it go.
#pragma once

#include "Base/Base.Thread.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The channel's message: every line followed by CR LF, UTF-8.
std::string EncodeParams(const std::vector<std::string>& params);
// Splits at CR LF, CR or LF; a final line break adds no empty line.
std::vector<std::string> DecodeParams(const std::string& text);
// The switch "restart" with a leading "/" or "-", any letter case.
bool IsRestartSwitch(const std::string& param);
// Lower-case hex MD5 of the path's UTF-8 bytes.
std::string InstanceKey(const std::string& exePath);

class TAppInstance;

// Retries TryLock every 50 ms until it succeeds or is terminated; starts at
// once.
class TLockAcquireThread final : public TWaitableThread {
public:
  explicit TLockAcquireThread(TAppInstance& owner);
  ~TLockAcquireThread() override; // terminates and waits
  bool Acquired() const { return Done.load(); }

protected:
  void DoExecute() override;

private:
  TAppInstance& Owner;
  std::atomic<bool> Done{false};
};

class TAppInstance {
public:
  explicit TAppInstance(std::string key) : Key(std::move(key)) {}
  virtual ~TAppInstance();
  TAppInstance(const TAppInstance&) = delete;
  TAppInstance& operator=(const TAppInstance&) = delete;

  const std::string Key;
  // Runs on the main thread with a forwarded command line.
  std::function<void(TAppInstance&, const std::vector<std::string>&)> OnMessage;
  // This process is the first instance, or will be after a restart.
  std::atomic<bool> Locked{false};

  virtual void DoMessage(const std::vector<std::string>& params);
  // Stops the listener; the channel stays held until the object goes.
  virtual void Unlock();
  // Takes the channel and starts listening; false when another holds it.
  virtual bool TryLock() = 0;
  // Sends params to the instance that holds the channel; true once that
  // instance confirmed it. On failure SendError says why, for the user.
  virtual bool Send(const std::vector<std::string>& params) = 0;
  std::string SendError;
  // After a restart: Locked at once, the channel taken when it is free.
  void StartLockAcquire();
  bool Listening() const { return ListeningFlag.load(); }

protected:
  // Stops the lock thread; derived destructors call it first.
  void StopLockThread();
  std::unique_ptr<TLockAcquireThread> LockThread;
  std::atomic<bool> ListeningFlag{false};
};

// The process-wide instance (nullptr before InitAppInstance).
TAppInstance* AppInstance();
// The start-up check: creates the instance for the running executable;
// with a restart switch in params it is Locked at once and takes the channel
// when free; else it takes the channel or sends the executable path and
// params to the holder. True when this process goes on (Locked); when it
// does not, AppInstance()->SendError is empty or says why the running
// instance was not reached.
bool InitAppInstance(const std::vector<std::string>& params);
void DoneAppInstance();
