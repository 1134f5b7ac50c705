/*
 * Sends a mail over SMTP or as a JSON request to an HTTPS relay, on the caller's thread or on one
 * thread per mail. TEmailSender::Send checks the relay and the hourly count, creates the sender
 * that the settings ask for and turns exceptions into an error text. SendEmailAsync runs that same
 * call in a TEmailSendThread, which then queues a call to the main thread; there its entry in
 * Threads is found by number, reported, joined and removed. TEmailAbort is the lock-guarded link
 * through which another thread ends a running send.
 */
#include "General/General.Email.h"

#include "Base/Base.Base64.h"
#include "Base/Base.DateTime.h"
#include "Base/Base.MainThread.h"
#include "Base/Base.ScopeExit.h"
#include "Base/Base.Stream.h"
#include "Base/Base.Text.h"
#include "Base/Base.Tick.h"
#include "Base/Base.Utf8.h"
#include "General/General.Lang.h"
#include "Hestra/http/Hestra.Http.Tls.h"
#include "Hestra/smtp/Hestra.Smtp.Sync.h"
#include "XmlJson/XmlJson.Json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace {

std::string FormatOne(const std::string& Format, int64_t Value)
{
  // FormatText takes only an int64_t for %d, so the parameter type widens the callers' 32-bit
  // numbers first.
  const TFormatArg args[] = {Value};
  return FormatText(Lang().Translate(Format), args);
}

bool IsTextType(const std::string& Type)
{
  // The whole text is compared: a type with parameters, such as "text/html; charset=utf-8",
  // matches neither name and stays an ordinary attachment.
  return SameTextAscii(Type, "text/plain") || SameTextAscii(Type, "text/html");
}

// The single text attachment that stands in for the body, or nullptr.
const TEmailAttachment* BodyAttachment(const TEmailMessage& Msg)
{
  // Two or more attachments all go out as files beside Msg.Body, even if they are text. The
  // returned pointer refers into Msg and lives no longer than the message.
  if (Msg.Attachments.size() != 1)
    return nullptr;
  const TEmailAttachment& a = *Msg.Attachments[0];
  return !a.Data.empty() && IsTextType(a.ContentType) ? &a : nullptr;
}

std::string AttachmentText(const TEmailAttachment& A)
{
  // The result goes into a mail marked as UTF-8 or into JSON, and the attachment's bytes may be in
  // some other encoding.
  return SanitizeUtf8(std::string(A.Data.begin(), A.Data.end()));
}

int LocalHour()
{
  return DecodeDateTime(Now()).Hour;
}

} // namespace

void TEmailAbort::Abort() noexcept
{
  // The lock is held across Client->Abort(), so Detach on the sending thread has to wait and the
  // client is not destroyed in the middle of that call.
  std::lock_guard<std::mutex> g(Lock);
  FAborted = true;
  if (Client)
    Client->Abort();
}

bool TEmailAbort::Aborted() const noexcept
{
  std::lock_guard<std::mutex> g(Lock);
  return FAborted;
}

bool TEmailAbort::Attach(THestraSmtpClient* AClient)
{
  // Test and registration happen under one lock: an earlier Abort makes this return false, a later
  // one finds the client and cuts it, so neither order loses the request.
  std::lock_guard<std::mutex> g(Lock);
  if (FAborted)
    return false;
  Client = AClient;
  return true;
}

void TEmailAbort::Detach() noexcept
{
  std::lock_guard<std::mutex> g(Lock);
  Client = nullptr;
}

std::vector<std::string> SplitEmailAddresses(const std::string& Text)
{
  std::vector<std::string> out;
  size_t start = 0;
  // The index runs one past the last character so that the end of the text closes the final part
  // as a separator would: "one; ,two" gives "one" and "two".
  for (size_t i = 0; i <= Text.size(); ++i)
    if (i == Text.size() || Text[i] == ',' || Text[i] == ';') {
      std::string part = TrimAscii(Text.substr(start, i - start));
      if (!part.empty())
        out.push_back(std::move(part));
      start = i + 1;
    }
  return out;
}

void TEmailSettings::SetServerText(const std::string& Text)
{
  // Text without a colon leaves Port as it was. "host:587" is split at its last colon into "host"
  // and 587.
  const size_t colon = Text.rfind(':');
  if (colon == std::string::npos) {
    Host = Text;
    return;
  }
  Host = Text.substr(0, colon);
  const std::string port = TrimAscii(Text.substr(colon + 1));
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The number must fill the whole text after the colon; "host:", "host:58x" or a value too big
  // for 32 bits give 0, which the SMTP send replaces by the default port of the connection type.
  Port = (ec == std::errc() && end == port.data() + port.size()) ? value : 0;
}

