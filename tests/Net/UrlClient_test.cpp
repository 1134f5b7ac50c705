/*
 * Tests TUrlClient from the bare splitting of a URL up to whole requests against live servers on
 * loopback. The first two tests need no server; the others start a scripted Python server or nginx
 * on a fresh directory and check the return value, StatusCode, ErrorText and body. The return
 * value tells whether a complete answer was received, so a 404 still counts as success, while an
 * endless redirect, a timeout or an unknown certificate authority does not.
 */
#include "Net/Net.UrlClient.h"

#include "support/HttpTestServer.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

// A loopback port nothing listens on (bound, then released).
int FreePort()
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 from the empty initialiser, so the kernel picks a free one, and
  // getsockname reads back which it was.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

using TEnv = mrvtest::TScopedEnv;

} // namespace

// No scheme means https, an empty path becomes /, and the query stays in the path. A port that is
// not a number or exceeds 65535 falls back to the default of the scheme: abc gives 80 for http,
// 99999 gives 443 for https. An IPv6 host keeps its brackets, and the colons inside them are not
// taken for the port separator.
TEST(UrlClient, SplitUrl)
{
  struct Case {
    const char* url;
    bool secure;
    const char* host;
    const char* path;
    uint16_t port;
  } cases[] = {
      {"HTTP://example.com/x", false, "example.com", "/x", 80},
      {"example.com/products/v.txt?ver=1&r=2", true, "example.com", "/products/v.txt?ver=1&r=2", 443},
      {"https://example.com", true, "example.com", "/", 443},
      {"http://example.com:8080/a", false, "example.com", "/a", 8080},
      {"http://example.com:abc/a", false, "example.com", "/a", 80},
      {"https://example.com:99999/a", true, "example.com", "/a", 443},
      {"http://[::1]:8080/a", false, "[::1]", "/a", 8080},
      {"http://[::1]/a", false, "[::1]", "/a", 80},
      {"hTtPs://h:1", true, "h", "/", 1},
  };
  for (const auto& c : cases) {
    bool secure;
    std::string host, path;
    uint16_t port;
    TUrlClient::SplitUrl(c.url, secure, host, path, port);
    EXPECT_EQ(secure, c.secure) << c.url;
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(path, c.path) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
  }
}

TEST(UrlClient, RefusesWhatCannotBeAsked)
{
  TUrlClient c;
  // The old text shows that a refused Get empties the result and does not leave an earlier answer
  // behind.
  std::string r = "stale";
  c.Timeout = 0;
  EXPECT_FALSE(c.Get("http://127.0.0.1:1/", r));
  EXPECT_EQ(r, "");
  EXPECT_EQ(c.ErrorText, "Timeout must be positive");
  c.Timeout = 2;
  EXPECT_FALSE(c.Get("http:///x", r));
  EXPECT_EQ(c.ErrorText, "URL has no host");
  // Nothing listens there, so the connection fails before any HTTP answer: StatusCode is 0 and
  // ErrorText holds the reason.
  EXPECT_FALSE(c.Get("http://127.0.0.1:" + std::to_string(FreePort()) + "/", r));
  EXPECT_EQ(c.StatusCode, 0);
  EXPECT_FALSE(c.ErrorText.empty());
}

