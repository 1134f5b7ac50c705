// The SMTP client against aiosmtpd (STARTTLS, implicit TLS, AUTH PLAIN and
// LOGIN, a CRAM-MD5 of the test's own) and a scripted server for the cases
// a real one will not produce.
#include "Hestra/smtp/Hestra.Smtp.Sync.h"
#include "TlsTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using tlstest::CertDir;
using tlstest::TServer;

using mrvtest::ErrorOf;

namespace {

std::string MailDir()
{
  return mrvtest::SourceDir() + "/tests/Hestra/mail/";
}

bool HaveAiosmtpd()
{
  return !CertDir().empty() && mrvtest::Run({mrvtest::Python(), "-c", "import aiosmtpd"}) == 0;
}

struct TPeer {
  uint16_t Port = prototest::FreePort();
  std::string Out = mrvtest::TempDir();
  std::unique_ptr<TServer> Server;
  TPeer(const std::string& Mode, bool Scripted)
  {
    if (Scripted)
      Server = std::make_unique<TServer>(
          std::vector<std::string>{mrvtest::Python(), MailDir() + "smtp_script.py", Mode, std::to_string(Port)}, Port);
    else
      Server = std::make_unique<TServer>(std::vector<std::string>{mrvtest::Python(), MailDir() + "smtp_peer.py", Mode,
                                                                  std::to_string(Port), CertDir(), Out},
                                         Port);
  }
};

THestraMailMessage Message()
{
  THestraMailMessage m;
  m.From.SetText("Mirevane <alerts@x.test>");
  m.To.SetText("one@x.test; Two <two@x.test>");
  m.Subject = "Neues Gerät";
  m.Body = ".leading dot\nplain line\n";
  return m;
}

void Configure(THestraSmtpClient& C, uint16_t Port, THestraSmtpSecurity Security)
{
  C.Host = "localhost";
  C.Port = Port;
  C.Security = Security;
  C.TrustBundle = CertDir() + "/ca.pem";
  C.UserName = "mrv";
  C.Password = "s3cret";
  C.HeloName = "client.test";
}

} // namespace

TEST(HestraSmtpClient, DefaultPortsAndRefusals)
{
  THestraSmtpClient c;
  const std::vector<std::pair<THestraSmtpSecurity, uint16_t>> ports = {
      {secNone, 25}, {secStartTlsIfOffered, 587}, {secStartTlsRequired, 587}, {secImplicitTls, 465}};
  for (const auto& [security, port] : ports) {
    c.Security = security;
    EXPECT_EQ(c.EffectivePort(), port);
  }
  EXPECT_EQ(ErrorOf([&] { c.Connect(); }), "SMTP host name is empty");
  EXPECT_EQ(ErrorOf([&] { c.Login(); }), "SMTP client is not connected");
  EXPECT_THROW(c.Send(nullptr), std::invalid_argument);
  c.Quit();
}

TEST(PeerSmtp, AiosmtpdDeliversOverEveryTlsMode)
{
  MRV_REQUIRE(HaveAiosmtpd(), "python3-aiosmtpd and python3-cryptography");
  struct TCase {
    std::string Mode;
    THestraSmtpSecurity Security;
    THestraSmtpAuthMechanism Mechanism;
    bool Pipelining;
  };
  const std::vector<TCase> cases = {
      {"starttls", secStartTlsRequired, samAuto, false}, {"starttls", secStartTlsIfOffered, samLogin, true},
      {"implicit", secImplicitTls, samPlain, false},     {"plain", secNone, samCramMd5, false},
      {"plain", secStartTlsIfOffered, samAuto, true}, // only CRAM-MD5 may run in the clear
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.Mode + " " + std::to_string(t.Security) + " " + std::to_string(t.Mechanism));
    TPeer peer(t.Mode, false);
    ASSERT_TRUE(peer.Server->WaitReady()) << peer.Server->Output();
    THestraSmtpClient c;
    Configure(c, peer.Port, t.Security);
    c.AuthMechanism = t.Mechanism;
    c.UsePipelining = t.Pipelining;
    c.Connect();
    EXPECT_TRUE(c.Login());
    EXPECT_EQ(c.IsSecure(), t.Mode != "plain");
    const THestraMailMessage m = Message();
    c.Send(&m);
    c.Send(&m); // a second transaction on the same session, no new AUTH
    c.Quit();
    EXPECT_FALSE(c.Connected());
    const std::string envelope = mrvtest::ReadFile(peer.Out + "/2.json");
    EXPECT_NE(envelope.find(R"("to": ["one@x.test", "two@x.test"])"), std::string::npos) << envelope;
    EXPECT_NE(envelope.find(R"("from": "alerts@x.test")"), std::string::npos) << envelope;
    std::string json;
    ASSERT_EQ(mrvtest::Run({mrvtest::Python(), MailDir() + "parse_message.py", peer.Out + "/1.eml"}, &json), 0);
    EXPECT_NE(json.find(R"("Subject": "Neues Gerät")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("content": ".leading dot\nplain line\n")"), std::string::npos) << json;
  }
}

