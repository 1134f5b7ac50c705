/*
 * Decides at start-up whether this process goes on or hands its command line to a running
 * instance. InitAppInstance creates the one global channel object, then takes the channel, leaves
 * that to a retrying thread after a restart, or sends the encoded lines to the holder.
 * DoneAppInstance destroys the object and belongs on the main thread, as the channel's destructor
 * calls Unlock.
 */
#include "AppInstance/AppInstance.h"

#include "Base/Base.Text.h"

#include "OSUtil/OSUtil.h"

#include "AppInstance/AppInstance.Linux.h"
#include "Hestra/crypto/Hestra.Crypto.h"

#include <chrono>

std::string EncodeParams(const std::vector<std::string>& params)
{
  std::string s;
  for (const auto& p : params)
    s += p + "\r\n";
  return s;
}

std::vector<std::string> DecodeParams(const std::string& text)
{
  std::vector<std::string> lines;
  std::string cur;
  // Tells an unfinished last line from none: "a\r\n\r\nb" gives "a", "" and "b", while "a\r\n"
  // gives only "a".
  bool open = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      open = false;
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
    } else {
      cur += c;
      open = true;
    }
  }
  if (open)
    lines.push_back(cur);
  return lines;
}

bool IsRestartSwitch(const std::string& param)
{
  // The sign and seven letters make 8, so "--restart" with 9 is refused.
  if (param.size() != 8 || (param[0] != '/' && param[0] != '-'))
    return false;
  std::string rest = param.substr(1);
  for (auto& c : rest)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return rest == "restart";
}

std::string InstanceKey(const std::string& exePath)
{
  const TBytes digest = HashBytes(haMD5, TByteSpan(reinterpret_cast<const uint8_t*>(exePath.data()), exePath.size()));
  return BytesToLowerHex(digest);
}

// ---- lock thread ------------------------------------------------------------

TLockAcquireThread::TLockAcquireThread(TAppInstance& owner) : Owner(owner)
{
  Start();
}

TLockAcquireThread::~TLockAcquireThread()
{
  // Waiting here keeps Owner and Done valid until DoExecute has returned.
  TerminateAndWait();
}

void TLockAcquireThread::DoExecute()
{
  while (!Terminated()) {
    if (Owner.TryLock()) {
      Done = true;
      return;
    }
    Sleep(50);
  }
}

// ---- instance -----------------------------------------------------------------

TAppInstance::~TAppInstance() = default;

void TAppInstance::DoMessage(const std::vector<std::string>& params)
{
  if (OnMessage)
    OnMessage(*this, params);
}

void TAppInstance::Unlock() {}

void TAppInstance::StartLockAcquire()
{
  // Set before the channel is held, so the program goes on as first instance while the old one is
  // still closing.
  Locked = true;
  if (!LockThread)
    LockThread = std::make_unique<TLockAcquireThread>(*this);
}

void TAppInstance::StopLockThread()
{
  LockThread.reset();
}

// ---- start-up check ---------------------------------------------------------------

namespace {
TAppInstance* Instance = nullptr;

} // namespace

TAppInstance* AppInstance()
{
  return Instance;
}

bool InitAppInstance(const std::vector<std::string>& params)
{
  // An earlier instance in this process must release its flock first, or the new one would be
  // refused by it.
  DoneAppInstance();
  const std::string exe = ProgramPath();
  auto* channel = new TLinuxAppInstance(InstanceKey(exe));
  Instance = channel;
  if (!channel->ChannelUsable()) {
    // Without a private folder no channel can be trusted: the program runs
    // rather than ending on a channel that anyone could fake.
    Instance->Locked = true;
    return true;
  }
  bool restart = false;
  for (const auto& p : params)
    restart = restart || IsRestartSwitch(p);
  // Tested before TryLock: the old process may still hold the channel, and this one would send its
  // lines there and end.
  if (restart) {
    Instance->StartLockAcquire();
    return true;
  }
  if (Instance->TryLock())
    return true;
  std::vector<std::string> lines{exe};
  lines.insert(lines.end(), params.begin(), params.end());
  (void)Instance->Send(lines);
  // Also returned when Send failed; the instance stays, so the caller can read SendError.
  return false;
}

void DoneAppInstance()
{
  delete Instance;
  Instance = nullptr;
}
