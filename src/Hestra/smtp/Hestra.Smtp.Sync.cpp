/*
 * Runs a blocking SMTP session in which each command passes through SendCommand: WriteBytes sends
 * it, ReadReply waits for the whole reply, and CheckReply judges it. Connect opens the socket,
 * adds TLS if it is implicit, and greets the server; Send then calls Login, which may upgrade with
 * STARTTLS and authenticate, before it runs the mail transaction. The latest reply stays in
 * LastReply until the next one replaces it, even after the connection closes. Deadline limits a
 * whole public call, while AbortLock guards the only two fields that Abort touches from another
 * thread.
 */
#include "Hestra/smtp/Hestra.Smtp.Sync.h"

#include "Base/Base.ScopeExit.h"
#include "Base/Base.Text.h"
#include "Base/Base.Tick.h"
#include "Hestra/sys/Hestra.Sys.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

std::string LocalHostName()
{
  std::string name;
  if (SysGetHostName(name) != srOk || TrimAscii(name).empty())
    return "localhost";
  return name;
}

THestraSmtpClient::~THestraSmtpClient()
{
  Quit();
}

uint16_t THestraSmtpClient::EffectivePort() const
{
  // A port set by the caller wins over the security mode: with secImplicitTls, Port 0 gives 465
  // but Port 2465 stays 2465.
  if (Port != 0)
    return Port;
  switch (Security) {
  case secStartTlsIfOffered:
  case secStartTlsRequired:
    return 587;
  case secImplicitTls:
    return 465;
  default:
    return 25;
  }
}

void THestraSmtpClient::StartDeadline()
{
  // Deadline is an absolute tick in milliseconds, and 0 means no limit. A TotalTimeout of 30000 at
  // tick 1000000 gives 1030000. Connect, Login and Quit each start it anew, so it limits one call
  // and not the session.
  Deadline = TotalTimeout > 0 ? GetTickCount64() + uint64_t(TotalTimeout) : 0;
}

int THestraSmtpClient::RemainingTime() const
{
  // Callers must check that Deadline is not 0 first, since 0 would count as already passed. Past
  // the test the difference is at least 1, so the result is never 0.
  const uint64_t now = GetTickCount64();
  if (now >= Deadline)
    throw EHestraTimeoutError("SMTP operation exceeded its total timeout", 0);
  return static_cast<int>(std::min<uint64_t>(Deadline - now, INT_MAX));
}

void THestraSmtpClient::ApplyTimeout()
{
  if (Deadline == 0) {
    Transport->SetTimeout(Timeout);
    return;
  }
  const int left = RemainingTime();
  // The tighter limit wins: with 3000 ms left, a Timeout of 10000 becomes 3000, and so does a
  // Timeout of 0.
  Transport->SetTimeout(Timeout > 0 && Timeout < left ? Timeout : left);
}

void THestraSmtpClient::Abort() noexcept
{
  // Holding the lock during the socket call keeps CloseConnection from freeing the socket
  // meanwhile. Aborted is never set back, so a later Connect fails too.
  std::lock_guard<std::mutex> g(AbortLock);
  Aborted = true;
  if (ActiveSocket)
    ActiveSocket->Abort();
}

bool THestraSmtpClient::IsAborted()
{
  std::lock_guard<std::mutex> g(AbortLock);
  return Aborted;
}

void THestraSmtpClient::CloseConnection() noexcept
{
  {
    // The socket is taken away from Abort before Transport, which owns it, is destroyed.
    std::lock_guard<std::mutex> g(AbortLock);
    ActiveSocket = nullptr;
  }
  if (Transport) {
    try {
      Transport->Close();
    } catch (...) {
    }
    Transport.reset();
  }
  // Leftover bytes would otherwise be read as the first reply of the next connection, and old
  // capabilities would be taken for the new server's. LastReply is kept, so its code can still be
  // asked for.
  Parser.Reset();
  Caps.Clear();
  Authenticated = false;
}