TEST(PeerUrlClient, StatusesBodiesAndRedirects)
{
  const std::string dir = mrvtest::TempDir();
  mrvtest::WriteFile(dir + "/ok.txt", "the file\r\n");
  mrvtest::THttpTestServer server(dir);
  MRV_REQUIRE(server.Started(), "python3 for the scripted HTTP server");
  // ok is the expected return value, not a judgement of the status: 404 and 500 are complete
  // answers. With follow off, /redirect hands over the 301 and its own body. /loop and /short fail
  // although a status was received; the status is kept and the body comes back empty.
  struct Case {
    std::string path;
    bool follow;
    bool ok;
    int status;
    std::string body;
  } cases[] = {
      {"/files/ok.txt", true, true, 200, "the file\r\n"},
      {"/status/204", true, true, 204, ""},
      {"/status/404", true, true, 404, "status 404"},
      {"/status/500", true, true, 500, "status 500"},
      {"/redirect", true, true, 200, "the file\r\n"},
      {"/redirect", false, true, 301, "moved"},
      {"/loop", true, false, 302, ""},
      {"/short", true, false, 200, ""},
  };
  for (const auto& c : cases) {
    TUrlClient client;
    client.FollowRedirects = c.follow;
    std::string body;
    EXPECT_EQ(client.Get(server.Url(c.path), body), c.ok) << c.path << " " << client.ErrorText;
    EXPECT_EQ(client.StatusCode, c.status) << c.path;
    EXPECT_EQ(body, c.body) << c.path;
    // ErrorText is empty exactly when Get returned true.
    EXPECT_EQ(client.ErrorText.empty(), c.ok) << c.path;
  }
  // The body kept is capped.
  TUrlClient capped;
  // 1 << 20 is 1048576 bytes, half of the 2097152 that /big sends. The overrun fails the request,
  // and no truncated body is handed out. The default limit of the next client lets the same answer
  // through.
  capped.MaxResponseBytes = 1 << 20;
  std::string body;
  EXPECT_FALSE(capped.Get(server.Url("/big"), body));
  EXPECT_EQ(body, "");
  EXPECT_NE(capped.ErrorText.find("larger than"), std::string::npos);
  TUrlClient roomy;
  EXPECT_TRUE(roomy.Get(server.Url("/big"), body));
  EXPECT_EQ(body.size(), 2u << 20);
  // A POST carries its body and content type; every request asks for a fresh copy.
  TUrlClient poster;
  poster.ContentType = "application/json";
  const std::string payload = "{\"a\":1}";
  ASSERT_TRUE(poster.Post(server.Url("/echo"),
                          TByteSpan(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()), body));
  // The echo lists method, content type, two cache values and body, separated by bars. The Get
  // below sends no content type, which the server shows as None.
  EXPECT_EQ(body, "POST|application/json|no-cache|no-cache|{\"a\":1}");
  TUrlClient getter;
  ASSERT_TRUE(getter.Get(server.Url("/echo"), body));
  EXPECT_EQ(body, "GET|None|no-cache|no-cache|");
}

TEST(PeerUrlClient, TheWholeRequestHasATimeLimit)
{
  const std::string dir = mrvtest::TempDir();
  mrvtest::THttpTestServer server(dir);
  MRV_REQUIRE(server.Started(), "python3 for the scripted HTTP server");
  // Timeout bounds a single stall, TotalTimeout the request as a whole. With 2 and 1 seconds, a
  // server that keeps sending small pieces can only be stopped by the total, and what had arrived
  // by then is dropped.
  TUrlClient c;
  EXPECT_EQ(c.TotalTimeout, 300);
  c.Timeout = 2; // the drip never stalls for that long
  c.TotalTimeout = 1;
  std::string body;
  EXPECT_FALSE(c.Get(server.Url("/drip"), body));
  EXPECT_NE(c.ErrorText.find("timed out"), std::string::npos) << c.ErrorText;
  EXPECT_EQ(body, "");
}

TEST(PeerUrlClient, HttpsChecksTheCertificate)
{
  const std::string dir = mrvtest::TempDir();
  MRV_REQUIRE(mrvtest::MakeTestCertificates(dir), "openssl to make a test certificate authority");
  mrvtest::WriteFile(dir + "/ok.txt", "secret");
  mrvtest::THttpTestServer server(dir, dir + "/server.pem", dir + "/server.key");
  MRV_REQUIRE(server.Started(), "python3 for the scripted HTTPS server");
  std::string body;
  TUrlClient trusting;
  trusting.CaFile = dir + "/ca.pem";
  EXPECT_TRUE(trusting.Get(server.Url("/files/ok.txt", true), body)) << trusting.ErrorText;
  EXPECT_EQ(body, "secret");
  EXPECT_TRUE(trusting.Get("localhost:" + std::to_string(server.Port) + "/files/ok.txt", body)); // no scheme: https
  // The system's roots do not know the test authority.
  TUrlClient system;
  EXPECT_FALSE(system.Get(server.Url("/files/ok.txt", true), body));
  EXPECT_EQ(body, "");
  // The connection is given up during the TLS handshake, before any HTTP status can arrive.
  EXPECT_EQ(system.StatusCode, 0);
  // Another authority's bundle does not vouch for this server either.
  const std::string other = mrvtest::TempDir();
  // A second run makes a separate authority, so this bundle is well formed but did not sign the
  // server's certificate.
  ASSERT_TRUE(mrvtest::MakeTestCertificates(other));
  TUrlClient wrong;
  wrong.CaFile = other + "/ca.pem";
  EXPECT_FALSE(wrong.Get(server.Url("/files/ok.txt", true), body));
}