TEST(PeerSmtp, PasswordsStayOutOfTheClear)
{
  MRV_REQUIRE(HaveAiosmtpd(), "python3-aiosmtpd and python3-cryptography");
  struct TCase {
    std::string Mode;
    bool Scripted;
    THestraSmtpSecurity Security;
    THestraSmtpAuthMechanism Mechanism;
    std::string Error;
  };
  const std::string clear = "SMTP server offers no encryption for the password: it is not sent in the clear";
  const std::vector<TCase> cases = {
      {"noauth", true, secStartTlsIfOffered, samAuto, clear}, // STARTTLS stripped from the offer
      {"noauth", true, secNone, samPlain, clear},
      {"noauth", true, secStartTlsRequired, samAuto, "SMTP server does not advertise required STARTTLS"},
      {"stripped", true, secStartTlsRequired, samAuto, "SMTP server sent plaintext after accepting STARTTLS"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.Mode + " " + std::to_string(t.Security));
    TPeer peer(t.Mode, t.Scripted);
    ASSERT_TRUE(peer.Server->WaitReady());
    THestraSmtpClient c;
    Configure(c, peer.Port, t.Security);
    c.AuthMechanism = t.Mechanism;
    c.Connect();
    EXPECT_EQ(ErrorOf([&] { c.Login(); }), t.Error);
    c.Quit();
    EXPECT_EQ(peer.Server->Output().find("AUTH"), std::string::npos) << peer.Server->Output();
  }
  // A wrong password is refused by the server with its reply.
  TPeer peer("implicit", false);
  ASSERT_TRUE(peer.Server->WaitReady());
  THestraSmtpClient c;
  Configure(c, peer.Port, secImplicitTls);
  c.Password = "wrong";
  c.Timeout = 3000;
  c.Connect();
  try {
    c.Login();
    ADD_FAILURE() << "accepted";
  } catch (const EHestraSmtpError& e) {
    EXPECT_EQ(e.Code, 535);
  }
}

TEST(PeerSmtp, ScriptedServers)
{
  MRV_REQUIRE(!mrvtest::Python().empty(), "python3");
  {
    TPeer peer("greet421", true);
    ASSERT_TRUE(peer.Server->WaitReady());
    THestraSmtpClient c;
    Configure(c, peer.Port, secNone);
    try {
      c.Connect();
      ADD_FAILURE() << "connected";
    } catch (const EHestraSmtpError& e) {
      EXPECT_EQ(e.Code, 421);
    }
    EXPECT_FALSE(c.Connected());
  }
  for (const char* mode : {"helo", "split"}) {
    SCOPED_TRACE(mode);
    TPeer peer(mode, true);
    ASSERT_TRUE(peer.Server->WaitReady());
    THestraSmtpClient c;
    Configure(c, peer.Port, secNone);
    c.UserName.clear();
    c.Password.clear();
    c.Connect();
    const THestraMailMessage m = Message();
    c.Send(&m);
    c.Quit();
    const std::string log = peer.Server->Output();
    EXPECT_NE(log.find("..leading=20dot"), std::string::npos) << log;
    if (std::string(mode) == "helo") {
      EXPECT_NE(log.find("HELO client.test"), std::string::npos) << log;
    }
  }
  {
    TPeer peer("pipeline", true);
    ASSERT_TRUE(peer.Server->WaitReady());
    THestraSmtpClient c;
    Configure(c, peer.Port, secNone);
    c.UserName.clear();
    c.Password.clear();
    c.UsePipelining = true;
    THestraMailMessage m = Message();
    m.Cc.Add("three@x.test");
    c.Connect();
    // Refused in the middle: the data is never sent.
    try {
      c.Send(&m);
      ADD_FAILURE() << "sent";
    } catch (const EHestraSmtpError& e) {
      EXPECT_EQ(e.Code, 550);
      EXPECT_EQ(std::string(e.what()).rfind("SMTP 550: two@x.test: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(c.RejectedRecipients.size(), 1u);
    // With partial delivery allowed the others get it.
    c.AllowPartialRecipients = true;
    if (!c.Connected())
      c.Connect();
    c.Send(&m);
    ASSERT_EQ(c.RejectedRecipients.size(), 1u);
    EXPECT_EQ(c.RejectedRecipients[0].rfind("two@x.test=550 ", 0), 0u);
    c.Quit();
    EXPECT_EQ(peer.Server->Output().find("leading=20dot"), peer.Server->Output().rfind("leading=20dot"));
  }
}