void THestraSmtpClient::ReadReply()
{
  std::unique_ptr<THestraSmtpReply> reply;
  // One read may bring part of a reply or several at once, as after a pipelined batch, so the
  // parser is asked before the socket is read again.
  while (!Parser.TryGetReply(reply)) {
    if (!Transport || !Transport->Connected())
      throw EHestraDisconnected("SMTP connection is not active");
    // Set again before every read, because the time left shrinks while a reply arrives in pieces.
    ApplyTimeout();
    int64_t n = 0;
    try {
      n = Transport->Read(ReceiveBuffer.data(), static_cast<int64_t>(ReceiveBuffer.size()));
    } catch (const EHestraTimeoutError&) {
      // A read cut short by the deadline says which limit it met.
      if (Deadline != 0 && GetTickCount64() >= Deadline)
        throw EHestraTimeoutError("SMTP operation exceeded its total timeout", 0);
      throw;
    }
    if (n <= 0) {
      CloseConnection();
      if (IsAborted())
        throw EHestraInterrupted("SMTP connection was cut off", 0);
      throw EHestraDisconnected("SMTP server closed before completing its reply");
    }
    Parser.Feed(ReceiveBuffer.data(), static_cast<size_t>(n));
  }
  LastReply = std::move(reply);
}

void THestraSmtpClient::WriteBytes(const TBytes& Data)
{
  if (!Transport || !Transport->Connected())
    throw EHestraDisconnected("SMTP connection is not active");
  if (Data.empty())
    return;
  ApplyTimeout();
  try {
    Transport->Write(Data.data(), static_cast<int64_t>(Data.size()));
  } catch (const EHestraTimeoutError&) {
    if (Deadline != 0 && GetTickCount64() >= Deadline)
      throw EHestraTimeoutError("SMTP operation exceeded its total timeout", 0);
    throw;
  }
}

void THestraSmtpClient::CheckReply(std::initializer_list<int32_t> Accepted)
{
  const int32_t code = LastReply->Code;
  // 421 means that the server is closing the channel, so it ends the connection whatever the
  // caller accepts, even with an empty list.
  if (code == 421) {
    const std::string text = LastReply->Text();
    CloseConnection();
    throw EHestraSmtpError(code, text);
  }
  // An empty list accepts every code but 421 and leaves the decision to the caller.
  if (Accepted.size() > 0 && std::find(Accepted.begin(), Accepted.end(), code) == Accepted.end())
    throw EHestraSmtpError(code, LastReply->Text());
}

int32_t THestraSmtpClient::SendCommand(const std::string& Command, std::initializer_list<int32_t> Accepted)
{
  TBytes bytes = SmtpCommandBytes(Command);
  {
    // The encoded command may hold credentials, so this copy is wiped even when the write throws.
    TScopeExit wipe{[&] { secure_zero(bytes); }};
    WriteBytes(bytes);
  }
  ReadReply();
  CheckReply(Accepted);
  return LastReply->Code;
}

void THestraSmtpClient::Greet()
{
  // Greet runs again after STARTTLS, and what the server offered before TLS must not carry over.
  Caps.Clear();
  std::string name = TrimAscii(HeloName);
  if (name.empty())
    name = LocalHostName();
  // Any refusal of EHLO except 421 falls back to HELO. Caps then stays empty, so STARTTLS, AUTH
  // and PIPELINING count as not offered.
  if (UseEhlo && SendCommand("EHLO " + name) == 250) {
    Caps.LoadFromReply(*LastReply);
    return;
  }
  SendCommand("HELO " + name, {250});
}

void THestraSmtpClient::WrapInTls()
{
  auto tls = std::make_unique<THestraTlsTransport>(Transport, Host);
  if (!TrustBundle.empty())
    tls->TlsClient().TrustBundle = TrustBundle;
  Transport = std::move(tls);
  // The handshake also counts against the deadline, so the new transport gets its timeout first.
  ApplyTimeout();
  static_cast<THestraTlsTransport&>(*Transport).Handshake();
}

