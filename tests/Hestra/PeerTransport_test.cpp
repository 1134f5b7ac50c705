// The stream transports against real servers on loopback: openssl s_server
// for the TLS side, and a stub peer that stays silent or hangs up.
#include "Hestra/sys/Hestra.Transport.Sync.h"
#include "TlsTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

using tlstest::CertDir;
using tlstest::HavePeer;
using tlstest::OpensslServer;
using tlstest::TServer;

using mrvtest::ErrorOf;

namespace {

// The socket connects before it is wrapped, so Timeout governs the TLS exchange and not the
// connect. No handshake runs here: the caller's first Read or Write starts it, which is why
// TrustBundle can still be set after the constructor.
std::unique_ptr<THestraTlsTransport> ConnectTls(uint16_t Port, int Timeout = 8000)
{
  auto sock = std::make_unique<THestraTcpSocket>();
  sock->Connect("127.0.0.1", Port);
  auto t = std::make_unique<THestraTlsTransport>(std::move(sock), "localhost");
  t->TlsClient().TrustBundle = CertDir() + "/ca.pem";
  t->SetTimeout(Timeout);
  return t;
}

// Collects until Want bytes have arrived or the stream ends. One Read may take up to 4096 bytes,
// so the result can be longer than Want; after an early end it is shorter. Comparing the whole
// text catches both.
std::string ReadAll(THestraStreamTransport& T, size_t Want)
{
  std::string out;
  char buf[4096];
  while (out.size() < Want) {
    const int64_t n = T.Read(buf, sizeof buf);
    if (n == 0)
      break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string StubServer()
{
  return mrvtest::SourceDir() + "/tests/Hestra/transport/stub_server.py";
}

} // namespace

TEST(HestraTransport, ArgumentsAndDefaults)
{
  EXPECT_THROW(THestraSocketTransport(nullptr), std::invalid_argument);
  std::unique_ptr<THestraStreamTransport> none;
  EXPECT_THROW(THestraTlsTransport(none, "localhost"), std::invalid_argument);

  auto socket = std::make_unique<THestraTcpSocket>();
  // Ownership moves into the transport in the next step, so a plain pointer stays behind to see
  // which timeout reaches the socket.
  THestraTcpSocket* raw = socket.get();
  std::unique_ptr<THestraStreamTransport> inner = std::make_unique<THestraSocketTransport>(std::move(socket));
  // The plain transport turns a negative timeout into 0, while the TLS transport further down
  // throws for the same -1.
  inner->SetTimeout(-1);
  EXPECT_EQ(raw->Timeout(), 0);
  EXPECT_FALSE(inner->IsSecure());
  EXPECT_EQ(inner->PeerCertificateCount(), 0);
  // Filled beforehand to show that the output is emptied even though the call throws.
  TBytes der{1, 2};
  try {
    inner->GetPeerCertificate(der, 3);
    ADD_FAILURE() << "no range error";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "peer certificate index 3 is out of range");
  }
  EXPECT_TRUE(der.empty());

  // The pointer goes in as an lvalue, without std::move, and ownership still passes to tls.
  THestraTlsTransport tls(inner, "localhost");
  EXPECT_EQ(inner, nullptr); // taken over
  EXPECT_THROW(tls.SetTimeout(-1), std::out_of_range);
  tls.SetTimeout(250);
  EXPECT_EQ(tls.Timeout(), 250);
  EXPECT_FALSE(tls.IsSecure());
  EXPECT_FALSE(tls.Connected());
  // Closing must be harmless on a transport that was never connected, and when repeated.
  tls.Close();
  tls.Close();
}

TEST(PeerTransport, ReadRunsTheHandshakeThenCloseNotifyEndsTheStream)
{
  MRV_REQUIRE(HavePeer("openssl"), "python3-cryptography");
  const uint16_t port = prototest::FreePort();
  TServer server({mrvtest::Python(), StubServer(), "notify", std::to_string(port), CertDir()}, port);
  ASSERT_TRUE(server.WaitReady());
  auto t = ConnectTls(port);
  char buf[16];
  // Four bytes come back for a buffer of 16: Read hands over what has arrived and does not wait to
  // fill the buffer.
  EXPECT_EQ(t->Read(buf, sizeof buf), 4); // the whole handshake first
  EXPECT_EQ(std::string(buf, 4), "bye\n");
  EXPECT_GT(t->PeerCertificateCount(), 0);
  // close_notify while the socket stays open: the stream has ended.
  EXPECT_EQ(t->Read(buf, sizeof buf), 0);
  EXPECT_TRUE(t->EndConfirmed());
  EXPECT_FALSE(t->Connected());
}

TEST(PeerTransport, EndWithoutCloseNotifyIsNotConfirmed)
{
  MRV_REQUIRE(HavePeer("openssl"), "openssl and python3-cryptography");
  const uint16_t port = prototest::FreePort();
  TServer server(OpensslServer(port, "rsa", {}), port);
  ASSERT_TRUE(server.WaitReady());
  auto t = ConnectTls(port);
  const char hello[] = "client speaks\n";
  t->Write(hello, sizeof hello - 1); // runs the handshake
  // Waits until the server has printed the client's line, for at most about 200 * 10 ms = 2 s.
  // Running out of time is no failure in itself; the test then simply goes on.
  for (int i = 0; i < 200 && server.Output().find("client speaks") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  server.Type("server speaks\n");
  // The 14 bytes must be consumed before the kill, so that the next Read meets the end of the
  // stream and not leftover data.
  EXPECT_EQ(ReadAll(*t, 14), "server speaks\n");
  ::kill(server.Pid, SIGKILL);
  char buf[16];
  // SIGKILL leaves the server no chance to send close_notify, so just the TCP connection ends.
  // Read returns 0 here as it does after a proper close; EndConfirmed is what tells a finished
  // stream from a cut one.
  EXPECT_EQ(t->Read(buf, sizeof buf), 0);
  EXPECT_FALSE(t->EndConfirmed());
}

TEST(PeerTransport, LargeWritesEchoBack)
{
  MRV_REQUIRE(HavePeer("gnutls-serv"), "gnutls-bin and python3-cryptography");
  const uint16_t port = prototest::FreePort();
  const std::string d = CertDir() + "/";
  TServer server({"gnutls-serv", "--echo", "-p", std::to_string(port), "--x509certfile", d + "rsa.pem", "--x509keyfile",
                  d + "rsa.key"},
                 port);
  ASSERT_TRUE(server.WaitReady());
  auto t = ConnectTls(port);
  // Four plaintext pieces; the echo server answers what each record held.
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>('a' + i % 26);
  data[data.size() - 1] = '\n';
  // Everything is written before the first byte is read back, so the echo has to wait in buffers
  // until ReadAll starts.
  t->Write(data.data(), static_cast<int64_t>(data.size()));
  EXPECT_TRUE(t->IsSecure());
  EXPECT_EQ(ReadAll(*t, data.size()), data);
  t->Close();
  EXPECT_FALSE(t->Connected());
  t->Close(); // again: nothing happens
}

TEST(PeerTransport, HandshakeFailures)
{
  MRV_REQUIRE(HavePeer("openssl"), "openssl and python3-cryptography");
  struct TCase {
    const char* Label;
    std::vector<std::string> Server;
    std::string Prefix; // of the error text
  };
  // The ports are chosen up front because they are part of the command lines in the table; the
  // loop finds the matching one by the program name.
  const uint16_t p1 = prototest::FreePort(), p2 = prototest::FreePort();
  // The first server demands a client certificate, which ConnectTls does not set up. TLS 1.2 is
  // forced because there the refusal falls inside the client's handshake; under TLS 1.3 the client
  // can finish before the alert arrives.
  const std::vector<TCase> cases = {
      {"fatal alert from the server", OpensslServer(p1, "rsa", {"-tls1_2", "-Verify", "1", "-www"}),
       "TLS: Peer sent TLS alert "},
      {"close during the handshake",
       {mrvtest::Python(), StubServer(), "hangup", std::to_string(p2)},
       "TLS: the peer closed during the handshake"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    const uint16_t port = c.Server[0] == "openssl" ? p1 : p2;
    TServer server(c.Server, port);
    ASSERT_TRUE(server.WaitReady());
    auto t = ConnectTls(port);
    char buf[16];
    const std::string first = ErrorOf([&] { t->Read(buf, sizeof buf); });
    // Searching backwards from position 0 matches at the very start or not at all, so the alert's
    // own description may vary.
    EXPECT_EQ(first.rfind(c.Prefix, 0), 0u) << first;
    // The failure stays: the next call reports it again at once.
    if (c.Server[0] == "openssl") {
      EXPECT_EQ(ErrorOf([&] { t->Write("x", 1); }), first);
    }
  }
}

TEST(PeerTransport, UntrustedServerIsRefused)
{
  MRV_REQUIRE(HavePeer("openssl"), "openssl and python3-cryptography");
  const uint16_t port = prototest::FreePort();
  TServer server(OpensslServer(port, "rsa", {"-www"}), port);
  ASSERT_TRUE(server.WaitReady());
  auto sock = std::make_unique<THestraTcpSocket>();
  sock->SetTimeout(8000);
  sock->Connect("127.0.0.1", port);
  // The CA bundle is the one that ConnectTls uses successfully for "localhost" with the same kind
  // of certificate, so the host name is what has to cause the refusal.
  THestraTlsTransport t(std::move(sock), "not-the-name.example");
  t.TlsClient().TrustBundle = CertDir() + "/ca.pem";
  const std::string error = ErrorOf([&] { t.Handshake(); });
  EXPECT_EQ(error.rfind("TLS: ", 0), 0u) << error;
  EXPECT_FALSE(t.IsSecure());
}

TEST(PeerTransport, SilentServerTimesOut)
{
  MRV_REQUIRE(!mrvtest::Python().empty(), "python3");
  const uint16_t port = prototest::FreePort();
  TServer server({mrvtest::Python(), StubServer(), "silent", std::to_string(port)}, port);
  ASSERT_TRUE(server.WaitReady());
  auto t = ConnectTls(port, 300);
  char buf[16];
  // The TCP connect has already succeeded, so the 300 ms run out while Read waits inside the
  // handshake.
  EXPECT_THROW(t->Read(buf, sizeof buf), EHestraTimeoutError);
}