// ---------------------------------------------------------------------------

bool TSmtpEmailSender::Send(const TEmailSettings& Settings, const TEmailMessage& Msg, std::string& Error)
{
  try {
    THestraSmtpClient client;
    client.Host = Settings.Host;
    client.UserName = Settings.UserName;
    client.Password = Settings.Password;
    client.TrustBundle = Settings.TrustBundle;
    // A login needs both a name and a password; with either one empty the client is told to use no
    // authentication.
    if (Settings.UserName.empty() || Settings.Password.empty())
      client.AuthMechanism = samNone;
    int32_t port = Settings.Port;
    switch (Settings.Connection) {
    case 0:
      client.Security = secNone;
      if (port == 0)
        port = 25;
      break;
    case 1:
      client.Security = secStartTlsRequired;
      if (port == 0)
        port = 587;
      break;
    case 2:
      client.Security = secImplicitTls;
      if (port == 0)
        port = 465;
      break;
    default:
      // No default port is chosen here, so an unknown connection type with port 0 is refused by
      // the range check below.
      client.Security = secNone;
      break;
    }
    // The port is checked while it is still 32 bits wide: 65537 cast to uint16_t would silently
    // become 1.
    if (port < 1 || port > 65535)
      throw ESendError(FormatOne("Invalid SMTP port: %d", port));
    client.Port = static_cast<uint16_t>(port);

    THestraMailMessage mail;
    mail.From.Name = Msg.FromName;
    const std::vector<std::string> recipients = SplitEmailAddresses(Msg.To);
    // Without a user name the first recipient also serves as the sender's address; with no
    // recipient either, it stays empty.
    mail.From.Address =
        !Settings.UserName.empty() ? Settings.UserName : (recipients.empty() ? std::string() : recipients[0]);
    mail.To.SetText(Msg.To);
    mail.Subject = Msg.Subject;
    mail.ContentType = "text/plain";
    mail.Charset = "UTF-8";
    mail.Body = Msg.Body;
    if (const TEmailAttachment* body = BodyAttachment(Msg)) {
      mail.Body = AttachmentText(*body);
      mail.ContentType = LowerAscii(body->ContentType);
    } else {
      for (const auto& a : Msg.Attachments)
        if (!a->Data.empty())
          mail.Attachments.push_back({a->FileName, a->ContentType, "", "", a->Data});
    }
    // Everything that can be refused before a byte leaves is checked first.
    TBytes rendered;
    mail.Render(rendered);

    // One limit for the whole send: each step gets what is left of it.
    const uint64_t until = Settings.TotalTimeoutMs > 0 ? GetTickCount64() + uint64_t(Settings.TotalTimeoutMs) : 0;
    const auto timeLeft = [until]() -> int {
      if (until == 0)
        return 0;
      const uint64_t now = GetTickCount64();
      if (now >= until)
        throw EHestraTimeoutError("SMTP operation exceeded its total timeout", 0);
      return static_cast<int>(std::min<uint64_t>(until - now, INT32_MAX));
    };
    // Declared after client and so destroyed before it: the abort object has let go of the
    // client's address by the time the client is gone, on every way out.
    struct TAttached {
      TEmailAbort* Abort;
      ~TAttached()
      {
        if (Abort)
          Abort->Detach();
      }
    } attached{Abort};
    if (Abort && !Abort->Attach(&client))
      throw EHestraInterrupted("SMTP connection was cut off", 0);
    // The goodbye gets what is left; with nothing left the connection is
    // only closed.
    const auto quit = [&] {
      try {
        client.TotalTimeout = timeLeft();
      } catch (const EHestraTimeoutError&) {
        client.TotalTimeout = 1;
      }
      client.Quit();
    };
    client.TotalTimeout = timeLeft();
    client.Connect();
    // Created only once Connect has succeeded, so a failed connection gets no goodbye but a failed
    // login or send does. It runs before attached is destroyed, which keeps the goodbye open to an
    // abort too.
    TScopeExit goodbye{quit};
    client.TotalTimeout = timeLeft();
    client.Login();
    client.TotalTimeout = timeLeft();
    client.Send(&mail);
    return true;
  } catch (const std::exception& e) {
    Error = e.what();
    return false;
  }
}

