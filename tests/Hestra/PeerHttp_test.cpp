// The blocking HTTP and HTTPS clients against nginx (with the test CA) and
// a scripted server for closes a real one will not produce.
#include "Hestra/http/Hestra.Http.Tls.h"
#include "http/HttpTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using httptest::TNginx;
using tlstest::CertDir;
using tlstest::TServer;

namespace {

std::string Body(const THestraHttpClient& C)
{
  return std::string(C.BodyStream.begin(), C.BodyStream.end());
}

std::unique_ptr<THestraHttpsClient> NewClient()
{
  auto c = std::make_unique<THestraHttpsClient>();
  c->TrustBundle = CertDir() + "/ca.pem";
  return c;
}

struct TScripted {
  uint16_t Port = prototest::FreePort();
  std::unique_ptr<TServer> Server;
  explicit TScripted(bool Tls)
  {
    std::vector<std::string> argv = {mrvtest::Python(), mrvtest::SourceDir() + "/tests/Hestra/http/http_peer.py",
                                     std::to_string(Port)};
    if (Tls)
      argv.push_back(CertDir());
    Server = std::make_unique<TServer>(argv, Port);
  }
  std::string Url(const std::string& Path, bool Tls = false) const
  {
    return std::string(Tls ? "https" : "http") + "://localhost:" + std::to_string(Port) + Path;
  }
  size_t Arrivals(const std::string& Line) const
  {
    const std::string out = Server->Output();
    size_t n = 0;
    for (size_t at = out.find(Line); at != std::string::npos; at = out.find(Line, at + 1))
      ++n;
    return n;
  }
};

} // namespace

TEST(HestraHttpClient, RefusedBeforeAnyConnection)
{
  struct TCase {
    bool Tls;
    std::string Url, Error;
  };
  const std::vector<TCase> cases = {
      {true, "ftp://host/", "malformed or unsupported URL: ftp://host/"},
      // The user information never reaches a message.
      {true, "ftp://mrv:s3cret@host/x", "malformed or unsupported URL: ftp://host/x"},
      {false, "https://localhost:1/", "https is not supported by this client"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Url);
    std::unique_ptr<THestraHttpClient> client =
        c.Tls ? std::make_unique<THestraHttpsClient>() : std::make_unique<THestraHttpClient>();
    EXPECT_FALSE(client->Request("GET", c.Url));
    EXPECT_EQ(client->ErrorMessage, c.Error);
    EXPECT_EQ(client->ConnectionsOpened, 0);
  }
  EXPECT_EQ(UrlForDisplay("https://a:b@h:8/p?q@r"), "https://h:8/p?q@r");
  EXPECT_EQ(UrlForDisplay("http://h/p@q"), "http://h/p@q");
}

TEST(PeerHttp, NginxOverTls)
{
  TNginx nginx;
  MRV_REQUIRE(nginx.Start(), "nginx and python3-cryptography");
  auto c = NewClient();
  c->KeepAlive = true;
  // Keep-alive: two requests, one connection; another host opens a new one.
  ASSERT_TRUE(c->Request("GET", nginx.Https("/small"))) << c->ErrorMessage;
  EXPECT_EQ(c->StatusCode(), 200);
  EXPECT_EQ(Body(*c), "hello");
  ASSERT_TRUE(c->Request("GET", nginx.Https("/big.bin"))) << c->ErrorMessage;
  EXPECT_EQ(Body(*c), std::string(2000, 'b'));
  EXPECT_EQ(c->ConnectionsOpened, 1);
  ASSERT_TRUE(c->Request("GET", "https://127.0.0.1:" + std::to_string(nginx.TlsPort) + "/small"));
  EXPECT_EQ(c->ConnectionsOpened, 2);

  // Redirects come back as they are, Location and all.
  for (const char* path : {"/r301", "/r302", "/r307"}) {
    ASSERT_TRUE(c->Request("GET", nginx.Https(path))) << c->ErrorMessage;
    EXPECT_EQ(c->StatusCode(), std::stoi(path + 2));
    EXPECT_FALSE(c->Parser.Headers().GetValue("Location").empty());
  }

  // HEAD: complete after the header block.
  ASSERT_TRUE(c->Request("HEAD", nginx.Https("/big.bin"))) << c->ErrorMessage;
  EXPECT_EQ(c->Parser.Headers().GetValue("Content-Length"), "2000");
  EXPECT_TRUE(c->BodyStream.empty());

  // A body over the limit.
  c->MaxBodySize = 1000;
  EXPECT_FALSE(c->Request("GET", nginx.Https("/big.bin")));
  EXPECT_EQ(c->ErrorMessage, "Content-Length exceeds 1000 bytes");
  c->MaxBodySize = 16777216;

  // Progress with the announced length, and a cancel.
  int64_t seenTotal = 0;
  c->OnProgress = [&](THestraHttpClient&, int64_t Total, int64_t, bool& Cancel) {
    seenTotal = Total;
    Cancel = true;
  };
  EXPECT_FALSE(c->Request("GET", nginx.Https("/big.bin")));
  EXPECT_EQ(c->ErrorMessage, "request cancelled");
  EXPECT_EQ(seenTotal, 2000);
  EXPECT_FALSE(c->HasConnection());
  c->OnProgress = nullptr;

  // An http URL on the https client runs without TLS.
  ASSERT_TRUE(c->Request("GET", nginx.Http("/small"))) << c->ErrorMessage;
  EXPECT_EQ(Body(*c), "hello");
}

