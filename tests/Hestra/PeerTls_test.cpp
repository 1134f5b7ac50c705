// The TLS client against real servers on loopback: openssl s_server and
// gnutls-serv with certificates of a test CA.

#include "TlsTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tlstest;

namespace {

struct TMatrixCase {
  const char* Label;
  const char* Cert;
  std::vector<std::string> Options;
  THestraTlsVersion Version;
  uint16_t Suite;
};

} // namespace

TEST(PeerTls, OpensslMatrix)
{
  MRV_REQUIRE(HavePeer("openssl"), "openssl and python3-cryptography");
  const std::vector<TMatrixCase> cases = {
      {"1.3 x25519 AES-128",
       "rsa",
       {"-tls1_3", "-groups", "X25519", "-ciphersuites", "TLS_AES_128_GCM_SHA256"},
       tvTls13,
       0x1301},
      {"1.3 P-256 AES-256 (retry)",
       "ec256",
       {"-tls1_3", "-groups", "P-256", "-ciphersuites", "TLS_AES_256_GCM_SHA384"},
       tvTls13,
       0x1302},
      {"1.3 P-384 ChaCha (retry)",
       "ec384",
       {"-tls1_3", "-groups", "P-384", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"},
       tvTls13,
       0x1303},
      {"1.3 P-521 cert", "ec521", {"-tls1_3"}, tvTls13, 0x1301},
      {"1.3 PSS-signed cert", "rsapss", {"-tls1_3"}, tvTls13, 0x1301},
      {"1.2 ECDHE-ECDSA AES-128-GCM",
       "ec256",
       {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"},
       tvTls12,
       0xC02B},
      {"1.2 ECDHE-ECDSA P-384 key", "ec384", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"}, tvTls12, 0xC02C},
      {"1.2 ECDHE-RSA ChaCha20", "rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"}, tvTls12, 0xCCA8},
      {"1.2 ECDHE-RSA P-256",
       "rsa",
       {"-tls1_2", "-groups", "P-256", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"},
       tvTls12,
       0xC02F},
      {"1.2 DHE-RSA AES-256-GCM",
       "rsa",
       {"-tls1_2", "-cipher", "DHE-RSA-AES256-GCM-SHA384", "-dhparam", "@dh2048"},
       tvTls12,
       0x009F},
      {"1.2 RSA AES-128-GCM", "rsa", {"-tls1_2", "-cipher", "AES128-GCM-SHA256"}, tvTls12, 0x009C},
      {"1.2 ECDHE-RSA AES-128-CBC-SHA256", "rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA256"}, tvTls12, 0xC027},
      {"1.2 ECDHE-RSA AES-256-CBC-SHA384", "rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-SHA384"}, tvTls12, 0xC028},
      {"1.2 DHE-RSA AES-128-CBC-SHA",
       "rsa",
       {"-tls1_2", "-cipher", "DHE-RSA-AES128-SHA", "-dhparam", "@dh2048"},
       tvTls12,
       0x0033},
      {"1.2 RSA AES-256-CBC-SHA", "rsa", {"-tls1_2", "-cipher", "AES256-SHA"}, tvTls12, 0x0035},
      {"1.1 ECDHE-RSA AES-128-CBC", "rsa", {"-tls1_1", "-cipher", "ECDHE-RSA-AES128-SHA:@SECLEVEL=0"}, tvTls11, 0xC013},
      {"1.0 ECDHE-ECDSA AES-256-CBC",
       "ec256",
       {"-tls1", "-cipher", "ECDHE-ECDSA-AES256-SHA:@SECLEVEL=0"},
       tvTls10,
       0xC00A},
      {"1.0 DHE-RSA AES-256-CBC",
       "rsa",
       {"-tls1", "-cipher", "DHE-RSA-AES256-SHA:@SECLEVEL=0", "-dhparam", "@dh2048"},
       tvTls10,
       0x0039},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    if (const std::string lacks = OpensslLacks(c.Options); !lacks.empty()) {
      mrvtest::SkipCase(c.Label, lacks);
      continue;
    }
    const uint16_t port = prototest::FreePort();
    std::vector<std::string> opts = c.Options;
    for (auto& o : opts)
      if (o[0] == '@')
        o = CertDir() + "/" + o.substr(1) + ".pem";
    opts.push_back("-www");
    TServer server(OpensslServer(port, c.Cert, opts), port);
    ASSERT_TRUE(server.WaitReady());
    TDriver d("localhost", port);
    ASSERT_TRUE(d.Handshake()) << d.Client->ErrorMessage() << "\n" << server.Output();
    EXPECT_EQ(d.Client->Version(), c.Version);
    EXPECT_EQ(d.Client->CipherSuite(), c.Suite);
    // A TLS 1.3 server limited to a NIST group asks again for its share.
    EXPECT_EQ(d.Client->RetryReceived(), std::string(c.Label).find("(retry)") != std::string::npos);
    d.Write("GET / HTTP/1.0\r\n\r\n");
    const std::string page = d.ReadText(1 << 20);
    EXPECT_NE(page.find("HTTP/1.0 200 ok"), std::string::npos) << page;
  }
}

namespace {

std::vector<std::string> GnutlsServer(uint16_t Port, const std::string& Cert, const std::string& Priority)
{
  const std::string d = CertDir() + "/";
  return {"gnutls-serv",
          "--echo",
          "-q",
          "-p",
          std::to_string(Port),
          "--x509certfile",
          d + Cert + ".pem",
          "--x509keyfile",
          d + Cert + ".key",
          "--priority",
          Priority};
}

// Sends Size bytes in pieces and reads each piece back from the echo.
void EchoBothWays(TDriver& D, size_t Size)
{
  // The echo server answers whole lines.
  std::string data(Size, 'x');
  for (size_t i = 0; i < Size; ++i)
    data[i] = (i % 1000 == 999 || i + 1 == Size) ? '\n' : static_cast<char>('a' + (i * 7) % 26);
  std::string back;
  for (size_t at = 0; at < Size; at += 65536) {
    std::string piece = data.substr(at, 65536);
    piece.back() = '\n';
    data.replace(at, piece.size(), piece);
    D.Write(piece);
    back += D.ReadText(piece.size());
  }
  ASSERT_EQ(back.size(), Size) << D.Client->ErrorMessage() << " state " << int(D.Client->State());
  EXPECT_TRUE(back == data);
}

} // namespace

TEST(PeerTls, GnutlsEchoMatrix)
{
  MRV_REQUIRE(HavePeer("gnutls-serv"), "gnutls-serv (gnutls-bin) and python3-cryptography");
  struct TCase {
    const char* Label;
    const char* Cert;
    const char* Priority;
    THestraTlsVersion Version;
    uint16_t Suite;
    bool Ems;
  };
  const std::vector<TCase> cases = {
      {"1.3 default", "ec256", "NORMAL", tvTls13, 0, false},
      {"1.2 EMS on", "rsa", "NORMAL:-VERS-ALL:+VERS-TLS1.2", tvTls12, 0, true},
      {"1.2 EMS off", "rsa", "NORMAL:-VERS-ALL:+VERS-TLS1.2:%NO_SESSION_HASH", tvTls12, 0, false},
      {"1.2 ECDHE-ECDSA ChaCha20", "ec256",
       "NONE:+VERS-TLS1.2:+CHACHA20-POLY1305:+AEAD:+ECDHE-ECDSA:+SIGN-ALL:+GROUP-ALL", tvTls12, 0xCCA9, true},
      {"1.0 RSA 3DES", "rsa", "NONE:+VERS-TLS1.0:+3DES-CBC:+SHA1:+RSA:+SIGN-ALL:+GROUP-ALL:%COMPAT", tvTls10, 0x000A,
       false},
      {"1.0 ECDHE-RSA 3DES", "rsa", "NONE:+VERS-TLS1.0:+3DES-CBC:+SHA1:+ECDHE-RSA:+SIGN-ALL:+GROUP-ALL", tvTls10,
       0xC012, true},
      {"1.1 DHE-RSA AES-128-CBC", "rsa", "NONE:+VERS-TLS1.1:+AES-128-CBC:+SHA1:+DHE-RSA:+SIGN-ALL:+GROUP-ALL", tvTls11,
       0x0033, true},
      {"1.2 DHE-RSA AES-256-GCM", "rsa", "NONE:+VERS-TLS1.2:+AES-256-GCM:+AEAD:+DHE-RSA:+SIGN-ALL:+GROUP-ALL", tvTls12,
       0x009F, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    if (const std::string lacks = GnutlsLacks(c.Priority); !lacks.empty()) {
      mrvtest::SkipCase(c.Label, lacks);
      continue;
    }
    const uint16_t port = prototest::FreePort();
    TServer server(GnutlsServer(port, c.Cert, c.Priority), port);
    ASSERT_TRUE(server.WaitReady());
    TDriver d("localhost", port);
    ASSERT_TRUE(d.Handshake()) << d.Client->ErrorMessage() << "\n" << server.Output();
    EXPECT_EQ(d.Client->Version(), c.Version);
    if (c.Suite != 0) {
      EXPECT_EQ(d.Client->CipherSuite(), c.Suite);
    }
    if (c.Version != tvTls13) {
      EXPECT_EQ(d.Client->ExtendedMasterSecret(), c.Ems);
    }
    // 1 MiB on the two main paths only: every case runs the record sizes
    // around one full record.
    const bool bulk = &c == &cases[0] || &c == &cases[1];
    for (size_t size : {size_t(1), size_t(16385), bulk ? size_t(1) << 20 : size_t(2)})
      EchoBothWays(d, size);
    d.Client->Close();
    d.Flush();
    EXPECT_EQ(d.Client->State(), tsClosing);
  }
}

TEST(PeerTls, ServerKeyUpdateAndCloseWithoutNotify)
{
  MRV_REQUIRE(HavePeer("openssl"), "openssl and python3-cryptography");
  const uint16_t port = prototest::FreePort();
  TServer server(OpensslServer(port, "rsa", {"-tls1_3"}), port);
  ASSERT_TRUE(server.WaitReady());
  TDriver d("localhost", port);
  ASSERT_TRUE(d.Handshake()) << d.Client->ErrorMessage();
  // Let the server finish its own side (tickets) before the commands: it
  // prints what it reads.
  d.Write("first\n");
  for (int i = 0; i < 250 && server.Output().find("first") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(server.Output().find("first"), std::string::npos) << server.Output();
  server.Type("K\n");
  // The server's key update asks for the client's: once that answer waits
  // to go out, the server is through with the command.
  bool answered = false;
  for (int i = 0; i < 10 && !answered; ++i) {
    uint8_t buf[4096];
    const int64_t n = d.Sock.Receive(buf, sizeof buf);
    if (n <= 0)
      break;
    d.Client->FeedInput(TByteSpan(buf, static_cast<size_t>(n)));
    answered = d.Client->PendingOutput() > 0;
    d.Flush();
  }
  ASSERT_TRUE(answered) << d.Client->ErrorMessage() << server.Output();
  server.Type("after update\n");
  EXPECT_EQ(d.ReadText(13), "after update\n") << d.Client->ErrorMessage() << server.Output();
  d.Write("client after update\n");
  for (int i = 0; i < 100 && server.Output().find("client after update") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(server.Output().find("client after update"), std::string::npos) << server.Output();
  // The server vanishes: no close_notify, so the connection is not closed
  // cleanly and the caller sees the truncation.
  ::kill(server.Pid, SIGKILL);
  EXPECT_FALSE(d.Pump());
  EXPECT_EQ(d.Client->State(), tsEstablished);
  EXPECT_FALSE(d.Client->PeerClosed());
}

TEST(PeerTls, CertificateRequestAndFatalAlert)
{
  MRV_REQUIRE(HavePeer("openssl"), "openssl and python3-cryptography");
  struct TCase {
    const char* Label;
    std::vector<std::string> Options;
    bool Completes;
  };
  const std::vector<TCase> cases = {
      {"1.3 optional client certificate", {"-tls1_3", "-verify", "1", "-www"}, true},
      {"1.2 optional client certificate", {"-tls1_2", "-verify", "1", "-www"}, true},
      {"1.2 required client certificate", {"-tls1_2", "-Verify", "1", "-www"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    const uint16_t port = prototest::FreePort();
    TServer server(OpensslServer(port, "rsa", c.Options), port);
    ASSERT_TRUE(server.WaitReady());
    TDriver d("localhost", port);
    if (c.Completes) {
      ASSERT_TRUE(d.Handshake()) << d.Client->ErrorMessage();
      EXPECT_TRUE(d.Client->CertificateRequested());
      d.Write("GET / HTTP/1.0\r\n\r\n");
      EXPECT_NE(d.ReadText(1 << 20).find("200 ok"), std::string::npos);
    } else {
      EXPECT_FALSE(d.Handshake());
      EXPECT_EQ(d.Client->State(), tsFailed);
      EXPECT_EQ(d.Client->ErrorMessage().rfind("Peer sent TLS alert ", 0), 0u) << d.Client->ErrorMessage();
    }
  }
}

TEST(PeerTls, WeakServerKeysAreRefused)
{
  MRV_REQUIRE(HavePeer("openssl") && HavePeer("gnutls-serv"),
              "openssl, gnutls-serv (gnutls-bin) and python3-cryptography");
  struct TCase {
    const char* Label;
    std::function<std::vector<std::string>(uint16_t Port)> Server;
    std::string Lacks; // what the peer's build lacks for the case, empty when it has it
    const char* Message;
  };
  const std::string dh1024 = CertDir() + "/dh1024.pem";
  const std::vector<std::string> rsa1024 = {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0"};
  const std::string dhe12 = "NONE:+VERS-TLS1.2:+AES-128-GCM:+AEAD:+DHE-RSA:+SIGN-ALL:+GROUP-ALL";
  const std::vector<TCase> cases = {
      {"RSA 1024 certificate", [&](uint16_t Port) { return OpensslServer(Port, "rsa1024", rsa1024); },
       OpensslLacks(rsa1024), "Server RSA key is shorter than 2048 bits"},
      // The server's own group, which it offers when the client names no
      // group of RFC 7919.
      {"DH 1024 group",
       [&](uint16_t Port) {
         std::vector<std::string> argv = GnutlsServer(Port, "rsa", dhe12);
         argv.insert(argv.end(), {"--dhparams", dh1024});
         return argv;
       },
       GnutlsLacks(dhe12), "TLS DHE group is shorter than 2048 bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    if (!c.Lacks.empty()) {
      mrvtest::SkipCase(c.Label, c.Lacks);
      continue;
    }
    const uint16_t port = prototest::FreePort();
    TServer server(c.Server(port), port);
    ASSERT_TRUE(server.WaitReady()) << server.Output();
    TDriver d("localhost", port);
    EXPECT_FALSE(d.Handshake());
    EXPECT_EQ(d.Client->ErrorMessage(), c.Message);
    EXPECT_EQ(d.Client->ErrorAlert(), taHandshakeFailure);
  }
}

TEST(PeerTls, CertificateChains)
{
  MRV_REQUIRE(HavePeer("openssl"), "openssl and python3-cryptography");
  struct TCase {
    const char* Cert;
    const char* Name;
    bool Accepted;
    std::vector<std::string> Options = {};
    const char* Reason = ""; // part of the reason given, when set
    const char* Bundle = "ca";
  };
  // Weak CA keys only reach the client when the server's own floor is off.
  const std::vector<std::string> weak12 = {"-tls1_2", "-cipher", "DEFAULT:@SECLEVEL=0"};
  const std::vector<std::string> weak13 = {"-tls1_3", "-cipher", "DEFAULT:@SECLEVEL=0"};
  const std::vector<TCase> cases = {
      {"rsa", "localhost", true},
      {"rsa", "127.0.0.1", true},
      {"rsa", "::1", true},
      {"rsa", "a.wild.test", true},
      {"rsa", "a.b.wild.test", false},
      {"rsa", "other.test", false},
      {"rsa", "127.0.0.2", false},
      {"chained", "localhost", true},
      {"wrongorder", "localhost", true},
      {"untrusted", "localhost", false},
      {"expired", "localhost", false},
      {"notyet", "localhost", false},
      {"cnonly", "localhost", false},
      {"noserverauth", "localhost", false},
      {"missinginter", "localhost", false},
      {"interNotCa", "localhost", false},
      // A CA that excludes bar.example.com, directly above the leaf or higher
      // up, holds for the host asked, not only for the leaf's wildcard.
      {"ncwild", "foo.example.com", true},
      {"ncwild", "bar.example.com", false, {}, "name constraints of CN=nc CA do not admit bar.example.com"},
      {"ncdeep", "foo.example.com", true},
      {"ncdeep", "bar.example.com", false, {}, "name constraints of CN=nc CA do not admit bar.example.com"},
      // CA keys under the floor, over TLS 1.2 and 1.3.
      {"interrsa1024", "localhost", false, weak12, "the RSA key of CN=carsa1024 CA is shorter than 2048 bits"},
      {"interrsa1024", "localhost", false, weak13, "the RSA key of CN=carsa1024 CA is shorter than 2048 bits"},
      {"interp192", "localhost", false, weak12, "the elliptic-curve key of CN=cap192 CA is shorter than 256 bits"},
      {"interdsa", "localhost", false, weak12, "the DSA key of CN=cadsa CA is not accepted"},
      // A CA certificate is no server's own certificate.
      {"caleaf", "localhost", false, {}, "is a CA certificate"},
      {"certsign", "localhost", false, {}, "is a CA certificate"},
      // Unless the user trusts that very certificate: then it stands for itself.
      {"selfca", "localhost", true, {}, "", "selfca-trust"},
      {"selfca", "localhost", false, {}, "is a CA certificate"},
      {"selfca", "other.test", false, {}, "not issued for other.test", "selfca-trust"},
      // A wildcard right under a public suffix of the ICANN list matches
      // nothing; one under a suffix that a private registry runs still does.
      {"suffix", "foo.co.uk", false, {}, "not issued for foo.co.uk"},
      {"suffix", "foo.github.io", true},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.Cert) + " for " + c.Name + (c.Options.empty() ? "" : " " + c.Options[0]) +
                              " trusting " + c.Bundle;
    SCOPED_TRACE(label);
    if (const std::string lacks = OpensslLacks(c.Options); !lacks.empty()) {
      mrvtest::SkipCase(label, lacks);
      continue;
    }
    const uint16_t port = prototest::FreePort();
    std::vector<std::string> opts = c.Options;
    opts.push_back("-www");
    TServer server(OpensslServer(port, c.Cert, opts), port);
    ASSERT_TRUE(server.WaitReady());
    TDriver d(c.Name, port);
    d.Client->TrustBundle = CertDir() + "/" + c.Bundle + ".pem";
    const bool ok = d.Handshake();
    EXPECT_EQ(ok, c.Accepted) << d.Client->ErrorMessage();
    if (!c.Accepted) {
      EXPECT_EQ(d.Client->ErrorAlert(), taBadCertificate);
      EXPECT_EQ(d.Client->ErrorMessage().rfind("Invalid server certificate: ", 0), 0u) << d.Client->ErrorMessage();
      EXPECT_NE(d.Client->ErrorMessage().find(c.Reason), std::string::npos) << d.Client->ErrorMessage();
      EXPECT_GT(d.Client->PeerCertificateCount(), 0);
    }
  }
}

// Not a test: records what servers send to a client with a fixed random
// source, as seeds of the handshake fuzz target (which replays them with the
// same source). Run by hand:
//   test_Hestra --gtest_also_run_disabled_tests --gtest_filter=PeerTls.DISABLED_RecordFuzzSeeds
TEST(PeerTls, DISABLED_RecordFuzzSeeds)
{
  MRV_REQUIRE(HavePeer("openssl"), "openssl and python3-cryptography");
  struct TSeed {
    const char* Name;
    const char* Cert;
    std::vector<std::string> Options; // of openssl s_server, or a GnuTLS priority string
    bool Gnutls = false;
  };
  const std::vector<TSeed> seeds = {
      {"replay13", "ec256", {"-tls1_3", "-www"}},
      {"replay13_retry", "rsa", {"-tls1_3", "-groups", "P-256", "-www"}},
      {"replay12", "rsa", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-www"}},
      {"replay10", "rsa", {"-tls1", "-cipher", "DHE-RSA-AES128-SHA:@SECLEVEL=0", "-dhparam", "@dh2048", "-www"}},
      {"replay12_dhe", "rsa", {"NONE:+VERS-TLS1.2:+AES-128-GCM:+AEAD:+DHE-RSA:+SIGN-ALL:+GROUP-ALL"}, true},
  };
  for (const auto& s : seeds) {
    if (const std::string lacks = s.Gnutls ? GnutlsLacks(s.Options[0]) : OpensslLacks(s.Options); !lacks.empty()) {
      mrvtest::SkipCase(s.Name, lacks);
      continue;
    }
    const uint16_t port = prototest::FreePort();
    std::vector<std::string> opts = s.Options;
    for (auto& o : opts)
      if (o[0] == '@')
        o = CertDir() + "/" + o.substr(1) + ".pem";
    TServer server(s.Gnutls ? GnutlsServer(port, s.Cert, opts[0]) : OpensslServer(port, s.Cert, opts), port);
    ASSERT_TRUE(server.WaitReady());
    TDriver d("localhost", port);
    d.Client->RandomSource = [](TBytes& b) {
      for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 1);
    };
    std::string received;
    d.Client->StartHandshake();
    d.Flush();
    auto pump = [&] {
      uint8_t buf[65536];
      int64_t n = 0;
      try {
        n = d.Sock.Receive(buf, sizeof buf);
      } catch (const std::exception&) {
        return false;
      }
      if (n <= 0)
        return false;
      received.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
      d.Client->FeedInput(TByteSpan(buf, static_cast<size_t>(n)));
      d.Flush();
      return d.Client->State() != tsFailed;
    };
    while (!d.Client->HandshakeComplete() && pump()) {
    }
    ASSERT_TRUE(d.Client->HandshakeComplete()) << d.Client->ErrorMessage();
    d.Write("GET / HTTP/1.0\r\n\r\n");
    while (pump()) {
    }
    mrvtest::WriteFile(mrvtest::SourceDir() + "/fuzz/corpus/tls_handshake/" + s.Name,
                       std::string("\x17\x29", 2) + received.substr(0, 6000));
  }
}
