// The single-instance channel on Linux.
#pragma once

#include "AppInstance/AppInstance.h"

// The channel on Linux: a Unix-domain socket
// $XDG_RUNTIME_DIR/AppInstance-<session>-<key>, held through an flock on
// the file beside it with ".lock" appended (released by the system when the
// process ends). Only the same user may talk to it, one message of at most
// MaxMessage bytes per connection, which the listener acknowledges with one
// byte once the message has been handed on.
class TLinuxAppInstance : public TAppInstance {
public:
  static constexpr size_t MaxMessage = 64 * 1024;
  // How long a connected client may take to send its message.
  static constexpr int MessageTimeoutMs = 5000;
  // How long a sender waits, from connecting to the acknowledgement.
  static constexpr int SendTimeoutMs = 5000;
  static constexpr char AckByte = '\x06';
  int SendTimeout = SendTimeoutMs;

  explicit TLinuxAppInstance(std::string key);
  ~TLinuxAppInstance() override;

  bool TryLock() override;
  bool Send(const std::vector<std::string>& params) override;
  void Unlock() override;

  // The channel's name, "AppInstance-" + session + "-" + Key, and path.
  const std::string& ChannelName() const { return Name; }
  std::string SocketPath() const { return Dir + "/" + Name; }
  // The session: XDG_SESSION_ID when it is a plain name, else the uid.
  static std::string SessionId();
  // The user's runtime folder: $XDG_RUNTIME_DIR, else FallbackDir: a
  // private folder under the user's home (empty when there is no home).
  static std::string RuntimeDir();
  static std::string FallbackDir();
  // False when the runtime folder is not this user's alone (someone else
  // made it, or others may enter it): no channel can be held there.
  bool ChannelUsable() const;
  // The user whose connections are heard (the process's own).
  std::atomic<unsigned> AllowedUid;
  // Messages dropped because they were refused or could not be read.
  std::atomic<int> Dropped{0};

private:
  void Listen();
  void Serve(int client);
  std::string Dir, Name;
  std::mutex Lock;
  int LockFd = -1;
  int ListenFd = -1;
  int StopPipe[2] = {-1, -1};
  std::thread Listener;
  struct TDelivery;
  std::shared_ptr<TDelivery> Delivery;
};