std::string THttpEmailSender::BuildRequest(const TEmailMessage& Msg) const
{
  TJsonDocument doc;
  TJsonNode* root = doc.NewRoot(jkObject);
  TJsonNode* from = root->AddObjectMember("from");
  from->AddString("email", FromAddress);
  from->AddString("name", Msg.FromName);
  // The recipients and the subject belong to one "personalizations" entry, so all addresses share
  // a single message; the text goes into "content" beside it.
  TJsonNode* personalization = root->AddArray("personalizations")->AddObject();
  TJsonNode* to = personalization->AddArray("to");
  for (const auto& address : SplitEmailAddresses(Msg.To))
    to->AddObject()->AddString("email", address);
  personalization->AddString("subject", Msg.Subject);
  TJsonNode* content = root->AddArray("content")->AddObject();
  const TEmailAttachment* body = BodyAttachment(Msg);
  content->AddString("type", body ? body->ContentType : std::string("text/plain"));
  content->AddString("value", body ? AttachmentText(*body) : Msg.Body);
  if (!body && !Msg.Attachments.empty()) {
    TJsonNode* list = root->AddArray("attachments");
    for (const auto& a : Msg.Attachments) {
      if (a->Data.empty())
        continue;
      TJsonNode* item = list->AddObject();
      item->AddString("content", EncodeBase64(TByteSpan(a->Data)));
      item->AddString("filename", a->FileName);
      item->AddString("type", a->ContentType);
      item->AddString("disposition", "attachment");
    }
  }
  TMemoryStream out;
  doc.SaveToStream(&out, false);
  return out.Text();
}

bool THttpEmailSender::Send(const TEmailSettings& Settings, const TEmailMessage& Msg, std::string& Error)
{
  try {
    THestraHttpsClient client;
    client.TrustBundle = Settings.TrustBundle;
    client.TotalTimeout = Settings.TotalTimeoutMs > 0 ? Settings.TotalTimeoutMs : 0;
    // This sender does not attach a client to the abort object. It asks once before the request
    // and then at each progress call, where setting Cancel ends the transfer.
    if (Abort) {
      if (Abort->Aborted())
        throw ESendError("HTTP request failed");
      client.OnProgress = [this](THestraHttpClient&, int64_t, int64_t, bool& Cancel) { Cancel = Abort->Aborted(); };
    }
    client.ContentType = "application/json";
    const std::string body = BuildRequest(Msg);
    // BodyStream carries the request out and is read again below for the reply, whose text becomes
    // part of the error.
    client.BodyStream.assign(body.begin(), body.end());
    if (!client.Request("POST", Url))
      throw ESendError(client.ErrorMessage.empty() ? std::string("HTTP request failed") : client.ErrorMessage);
    const int status = client.StatusCode();
    if (status == 200 || status == 201 || status == 202)
      return true;
    throw ESendError(std::to_string(status) + " " + client.ReasonPhrase() + ": " +
                     SanitizeUtf8(std::string(client.BodyStream.begin(), client.BodyStream.end())));
  } catch (const std::exception& e) {
    Error = e.what();
    return false;
  }
}

// ---------------------------------------------------------------------------

bool IsMailRelayConfigured(const std::string& Url, const std::string& FromAddress)
{
  return Url.size() > 8 && LowerAscii(Url.substr(0, 8)) == "https://" && FromAddress.find('@') != std::string::npos;
}

TEmailSender::TEmailSender() : CurrentHour(LocalHour) {}

TEmailSender::~TEmailSender()
{
  // Each send thread holds a reference to this object, so all must have ended before the members
  // go.
  WaitForSends();
}