TEST(PeerHttp, BasicCredentialsOnlyOverTls)
{
  TNginx nginx;
  MRV_REQUIRE(nginx.Start(), "nginx and python3-cryptography");
  struct TCase {
    std::string Url;
    bool ClientCredentials;
    int Status;
  };
  const std::vector<TCase> cases = {
      {"https://mrv:s3cret@localhost:" + std::to_string(nginx.TlsPort) + "/auth/", false, 200},
      {nginx.Https("/auth/"), true, 200},
      {nginx.Https("/auth/"), false, 401},
      // Over plain http the credentials stay at home.
      {"http://mrv:s3cret@localhost:" + std::to_string(nginx.PlainPort) + "/auth/", false, 401},
      {nginx.Http("/auth/"), true, 401},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.Url + (t.ClientCredentials ? " with client credentials" : ""));
    auto c = NewClient();
    if (t.ClientCredentials) {
      c->User = "mrv";
      c->Password = "s3cret";
    }
    ASSERT_TRUE(c->Request("GET", t.Url)) << c->ErrorMessage;
    EXPECT_EQ(c->StatusCode(), t.Status);
    if (t.Status == 200) {
      EXPECT_EQ(Body(*c), "inside");
    }
  }
}

TEST(PeerHttp, PostBodiesAndFraming)
{
  MRV_REQUIRE(!mrvtest::Python().empty(), "python3");
  TScripted peer(false);
  ASSERT_TRUE(peer.Server->WaitReady());
  THestraHttpClient c;
  for (size_t size : {size_t(0), size_t(8192), size_t(8193), size_t(100000)}) {
    SCOPED_TRACE(size);
    c.Reset();
    c.BodyStream.assign(size, 'p');
    ASSERT_TRUE(c.Request("POST", peer.Url("/echo"))) << c.ErrorMessage;
    EXPECT_EQ(c.BodyStream, TBytes(size, 'p'));
  }
  ASSERT_TRUE(c.Request("GET", peer.Url("/chunked"))) << c.ErrorMessage;
  EXPECT_EQ(Body(c), "hello world");
  int64_t total = 0;
  c.OnProgress = [&](THestraHttpClient&, int64_t Total, int64_t, bool&) { total = Total; };
  ASSERT_TRUE(c.Request("GET", peer.Url("/toclose"))) << c.ErrorMessage;
  EXPECT_EQ(Body(c), "until the end");
  EXPECT_EQ(total, -1);
}

TEST(PeerHttp, RepeatOnlyWhatIsSafeToRepeat)
{
  MRV_REQUIRE(!mrvtest::Python().empty(), "python3");
  TScripted peer(false);
  ASSERT_TRUE(peer.Server->WaitReady());
  THestraHttpClient c;
  c.KeepAlive = true;
  // The server drops the kept connection: a GET is repeated on a new one.
  ASSERT_TRUE(c.Request("GET", peer.Url("/ka"))) << c.ErrorMessage;
  ASSERT_TRUE(c.Request("GET", peer.Url("/echo"))) << c.ErrorMessage;
  EXPECT_EQ(c.ConnectionsOpened, 2);
  // A POST that may have reached the server is never sent twice.
  ASSERT_TRUE(c.Request("GET", peer.Url("/ka"))) << c.ErrorMessage;
  c.BodyStream.assign(10, 'x');
  EXPECT_FALSE(c.Request("POST", peer.Url("/echo")));
  EXPECT_EQ(c.ConnectionsOpened, 2);
  EXPECT_EQ(peer.Arrivals("POST /echo"), 0u); // a second attempt would have arrived
  EXPECT_FALSE(c.ErrorMessage.empty());
  // A close in the middle of a body is final.
  EXPECT_FALSE(c.Request("GET", peer.Url("/midbody")));
  EXPECT_EQ(c.ErrorMessage, "connection closed before the response was complete");
  EXPECT_EQ(peer.Arrivals("GET /midbody"), 1u);
}

TEST(PeerHttp, TlsEndWithoutCloseNotifyIsATruncation)
{
  MRV_REQUIRE(tlstest::HavePeer("openssl"), "python3-cryptography");
  TScripted peer(true);
  ASSERT_TRUE(peer.Server->WaitReady());
  auto c = NewClient();
  EXPECT_FALSE(c->Request("GET", peer.Url("/toclose", true)));
  EXPECT_EQ(c->ErrorMessage, "connection closed before the response was complete");
  // Framed bodies are unaffected.
  ASSERT_TRUE(c->Request("GET", peer.Url("/chunked", true))) << c->ErrorMessage;
  EXPECT_EQ(Body(*c), "hello world");
}

TEST(PeerHttp, TotalTimeoutAgainstASilentServer)
{
  MRV_REQUIRE(!mrvtest::Python().empty(), "python3");
  TScripted peer(false);
  ASSERT_TRUE(peer.Server->WaitReady());
  THestraHttpClient c;
  c.TotalTimeout = 300;
  EXPECT_FALSE(c.Request("GET", peer.Url("/silent")));
  EXPECT_NE(c.ErrorMessage.find("timed out"), std::string::npos) << c.ErrorMessage;
}