TEST(PeerUrlClient, ProxyFromTheEnvironment)
{
  const std::string dir = mrvtest::TempDir(), proxyDir = mrvtest::TempDir();
  mrvtest::WriteFile(dir + "/ok.txt", "direct");
  mrvtest::THttpTestServer server(dir), proxy(proxyDir);
  MRV_REQUIRE(server.Started() && proxy.Started(), "python3 for the scripted HTTP servers");
  TEnv p("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.Port)).c_str());
  TEnv n1("no_proxy", nullptr), n2("NO_PROXY", nullptr);
  std::string body;
  TUrlClient viaProxy;
  EXPECT_TRUE(viaProxy.Get(server.Url("/files/ok.txt"), body));
  EXPECT_EQ(viaProxy.StatusCode, 404); // the scripted proxy knows no absolute paths
  // A request to an HTTP proxy carries the full URL in its request line, so finding it in the
  // proxy's log proves which way it went.
  EXPECT_NE(proxy.Requests().find("GET " + server.Url("/files/ok.txt")), std::string::npos) << proxy.Requests();
  TUrlClient direct;
  direct.UseProxy = false;
  EXPECT_TRUE(direct.Get(server.Url("/files/ok.txt"), body));
  EXPECT_EQ(body, "direct");
}

TEST(PeerUrlClient, Nginx)
{
  const std::string nginx = mrvtest::FindProgram("nginx");
  MRV_REQUIRE(!nginx.empty(), "nginx");
  const std::string dir = mrvtest::TempDir();
  mkdir((dir + "/www").c_str(), 0755);
  mrvtest::WriteFile(dir + "/www/version.txt", "1.2.3.4\n");
  const int port = FreePort();
  mrvtest::WriteFile(dir + "/nginx.conf", "daemon off; master_process off; pid " + dir +
                                              "/nginx.pid;\n"
                                              "error_log " +
                                              dir +
                                              "/error.log;\n"
                                              "events { worker_connections 16; }\n"
                                              "http { access_log off; client_body_temp_path " +
                                              dir +
                                              ";\n"
                                              " proxy_temp_path " +
                                              dir + "; fastcgi_temp_path " + dir +
                                              ";\n"
                                              " uwsgi_temp_path " +
                                              dir + "; scgi_temp_path " + dir +
                                              ";\n"
                                              " server { listen 127.0.0.1:" +
                                              std::to_string(port) + "; root " + dir +
                                              "/www;\n  location = /old { return 301 /version.txt; }\n"
                                              "  location = /empty { return 204; } } }\n");
  pid_t pid;
  // argv holds pointers into the strings of args, so args must not change until posix_spawn has
  // returned; the null pointer ends the list.
  std::vector<std::string> args{nginx, "-p", dir, "-c", dir + "/nginx.conf"};
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  mrvtest::TPeerEnvironment env;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), env.Envp()), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  TUrlClient probe;
  probe.Timeout = 1;
  std::string body;
  bool up = false;
  // nginx needs a moment before it listens. Up to 100 tries with 50 ms between them allow about
  // five seconds, plus the time the tries themselves take.
  for (int i = 0; i < 100 && !up; ++i) {
    up = probe.Get(base + "/version.txt", body);
    if (!up)
      usleep(50000);
  }
  // /old expects 200 and the text of /version.txt because redirects are followed by default.
  struct Case {
    std::string path;
    int status;
    std::string body;
  } cases[] = {{"/version.txt", 200, "1.2.3.4\n"}, {"/old", 200, "1.2.3.4\n"}, {"/empty", 204, ""}};
  for (const auto& c : cases) {
    TUrlClient client;
    EXPECT_TRUE(client.Get(base + c.path, body)) << c.path;
    EXPECT_EQ(client.StatusCode, c.status) << c.path;
    EXPECT_EQ(body, c.body) << c.path;
  }
  TUrlClient client;
  EXPECT_TRUE(client.Get(base + "/missing", body));
  EXPECT_EQ(client.StatusCode, 404);
  // The checks since the spawn are EXPECTs, which do not return from the test, so nginx is stopped
  // and reaped even after one of them has failed.
  kill(pid, SIGTERM);
  int st;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(up) << mrvtest::ReadFile(dir + "/error.log");
}