void THestraSmtpClient::Connect()
{
  if (Connected())
    throw EHestraException("SMTP client is already connected");
  // Clears what remains of a connection that dropped without being closed here.
  CloseConnection();
  if (TrimAscii(Host).empty())
    throw EHestraException("SMTP host name is empty");
  StartDeadline();
  {
    // If any step up to the greeting throws, the half-open connection is closed; only a complete
    // Connect dismisses this.
    TScopeExit close{[this] { CloseConnection(); }};
    auto socket = std::make_unique<THestraTcpSocket>();
    // Abort reaches the socket from now on; the socket goes only after it
    // has been taken away from Abort again.
    struct TReachable {
      THestraSmtpClient& Client;
      bool Owned = false;
      ~TReachable()
      {
        // Once Transport owns the socket, CloseConnection takes over clearing ActiveSocket.
        if (Owned)
          return;
        std::lock_guard<std::mutex> g(Client.AbortLock);
        Client.ActiveSocket = nullptr;
      }
    } reachable{*this};
    {
      std::lock_guard<std::mutex> g(AbortLock);
      // Testing the flag and publishing the socket under one lock leaves no gap: Abort either
      // finds the socket or is noticed here.
      if (Aborted)
        throw EHestraInterrupted("SMTP connection was cut off", 0);
      ActiveSocket = socket.get();
    }
    socket->SetTimeout(Timeout);
    int connectTimeout = ConnectTimeout;
    if (Deadline != 0) {
      const int left = RemainingTime();
      // A ConnectTimeout of 0 sets no limit of its own, so the time left replaces it; 10000 with
      // 4000 left becomes 4000.
      if (left < connectTimeout || connectTimeout == 0)
        connectTimeout = left;
    }
    socket->SetConnectTimeout(connectTimeout);
    socket->Connect(Host, EffectivePort());
    Transport = std::make_unique<THestraSocketTransport>(std::move(socket));
    reachable.Owned = true;
    if (Security == secImplicitTls)
      WrapInTls();
    ReadReply();
    CheckReply({220});
    Greet();
    Authenticated = false;
    close.Dismiss();
  }
}

void THestraSmtpClient::StartTls()
{
  if (IsSecure() || Security == secNone || Security == secImplicitTls)
    return;
  if (!Caps.HasKeyword("STARTTLS")) {
    // Without the offer, secStartTlsRequired gives up, while secStartTlsIfOffered goes on
    // unencrypted and Login then bars the mechanisms that show the password.
    if (Security == secStartTlsRequired) {
      CloseConnection();
      throw EHestraException("SMTP server does not advertise required STARTTLS");
    }
    return;
  }
  const int32_t code = SendCommand("STARTTLS");
  if (code == 220) {
    // Data already waiting behind the 220 came outside TLS, but would be parsed after the
    // handshake as if it had come through it.
    if (Parser.PendingCount() > 0) {
      CloseConnection();
      throw EHestraException("SMTP server sent plaintext after accepting STARTTLS");
    }
    TScopeExit close{[this] { CloseConnection(); }};
    WrapInTls();
    // Capabilities have to be asked for again inside TLS; servers often offer AUTH only there.
    Greet();
    close.Dismiss();
    return;
  }
  if (Security == secStartTlsRequired) {
    const std::string text = LastReply->Text();
    CloseConnection();
    throw EHestraSmtpError(code, text);
  }
}

bool THestraSmtpClient::AuthExchange(THestraSmtpAuthMechanism Mechanism)
{
  std::string initial = SmtpAuthInitialResponse(Mechanism, UserName, Password);
  std::string command = "AUTH " + SmtpAuthMechanismName(Mechanism);
  if (!initial.empty())
    command += " " + initial;
  secure_zero(initial);
  int32_t code = 0;
  {
    TScopeExit wipe{[&] { secure_zero(command); }};
    code = SendCommand(command);
  }
  // 235 means authenticated and 334 carries a challenge. Any other code ends the exchange with
  // false, leaving the refusal in LastReply for Login to report.
  if (code == 235)
    return true;
  // The step number tells SmtpAuthResponse which challenge it answers. The limit of four keeps a
  // server that goes on asking from holding the loop.
  for (int step = 0; code == 334 && step < 4; ++step) {
    const std::string challenge = LastReply->Lines.empty() ? std::string() : TrimAscii(LastReply->Lines[0]);
    std::string response;
    {
      // A response that cannot be made cancels the exchange.
      TScopeExit cancel{[this] { SendCommand("*"); }};
      response = SmtpAuthResponse(Mechanism, step, challenge, UserName, Password);
      cancel.Dismiss();
    }
    {
      TScopeExit wipe{[&] { secure_zero(response); }};
      code = SendCommand(response);
    }
    if (code == 235)
      return true;
  }
  return false;
}

