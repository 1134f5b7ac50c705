// The application's e-mail: a small message and a settings record, sent
// through the user's own SMTP server or the maker's HTTPS mail relay, with
// an hourly limit, on the caller's thread or on a thread of its own. No
// exception escapes a send: each returns a Boolean and an error text.
#pragma once

#include "Base/Base.Thread.h"
#include "Base/Base.Types.h"

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

class ESendError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TEmailSettings {
  bool UseAutomatic = false;
  std::string Host;
  int32_t Port = 0;
  uint8_t Connection = 0; // 0 unsecured, 1 STARTTLS, 2 TLS
  std::string UserName;
  std::string Password;
  // Not a user setting: the roots the server's certificate must reach
  // (empty: the platform's store).
  std::string TrustBundle;
  // Not a user setting: the longest one send may take, from the connection
  // to the last reply (0 or less: no limit beyond each step's own).
  int32_t TotalTimeoutMs = 60000;

  // "host" or "host:port" as the user typed it.
  void SetServerText(const std::string& Text);
};

struct TEmailAttachment {
  TBytes Data;
  std::string FileName;
  std::string ContentType;
};

struct TEmailMessage {
  std::string Body;
  std::string Subject;
  std::string FromName;
  std::string To; // addresses separated by "," or ";"
  std::vector<std::unique_ptr<TEmailAttachment>> Attachments;
};

class THestraSmtpClient;

// Lets another thread end a send that is under way (the program quits): the
// send's connection is cut and the send fails at once.
class TEmailAbort {
public:
  void Abort() noexcept;
  bool Aborted() const noexcept;
  // The SMTP client of the send, while it runs; false when the send was
  // ended before it began.
  bool Attach(THestraSmtpClient* Client);
  void Detach() noexcept;

private:
  mutable std::mutex Lock;
  bool FAborted = false;
  THestraSmtpClient* Client = nullptr;
};

class TCustomEmailSender {
public:
  virtual ~TCustomEmailSender() = default;
  virtual bool Send(const TEmailSettings& Settings, const TEmailMessage& Msg, std::string& Error) = 0;
  // Not owned; none: the send cannot be ended from outside.
  TEmailAbort* Abort = nullptr;
};

class TSmtpEmailSender : public TCustomEmailSender {
public:
  bool Send(const TEmailSettings& Settings, const TEmailMessage& Msg, std::string& Error) override;
};

class THttpEmailSender : public TCustomEmailSender {
public:
  THttpEmailSender(std::string url, std::string fromAddress) : Url(std::move(url)), FromAddress(std::move(fromAddress))
  {
  }
  bool Send(const TEmailSettings& Settings, const TEmailMessage& Msg, std::string& Error) override;
  // The JSON body of the relay request.
  std::string BuildRequest(const TEmailMessage& Msg) const;

private:
  std::string Url, FromAddress;
};

// The settings that name the mail relay: its endpoint (an https address
// whose path is "/common/sendmail") and its fixed no-reply sender. The
// program ships with neither: while they are empty there is no relay, and
// "automatic settings" cannot send.
constexpr const char* MailRelayUrlSetting = "MailRelayUrl";
constexpr const char* MailRelayFromSetting = "MailRelayFromAddress";
// True for an https endpoint and a sender address.
bool IsMailRelayConfigured(const std::string& Url, const std::string& FromAddress);

using TEmailDoneEvent = std::function<void(bool Success, const std::string& Error, const std::any& Tag)>;

class TEmailSendThread;

class TEmailSender {
public:
  TEmailSender();
  ~TEmailSender();

  // Abort, when given, lets another thread end the send.
  bool Send(const TEmailSettings& Settings, TEmailMessage& Msg, std::string& Error, TEmailAbort* Abort = nullptr);
  // Sends on a thread of its own, which owns the message and frees it once,
  // when it ends. OnDone runs on the main thread. Call on the main thread.
  void SendEmailAsync(const TEmailSettings& Settings, std::unique_ptr<TEmailMessage> Msg, TEmailDoneEvent OnDone,
                      std::any Tag);
  // Ends every send that is still under way and waits for its thread
  // (program end); their OnDone does not run.
  void WaitForSends();
  size_t RunningSends() const { return Threads.size(); }

  std::string DefaultFromName;
  int32_t MaxPerHour = 0;
  // The mail relay's endpoint and its fixed no-reply sender (the settings
  // above; empty: no relay, and an automatic send fails at once).
  std::string RelayUrl;
  std::string RelayFromAddress;
  bool RelayConfigured() const { return IsMailRelayConfigured(RelayUrl, RelayFromAddress); }
  // The hour (0..23) of the local time now; replaceable in tests.
  std::function<int()> CurrentHour;

private:
  friend class TEmailSendThread;
  void Finished(uint64_t Id);

  std::atomic<int32_t> Hour{-1};
  std::atomic<int32_t> Counter{0};
  std::vector<std::unique_ptr<TEmailSendThread>> Threads; // main thread only
  uint64_t NextId = 1;
};

class TEmailSendThread {
public:
  static constexpr size_t StackSize = 4194304;
  TEmailSendThread(TEmailSender& owner, uint64_t Id, const TEmailSettings& settings, std::unique_ptr<TEmailMessage> msg,
                   TEmailDoneEvent onDone, std::any tag);
  ~TEmailSendThread();
  void Start();
  void Join() { Thread.Join(); }
  // Any thread: the send under way fails at once.
  void AbortSend() noexcept { Abort.Abort(); }
  uint64_t Id() const { return FId; }
  // Set by the send; read on the main thread after the hand-over.
  bool Success = false;
  std::string Error;

private:
  void Execute();

  TEmailSender& Owner;
  uint64_t FId;
  TEmailSettings Settings;
  std::unique_ptr<TEmailMessage> Msg;
  TEmailDoneEvent OnDone;
  std::any Tag;
  TEmailAbort Abort;
  TNativeThread Thread;
};

TEmailSender& EmailSender();
void DoneEmailSender();

// Addresses of a list text split at "," and ";", trimmed, empty parts dropped.
std::vector<std::string> SplitEmailAddresses(const std::string& Text);