bool TEmailSender::Send(const TEmailSettings& Settings, TEmailMessage& Msg, std::string& Error, TEmailAbort* Abort)
{
  Error.clear();
  try {
    // Without a relay an automatic send cannot start; it costs no place in
    // the hour's count.
    if (Settings.UseAutomatic && !RelayConfigured()) {
      Error = Lang().Translate("The mail relay's address is not set");
      return false;
    }
    // Zero means no limit. Hour starts at -1, which no clock hour equals, so the first send always
    // resets the count.
    if (MaxPerHour != 0) {
      const int32_t h = CurrentHour();
      if (Hour.exchange(h) != h)
        Counter.exchange(0);
      // The place is taken before the attempt, so a send that fails later still counts. With
      // MaxPerHour 2 the third call gets n = 3 and is refused.
      const int32_t n = ++Counter;
      if (n > MaxPerHour) {
        Error = FormatOne("Too many emails sent per hour (%d max)", MaxPerHour);
        return false;
      }
    }
    if (Msg.FromName.empty())
      Msg.FromName = DefaultFromName;
    std::unique_ptr<TCustomEmailSender> sender;
    if (Settings.UseAutomatic)
      sender = std::make_unique<THttpEmailSender>(RelayUrl, RelayFromAddress);
    else
      sender = std::make_unique<TSmtpEmailSender>();
    sender->Abort = Abort;
    return sender->Send(Settings, Msg, Error);
  } catch (const std::exception& e) {
    Error = e.what();
    return false;
  }
}

void TEmailSender::SendEmailAsync(const TEmailSettings& Settings, std::unique_ptr<TEmailMessage> Msg,
                                  TEmailDoneEvent OnDone, std::any Tag)
{
  MRV_ASSERT_MAIN_THREAD();
  const uint64_t id = NextId++;
  auto thread =
      std::make_unique<TEmailSendThread>(*this, id, Settings, std::move(Msg), std::move(OnDone), std::move(Tag));
  TEmailSendThread* raw = thread.get();
  // The entry is in the list before the thread starts, because the completion call finds its
  // thread there by id. Moving the pointer does not move the object, so raw stays valid.
  Threads.push_back(std::move(thread));
  raw->Start();
}

void TEmailSender::Finished(uint64_t Id)
{
  MRV_ASSERT_MAIN_THREAD();
  for (auto it = Threads.begin(); it != Threads.end(); ++it)
    if ((*it)->Id() == Id) {
      // The object is taken out of the list first and destroyed at the return, after the join. The
      // thread queued this call as its last step, so the wait is short.
      std::unique_ptr<TEmailSendThread> done = std::move(*it);
      Threads.erase(it);
      done->Join();
      return;
    }
}

void TEmailSender::WaitForSends()
{
  // Emptying the list first means that completion calls already queued find no matching id and
  // report nothing.
  std::vector<std::unique_ptr<TEmailSendThread>> threads = std::move(Threads);
  Threads.clear();
  // All sends are told to stop before the first join, so they wind down side by side and the waits
  // do not add up.
  for (auto& t : threads)
    t->AbortSend();
  for (auto& t : threads)
    t->Join();
}

TEmailSendThread::TEmailSendThread(TEmailSender& owner, uint64_t Id, const TEmailSettings& settings,
                                   std::unique_ptr<TEmailMessage> msg, TEmailDoneEvent onDone, std::any tag)
    : Owner(owner), FId(Id), Settings(settings), Msg(std::move(msg)), OnDone(std::move(onDone)), Tag(std::move(tag))
{
}

TEmailSendThread::~TEmailSendThread()
{
  // Execute reads Settings until it ends, so the thread's own copy of the password is wiped only
  // after the join.
  Thread.Join();
  secure_zero(Settings.Password);
}

void TEmailSendThread::Start()
{
  Thread.Start([this] { Execute(); }, StackSize);
}

void TEmailSendThread::Execute()
{
  if (Msg)
    Success = Owner.Send(Settings, *Msg, Error, &Abort);
  else
    Error = "no message";
  Msg.reset(); // the thread's message goes with the send
  // The call takes the owner and the id, not this: the thread object may be destroyed before the
  // main thread gets to the call. Success and Error are written before the hand-over and read
  // after it.
  TEmailSender* owner = &Owner;
  const uint64_t id = FId;
  QueueMainThreadCall([owner, id] {
    // The sender may have been told to wait for its sends meanwhile; then
    // the thread is gone and nothing is reported.
    for (const auto& t : owner->Threads)
      if (t->Id() == id) {
        if (t->OnDone)
          t->OnDone(t->Success, t->Error, t->Tag);
        owner->Finished(id);
        return;
      }
  });
}

namespace {
std::unique_ptr<TEmailSender> TheEmailSender;
}

TEmailSender& EmailSender()
{
  if (!TheEmailSender)
    TheEmailSender = std::make_unique<TEmailSender>();
  return *TheEmailSender;
}

void DoneEmailSender()
{
  // The destructor ends and joins the sends still running. A later EmailSender() call would create
  // a fresh sender.
  TheEmailSender.reset();
}