bool THestraSmtpClient::Login()
{
  if (!Transport)
    throw EHestraDisconnected("SMTP client is not connected");
  // Send calls Login first, so this deadline covers the mail transaction as well, even when the
  // client is already authenticated.
  StartDeadline();
  if (Authenticated)
    return true;
  // This comes before the choice of mechanism because it can change both IsSecure and Caps.
  StartTls();
  if ((UserName.empty() && Password.empty()) || AuthMechanism == samNone) {
    Authenticated = true;
    return true;
  }
  // Over a connection without TLS only the challenge mechanisms may run:
  // the others would show the password to the path.
  const bool secure = IsSecure();
  THestraSmtpAuthMechanisms allowed = AllowedAuthMechanisms;
  if (!secure)
    for (const auto m : {samPlain, samLogin, samXOAuth2})
      allowed.Exclude(m);
  const char* const clearText = "SMTP server offers no encryption for the password: it is not sent in the clear";
  if (AuthMechanism != samAuto) {
    const THestraSmtpAuthMechanism m = ChooseSmtpAuthMechanism(Caps, allowed, AuthMechanism);
    if (m == samNone) {
      // Tells a mechanism that the server offers but the unencrypted connection rules out from one
      // that it does not offer.
      if (!secure && SmtpAuthSendsSecret(AuthMechanism) && Caps.HasAuthMechanism(AuthMechanism))
        throw EHestraException(clearText);
      throw EHestraException("requested SMTP AUTH mechanism is not advertised");
    }
    if (!AuthExchange(m)) {
      if (LastReply)
        throw EHestraSmtpError(LastReply->Code, LastReply->Text());
      throw EHestraException("SMTP authentication failed");
    }
    Authenticated = true;
    return true;
  }
  int32_t failCode = 0;
  std::string failText;
  bool tried = false;
  // Challenge mechanisms go first, since they do not send the password itself. XOAUTH2 is not in
  // this list and runs only when AuthMechanism names it.
  for (const auto m : {samCramSha1, samCramMd5, samLogin, samPlain}) {
    if (!allowed.Contains(m) || !Caps.HasAuthMechanism(m))
      continue;
    tried = true;
    if (AuthExchange(m)) {
      Authenticated = true;
      return true;
    }
    if (failCode == 0 && LastReply) {
      failCode = LastReply->Code;
      failText = LastReply->Text();
    }
    if (!Transport)
      break;
    // 535 to LOGIN or PLAIN means the credentials were refused, so sending the same password again
    // is pointless. It also replaces an earlier failure: after 504 to CRAM-MD5 and 535 to LOGIN,
    // 535 is reported and PLAIN is not tried.
    if (LastReply && LastReply->Code == 535 && (m == samLogin || m == samPlain)) {
      failCode = LastReply->Code;
      failText = LastReply->Text();
      break;
    }
  }
  if (failCode != 0)
    throw EHestraSmtpError(failCode, failText);
  if (!tried && !secure) {
    for (const auto m : {samPlain, samLogin, samXOAuth2})
      if (AllowedAuthMechanisms.Contains(m) && Caps.HasAuthMechanism(m))
        throw EHestraException(clearText);
  }
  throw EHestraException("SMTP server advertises no supported authentication mechanism");
}

void THestraSmtpClient::Send(const THestraMailMessage* Message)
{
  if (Message == nullptr)
    throw std::invalid_argument("message");
  if (!Transport)
    throw EHestraDisconnected("SMTP client is not connected");
  Login();
  std::vector<std::string> recipients;
  Message->CollectRecipients(recipients);
  if (recipients.empty())
    throw EHestraException("mail message has no recipients");
  const std::string sender = Message->EnvelopeSender();
  TBytes data;
  // Rendering before MAIL FROM means that a message that cannot be rendered leaves no transaction
  // open.
  Message->Render(data);
  RejectedRecipients.clear();
  // A failed transaction is reset, so that the connection can carry the
  // next one; a connection that cannot even reset is closed.
  TScopeExit reset{[this] {
    // The reply to RSET replaces LastReply, so the reason for the failure is in the exception, not
    // in LastReplyCode.
    if (Transport && LastReplyCode() != 421) {
      try {
        SendCommand("RSET");
      } catch (...) {
        CloseConnection();
      }
    }
  }};
  if (UsePipelining && Caps.HasKeyword("PIPELINING"))
    Pipelined(sender, recipients, data);
  else
    OneByOne(sender, recipients, data);
  reset.Dismiss();
}

