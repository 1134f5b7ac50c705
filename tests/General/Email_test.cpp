// The e-mail senders: settings text, the hourly limit, SMTP delivery to
// aiosmtpd, the HTTPS relay against a small python server, and the send
// thread's hand-over to the main thread.
#include "../Hestra/TlsTestSupport.h"
#include "Base/Base.MainThread.h"
#include "General/General.Email.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

using tlstest::CertDir;
using tlstest::TServer;

namespace {

std::string Dir(const std::string& Sub)
{
  return mrvtest::SourceDir() + "/tests/" + Sub;
}

bool HaveAiosmtpd()
{
  return !CertDir().empty() && mrvtest::Run({mrvtest::Python(), "-c", "import aiosmtpd"}) == 0;
}

// Fails at once, before any connection: the host is empty.
TEmailSettings Unreachable()
{
  TEmailSettings s;
  s.Host = "";
  return s;
}

std::unique_ptr<TEmailMessage> NewMessage(const std::string& To = "one@x.test; two@x.test, three@x.test")
{
  auto m = std::make_unique<TEmailMessage>();
  m->Subject = "Neues Gerät";
  m->Body = "Drucker (00:11:22:33:44:55)\n";
  m->To = To;
  return m;
}

// A server on loopback that takes one connection and sends its greeting a
// byte at a time, one every 100 ms, and never ends the line: 300 bytes at
// most, then it closes. It counts the bytes it sent before the client went.
class TTrickleServer {
public:
  TTrickleServer()
  {
    Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(Listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(Listen, 1) != 0 ||
        getsockname(Listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    Port = ntohs(a.sin_port);
    Thread = std::thread([this] { Serve(); });
  }
  ~TTrickleServer()
  {
    shutdown(Listen, SHUT_RDWR);
    if (Thread.joinable())
      Thread.join();
    close(Listen);
  }
  // Waits (at most 30 s) until the server is done with its connection.
  void Join()
  {
    if (Thread.joinable())
      Thread.join();
  }
  uint16_t Port = 0;
  std::atomic<int> Sent{0};
  std::atomic<bool> ClientLeft{false};

private:
  void Serve()
  {
    const int c = accept4(Listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0)
      return;
    const std::string greeting = "220 " + std::string(296, 'x');
    for (size_t i = 0; i < greeting.size(); ++i) {
      if (send(c, &greeting[i], 1, MSG_NOSIGNAL) != 1)
        break;
      ++Sent;
      pollfd p{c, POLLIN, 0};
      char b;
      if (poll(&p, 1, 100) > 0 && recv(c, &b, 1, MSG_DONTWAIT) <= 0) {
        ClientLeft = true;
        break;
      }
    }
    close(c);
  }
  int Listen = -1;
  std::thread Thread;
};

TEmailSettings Trickling(const TTrickleServer& Server)
{
  TEmailSettings s;
  s.Host = "127.0.0.1";
  s.Port = Server.Port;
  return s;
}

} // namespace

TEST(Email, ServerTextAndAddresses)
{
  struct TCase {
    std::string Text;
    int32_t PortBefore;
    std::string Host;
    int32_t Port;
  };
  const std::vector<TCase> cases = {
      {"mail.x.test", 25, "mail.x.test", 25},
      {"mail.x.test:2525", 0, "mail.x.test", 2525},
      {"mail.x.test:abc", 587, "mail.x.test", 0},
      {"mail.x.test:70000", 0, "mail.x.test", 70000},
  };
  for (const auto& c : cases) {
    TEmailSettings s;
    s.Port = c.PortBefore;
    s.SetServerText(c.Text);
    EXPECT_EQ(s.Host, c.Host) << c.Text;
    EXPECT_EQ(s.Port, c.Port) << c.Text;
  }
  EXPECT_EQ(SplitEmailAddresses(" a@x ;b@x,, c@x ;"), (std::vector<std::string>{"a@x", "b@x", "c@x"}));

  TEmailSettings s;
  s.SetServerText("localhost:70000");
  std::string error;
  EXPECT_FALSE(TSmtpEmailSender().Send(s, *NewMessage(), error));
  EXPECT_EQ(error, "Invalid SMTP port: 70000");
  // A header line break in the subject is refused before any connection.
  s.Port = 1;
  auto m = NewMessage();
  m->Subject = "x\r\nBcc: evil@x.test";
  EXPECT_FALSE(TSmtpEmailSender().Send(s, *m, error));
  EXPECT_EQ(error, "mail header contains a line break");
}

TEST(Email, HourlyLimitAsATableOfSendTimes)
{
  TEmailSender sender;
  sender.MaxPerHour = 2;
  int hour = 0;
  sender.CurrentHour = [&] { return hour; };
  const std::vector<std::pair<int, bool>> sends = {{9, true},  {9, true},  {9, false},  {9, false},
                                                   {10, true}, {10, true}, {10, false}, {9, true}};
  const TEmailSettings settings = Unreachable();
  for (size_t i = 0; i < sends.size(); ++i) {
    hour = sends[i].first;
    auto m = NewMessage();
    std::string error;
    EXPECT_FALSE(sender.Send(settings, *m, error));
    const bool limited = error == "Too many emails sent per hour (2 max)";
    EXPECT_EQ(!limited, sends[i].second) << "send " << i << ": " << error;
  }
}

TEST(PeerEmail, SmtpSenderDeliversToAiosmtpd)
{
  MRV_REQUIRE(HaveAiosmtpd(), "python3-aiosmtpd and python3-cryptography");
  const uint16_t port = prototest::FreePort();
  const std::string out = mrvtest::TempDir();
  TServer server({mrvtest::Python(), Dir("Hestra/mail/smtp_peer.py"), "starttls", std::to_string(port), CertDir(), out},
                 port);
  ASSERT_TRUE(server.WaitReady());
  TEmailSettings s;
  s.Host = "localhost";
  s.Port = port;
  s.Connection = 1;
  s.UserName = "mrv";
  s.Password = "s3cret";
  s.TrustBundle = CertDir() + "/ca.pem";
  TEmailSender sender;
  sender.DefaultFromName = "Mirevane";
  auto m = NewMessage();
  std::string error;
  ASSERT_TRUE(sender.Send(s, *m, error)) << error;
  const std::string envelope = mrvtest::ReadFile(out + "/1.json");
  EXPECT_NE(envelope.find(R"("to": ["one@x.test", "two@x.test", "three@x.test"])"), std::string::npos) << envelope;
  EXPECT_NE(envelope.find(R"("tls": true)"), std::string::npos) << envelope;

  // One HTML attachment becomes the body.
  auto html = NewMessage("one@x.test");
  html->Attachments.push_back(std::make_unique<TEmailAttachment>());
  const std::string page = "<p>Neues Gerät</p>";
  html->Attachments[0]->Data.assign(page.begin(), page.end());
  html->Attachments[0]->ContentType = "text/HTML";
  ASSERT_TRUE(sender.Send(s, *html, error)) << error;
  std::string json;
  ASSERT_EQ(mrvtest::Run({mrvtest::Python(), Dir("Hestra/mail/parse_message.py"), out + "/2.eml"}, &json), 0);
  EXPECT_NE(json.find(R"("type": "text/html")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"(<p>Neues Gerät</p>)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("From": "Mirevane <mrv>")"), std::string::npos) << json;
}

TEST(PeerEmail, RelaySenderPostsTheJson)
{
  MRV_REQUIRE(tlstest::HavePeer("openssl"), "python3-cryptography");
  const uint16_t port = prototest::FreePort();
  const std::string out = mrvtest::TempDir() + "/relay.json";
  TServer server({mrvtest::Python(), Dir("General/email/relay_server.py"), std::to_string(port), CertDir(), out}, port);
  ASSERT_TRUE(server.WaitReady());
  TEmailSender sender;
  sender.RelayUrl = "https://localhost:" + std::to_string(port) + "/common/sendmail";
  sender.RelayFromAddress = "no-reply@relay.test";
  TEmailSettings s;
  s.UseAutomatic = true;
  s.TrustBundle = CertDir() + "/ca.pem";
  auto m = NewMessage();
  m->FromName = "Büro";
  m->Attachments.push_back(std::make_unique<TEmailAttachment>());
  m->Attachments[0]->Data = {0, 1, 2};
  m->Attachments[0]->FileName = "a.bin";
  m->Attachments[0]->ContentType = "application/octet-stream";
  std::string error;
  ASSERT_TRUE(sender.Send(s, *m, error)) << error;
  const std::string doc = mrvtest::ReadFile(out);
  // Split at "," and ";" alike.
  EXPECT_NE(doc.find(R"("to": [{"email": "one@x.test"}, {"email": "two@x.test"}, {"email": "three@x.test"}])"),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find(R"("name": "Büro")"), std::string::npos) << doc;
  EXPECT_NE(doc.find(R"("content": "AAEC", "filename": "a.bin")"), std::string::npos) << doc;

  sender.RelayUrl = "https://localhost:" + std::to_string(port) + "/elsewhere";
  EXPECT_FALSE(sender.Send(s, *NewMessage(), error));
  EXPECT_EQ(error, "400 Bad Request: unknown relay path");
}

// The program ships without a relay: an automatic send says so at once and
// takes no place in the hour's count; an address that is no https one or
// a relay without its sender is no relay either.
TEST(Email, WithoutARelayAnAutomaticSendFailsAtOnce)
{
  TEmailSender sender;
  EXPECT_EQ(sender.RelayUrl, "");
  EXPECT_FALSE(sender.RelayConfigured());
  sender.MaxPerHour = 1;
  TEmailSettings s;
  s.UseAutomatic = true;
  std::string error;
  const std::pair<std::string, std::string> relays[] = {
      {"", ""},
      {"http://relay.test/common/sendmail", "no-reply@relay.test"},
      {"https://relay.test/common/sendmail", ""},
  };
  for (const auto& [url, from] : relays) {
    sender.RelayUrl = url;
    sender.RelayFromAddress = from;
    EXPECT_FALSE(sender.Send(s, *NewMessage(), error)) << url;
    EXPECT_EQ(error, "The mail relay's address is not set") << url;
  }
  // The hour's one send is still there: it fails on its own server.
  EXPECT_FALSE(sender.Send(Unreachable(), *NewMessage(), error));
  EXPECT_EQ(error.rfind("SMTP host name is empty", 0), 0u) << error;
  EXPECT_TRUE(IsMailRelayConfigured("HTTPS://relay.test/common/sendmail", "no-reply@relay.test"));
}

// A server that answers, but slower than anyone waits: every read gets its
// byte within the read time-out, and only the send's total limit ends it.
TEST(Email, ATricklingServerMeetsTheSendsTotalLimit)
{
  TTrickleServer server;
  ASSERT_NE(server.Port, 0);
  TEmailSettings s = Trickling(server);
  s.TotalTimeoutMs = 1000;
  TEmailSender sender;
  auto m = NewMessage();
  std::string error;
  EXPECT_FALSE(sender.Send(s, *m, error));
  EXPECT_EQ(error, "SMTP operation exceeded its total timeout");
  server.Join();
  EXPECT_TRUE(server.ClientLeft);
  EXPECT_LT(server.Sent, 300);
}

// The program quits while an alert e-mail is still being sent: the send is
// cut off, its thread ends, and its handler never runs.
TEST(Email, QuitEndsASendUnderWay)
{
  TPumpedMainThreadQueue queue;
  SetMainThreadQueue(&queue);
  TTrickleServer server;
  ASSERT_NE(server.Port, 0);
  TEmailSender sender;
  bool ran = false;
  sender.SendEmailAsync(Trickling(server), NewMessage(), [&](bool, const std::string&, const std::any&) { ran = true; },
                        {});
  // Under way: the greeting has begun to arrive.
  for (int i = 0; i < 2000 && server.Sent < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(server.Sent, 3);
  sender.WaitForSends();
  server.Join();
  EXPECT_TRUE(server.ClientLeft);
  EXPECT_LT(server.Sent, 300);
  queue.Pump();
  EXPECT_FALSE(ran);
  SetMainThreadQueue(nullptr);
}

TEST(Email, SendThreadHandsOverOnTheMainThread)
{
  TPumpedMainThreadQueue queue;
  SetMainThreadQueue(&queue);
  TEmailSender sender;
  std::vector<std::pair<bool, std::string>> results;
  for (int i = 0; i < 3; ++i)
    sender.SendEmailAsync(
        Unreachable(), NewMessage(),
        [&](bool Ok, const std::string& Error, const std::any& Tag) {
          results.emplace_back(Ok, Error + "/" + std::any_cast<std::string>(Tag));
        },
        std::string("tag") + std::to_string(i));
  EXPECT_TRUE(queue.PumpUntil([&] { return results.size() == 3; }, 20000));
  EXPECT_EQ(sender.RunningSends(), 0u);
  for (const auto& [ok, text] : results) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(text.rfind("SMTP host name is empty/tag", 0), 0u) << text;
  }
  // The program ends before the hand-over: the thread and its message go,
  // and the handler never runs.
  bool ran = false;
  sender.SendEmailAsync(Unreachable(), NewMessage(), [&](bool, const std::string&, const std::any&) { ran = true; },
                        {});
  sender.WaitForSends();
  queue.Pump();
  EXPECT_FALSE(ran);
  SetMainThreadQueue(nullptr);
}
