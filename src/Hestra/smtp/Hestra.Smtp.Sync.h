// A blocking SMTP submission client: plain, STARTTLS or TLS from the first
// byte, EHLO or HELO, SASL authentication and one message per Send,
// optionally pipelined. Failures raise exceptions of the EHestraException
// family. A password is never sent where anyone on the path could read it:
// mechanisms that carry it readable (PLAIN, LOGIN, XOAUTH2) run only over TLS.
#pragma once

#include "Hestra/smtp/Hestra.Smtp.Protocol.h"
#include "Hestra/sys/Hestra.Transport.Sync.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum THestraSmtpSecurity : uint8_t {
  secNone = 0,
  secStartTlsIfOffered = 1,
  secStartTlsRequired = 2,
  secImplicitTls = 3
};

class THestraSmtpClient {
public:
  THestraSmtpClient() = default;
  THestraSmtpClient(const THestraSmtpClient&) = delete;
  THestraSmtpClient& operator=(const THestraSmtpClient&) = delete;
  ~THestraSmtpClient();

  void Connect();
  bool Login();
  void Send(const THestraMailMessage* Message);
  void Quit() noexcept;
  // May be called from another thread while this client works: the
  // connection is cut, the call under way fails at once, and no later call
  // connects again.
  void Abort() noexcept;

  bool Connected() const { return Transport != nullptr && Transport->Connected(); }
  bool IsSecure() const { return Transport != nullptr && Transport->IsSecure(); }
  int32_t LastReplyCode() const { return LastReply ? LastReply->Code : 0; }
  std::string LastReplyText() const { return LastReply ? LastReply->Text() : std::string(); }
  const THestraSmtpCapabilities& Capabilities() const { return Caps; }
  uint16_t EffectivePort() const;

  std::string Host;
  uint16_t Port = 0;
  THestraSmtpSecurity Security = secNone;
  int Timeout = 10000;
  int ConnectTimeout = 10000;
  int TotalTimeout = 0;
  std::string HeloName;
  std::string UserName, Password;
  bool UseEhlo = true;
  bool UsePipelining = false;
  bool AllowPartialRecipients = false;
  THestraSmtpAuthMechanisms AllowedAuthMechanisms = DefaultSmtpAuthMechanisms();
  THestraSmtpAuthMechanism AuthMechanism = samAuto;
  // The PEM file of trusted roots; empty: the platform's store.
  std::string TrustBundle;
  std::vector<std::string> RejectedRecipients;

private:
  void StartDeadline();
  int RemainingTime() const;
  void ApplyTimeout();
  void ReadReply();
  void WriteBytes(const TBytes& Data);
  int32_t SendCommand(const std::string& Command, std::initializer_list<int32_t> Accepted = {});
  void CheckReply(std::initializer_list<int32_t> Accepted);
  void SendData(const TBytes& Data);
  void CloseConnection() noexcept;
  void Greet();
  void StartTls();
  void WrapInTls();
  bool AuthExchange(THestraSmtpAuthMechanism Mechanism);
  void OneByOne(const std::string& Sender, const std::vector<std::string>& Recipients, const TBytes& Data);
  void Pipelined(const std::string& Sender, const std::vector<std::string>& Recipients, const TBytes& Data);

  std::unique_ptr<THestraStreamTransport> Transport;
  THestraSmtpReplyParser Parser;
  THestraSmtpCapabilities Caps;
  TBytes ReceiveBuffer = TBytes(16384);
  std::unique_ptr<THestraSmtpReply> LastReply;
  bool Authenticated = false;
  uint64_t Deadline = 0;
  std::mutex AbortLock; // guards the two below
  bool Aborted = false;
  THestraTcpSocket* ActiveSocket = nullptr; // owned by Transport, or by Connect
  bool IsAborted();
};

// The computer's host name, or "localhost" when it has none.
std::string LocalHostName();