void THestraSmtpClient::OneByOne(const std::string& Sender, const std::vector<std::string>& Recipients,
                                 const TBytes& Data)
{
  SendCommand("MAIL FROM:<" + Sender + ">", {250});
  int32_t firstCode = 0;
  std::string firstText;
  size_t accepted = 0;
  for (const auto& r : Recipients) {
    const int32_t code = SendCommand("RCPT TO:<" + r + ">");
    // 251 and 252 also accept the recipient: the server will forward the mail, or cannot verify
    // the address but will try.
    if (code >= 250 && code <= 252) {
      ++accepted;
      continue;
    }
    const std::string text = TrimAscii(LastReply->Text());
    RejectedRecipients.push_back(r + "=" + std::to_string(code) + " " + text);
    if (firstCode == 0) {
      firstCode = code;
      firstText = text;
    }
    // Without AllowPartialRecipients the first refusal ends the transaction before DATA, so nobody
    // gets the message.
    if (!AllowPartialRecipients)
      throw EHestraSmtpError(code, r + ": " + text);
  }
  if (accepted == 0)
    throw EHestraSmtpError(firstCode, firstText);
  SendCommand("DATA", {354});
  SendData(Data);
  CheckReply({250});
}

void THestraSmtpClient::SendData(const TBytes& Data)
{
  // The message and the line that ends it leave in one write: two small
  // writes would wait for the peer's delayed acknowledgement.
  TBytes block = DotStuffSmtpData(Data);
  const TBytes dot = SmtpCommandBytes(".");
  block.insert(block.end(), dot.begin(), dot.end());
  WriteBytes(block);
  ReadReply();
}

void THestraSmtpClient::Pipelined(const std::string& Sender, const std::vector<std::string>& Recipients,
                                  const TBytes& Data)
{
  TBytes batch = SmtpCommandBytes("MAIL FROM:<" + Sender + ">");
  for (const auto& r : Recipients) {
    const TBytes line = SmtpCommandBytes("RCPT TO:<" + r + ">");
    batch.insert(batch.end(), line.begin(), line.end());
  }
  const TBytes data = SmtpCommandBytes("DATA");
  batch.insert(batch.end(), data.begin(), data.end());
  // The replies come in the order of the commands: for three recipients, one for MAIL, three for
  // RCPT and one for DATA.
  WriteBytes(batch);

  int32_t failCode = 0;
  std::string failText;
  auto remember = [&](int32_t Code, const std::string& Text) {
    if (failCode == 0) {
      failCode = Code;
      failText = Text;
    }
  };
  ReadReply();
  // Refusals are only recorded here, because every reply of the batch must be read; one left over
  // would be taken for the answer to a later command.
  CheckReply({});
  const bool mailOk = LastReply->Code == 250;
  if (!mailOk)
    remember(LastReply->Code, LastReply->Text());
  size_t accepted = 0;
  bool refused = false;
  for (const auto& r : Recipients) {
    ReadReply();
    CheckReply({});
    const int32_t code = LastReply->Code;
    if (code >= 250 && code <= 252) {
      ++accepted;
      continue;
    }
    const std::string text = TrimAscii(LastReply->Text());
    RejectedRecipients.push_back(r + "=" + std::to_string(code) + " " + text);
    refused = true;
    remember(code, r + ": " + text);
  }
  ReadReply();
  CheckReply({});
  const int32_t dataCode = LastReply->Code;
  bool dotOk = false;
  if (dataCode == 354) {
    // The server now waits for a message that must not go out. Even a lone dot would submit an
    // empty one, so closing is the way to deliver nothing.
    if (!mailOk || accepted == 0 || (refused && !AllowPartialRecipients)) {
      CloseConnection();
      throw EHestraSmtpError(failCode, failText);
    }
    SendData(Data);
    CheckReply({});
    dotOk = LastReply->Code == 250;
    if (!dotOk)
      remember(LastReply->Code, LastReply->Text());
  } else {
    remember(dataCode, LastReply->Text());
  }
  // The first failure is reported: if all recipients got 550 and DATA then got 503, the caller
  // sees 550.
  if (!(mailOk && accepted > 0 && (!refused || AllowPartialRecipients) && dataCode == 354 && dotOk))
    throw EHestraSmtpError(failCode, failText);
}

void THestraSmtpClient::Quit() noexcept
{
  if (Connected() && !IsAborted()) {
    try {
      // QUIT gets a time limit of its own, as the last call may have used up the old one. Errors
      // are ignored because the connection closes anyway.
      StartDeadline();
      SendCommand("QUIT", {221});
    } catch (...) {
    }
  }
  CloseConnection();
}
