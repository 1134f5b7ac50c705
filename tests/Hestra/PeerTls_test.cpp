// The TLS client against real servers on loopback: openssl s_server and
// gnutls-serv with certificates of a test CA.

#include "TlsTestSupport.h"

#include <gtest/gtest.h>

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
    {"1.3 x25519 AES-128", "rsa", {"-tls1_3", "-groups", "X25519", "-ciphersuites", "TLS_AES_128_GCM_SHA256"}, tvTls13,
     0x1301},
    {"1.3 P-256 AES-256 (retry)", "ec256", {"-tls1_3", "-groups", "P-256", "-ciphersuites", "TLS_AES_256_GCM_SHA384"},
     tvTls13, 0x1302},
    {"1.3 P-384 ChaCha (retry)", "ec384", {"-tls1_3", "-groups", "P-384", "-ciphersuites",
                                           "TLS_CHACHA20_POLY1305_SHA256"}, tvTls13, 0x1303},
    {"1.3 P-521 cert", "ec521", {"-tls1_3"}, tvTls13, 0x1301},
    {"1.3 PSS-signed cert", "rsapss", {"-tls1_3"}, tvTls13, 0x1301},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    const uint16_t port = prototest::FreePort();
    std::vector<std::string> opts = c.Options;
    opts.push_back("-www");
    TServer server(OpensslServer(port, c.Cert, opts), port);
    ASSERT_TRUE(server.WaitReady());
    TDriver d("localhost", port);
    ASSERT_TRUE(d.Handshake()) << d.Client->ErrorMessage << "\n" << server.Output();
    EXPECT_EQ(d.Client->Version, c.Version);
    EXPECT_EQ(d.Client->CipherSuite, c.Suite);
    d.Write("GET / HTTP/1.0\r\n\r\n");
    const std::string page = d.ReadText(1 << 20);
    EXPECT_NE(page.find("HTTP/1.0 200 ok"), std::string::npos) << page;
  }
}
