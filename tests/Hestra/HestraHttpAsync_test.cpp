// The asynchronous HTTP client: settings and URL failures without network,
// address fall-back on loopback, and real exchanges with nginx and a small
// python server that stalls or trickles.
#include "Hestra/http/Hestra.Http.Async.h"
#include "Hestra/sys/Hestra.Sys.Linux.h"

#include "Base/Base.Tick.h"
#include "support/ProtoTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// A program started for a test and stopped when the object goes.
class TPeerProcess {
public:
  explicit TPeerProcess(const std::vector<std::string>& Argv, const std::string& LogFile)
  {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, LogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> args;
    for (const auto& a : Argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    mrvtest::TPeerEnvironment env;
    if (posix_spawn(&Pid, args[0], &fa, nullptr, args.data(), env.Envp()) != 0)
      Pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~TPeerProcess()
  {
    if (Pid <= 0)
      return;
    kill(Pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(Pid, nullptr, WNOHANG) == Pid)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
  }
  bool Running() const { return Pid > 0 && waitpid(Pid, nullptr, WNOHANG) == 0; }

private:
  pid_t Pid = -1;
};

uint16_t FreePort()
{
  TSocketHandle s;
  SysSocketOpen(false, false, s);
  SysBind(s, {HestraFamilyIPv4, "127.0.0.1", 0, 0});
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  TEndpoint ep;
  SockAddrToEndpoint(sa, ep);
  SysCloseSocket(s);
  return ep.Port;
}

bool WaitListening(uint16_t Port, const TPeerProcess& P)
{
  for (int i = 0; i < 250 && P.Running(); ++i) {
    if (prototest::TcpPortAccepts(Port))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

struct TResult {
  bool Success = false;
  int Status = 0;
  std::string Body, Error, Location, TransferEncoding;
};

// Runs the manager's loop the way a probe worker does, until every request
// finished or MaxMs passed.
void RunLoop(THestraAsyncEngine& E, THestraHttpAsync& M, int MaxMs = 15000)
{
  const uint64_t end = GetTickCount64() + static_cast<uint64_t>(MaxMs);
  while (M.PendingCount() > 0 && GetTickCount64() < end) {
    const int wait = M.Service(GetTickCount64());
    if (M.PendingCount() == 0)
      break;
    if (!E.Poll(std::min(wait, 20)))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Issues every URL at once on one engine and collects the outcomes.
std::map<std::string, TResult> FetchAll(THestraHttpAsync& M, THestraAsyncEngine& E,
                                        const std::vector<std::string>& Urls, int MaxMs = 15000)
{
  std::map<std::string, TResult> out;
  auto done = [&out](THestraHttpAsyncRequest& r, bool ok) {
    TResult& t = out[std::to_string(r.Tag)];
    t.Success = ok;
    t.Status = r.StatusCode();
    t.Body = r.BodyText();
    t.Error = r.ErrorText();
    t.Location = r.Response().Headers().GetValue("Location");
    t.TransferEncoding = r.Response().Headers().GetValue("Transfer-Encoding");
  };
  M.OnSuccess = [&](THestraHttpAsyncRequest& r) { done(r, true); };
  M.OnFailure = [&](THestraHttpAsyncRequest& r) { done(r, false); };
  for (size_t i = 0; i < Urls.size(); ++i)
    M.Get(Urls[i])->Tag = static_cast<int>(i);
  RunLoop(E, M, MaxMs);
  std::map<std::string, TResult> byUrl;
  for (size_t i = 0; i < Urls.size(); ++i)
    byUrl[Urls[i]] = out[std::to_string(i)];
  return byUrl;
}

} // namespace

TEST(HestraHttpAsync, RefusedSettingsAndUrlsFailAtTheNextServiceWithoutNetwork)
{
  struct Case {
    const char* url;
    int timeout, connectTimeout;
    const char* error;
  } cases[] = {
      {"https://device.local/", 10000, 5000, "HTTP: https is not supported by this client -- TLS is a later layer"},
      {"http://device.local/", 0, 5000, "HTTP: Timeout must be positive, not 0"},
      {"http://device.local/", 10000, -3, "HTTP: ConnectTimeout must be positive, not -3"},
      {"ftp://device.local/", 10000, 5000, "HTTP: malformed or unsupported URL: ftp://device.local/"},
      {"http://[]/", 10000, 5000, "HTTP: malformed or unsupported URL: http://[]/"},
  };
  for (const auto& c : cases) {
    THestraAsyncEngine e;
    THestraHttpAsync m(&e);
    m.Timeout = c.timeout;
    m.ConnectTimeout = c.connectTimeout;
    int failures = 0;
    std::string error;
    m.OnFailure = [&](THestraHttpAsyncRequest& r) {
      ++failures;
      error = r.ErrorText();
      EXPECT_TRUE(r.BodyText().empty());
    };
    m.OnSuccess = [&](THestraHttpAsyncRequest&) { ADD_FAILURE() << c.url; };
    THestraHttpAsyncRequest* r = m.Get(c.url);
    EXPECT_TRUE(r->Urgent);
    EXPECT_EQ(failures, 0) << "completion comes from Service only";
    EXPECT_EQ(m.Service(GetTickCount64()), 2147483647);
    EXPECT_EQ(failures, 1) << c.url;
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(m.OwnsResolver()) << "no name was resolved";
    EXPECT_EQ(e.HandleCount(), 0);
  }
}

TEST(HestraHttpAsync, LiteralHostConnectsInTheFirstServiceAndNamesTheLastRefusal)
{
  const uint16_t port = FreePort();
  THestraAsyncEngine e;
  THestraHttpAsync m(&e);
  m.Get("http://127.0.0.1:" + std::to_string(port) + "/");
  m.Service(GetTickCount64());
  EXPECT_EQ(e.HandleCount(), 1) << "a literal needs no resolver thread";
  EXPECT_EQ(m.GetResolver().ThreadCount(), 0);

  // Two addresses, both refusing: the failure names the second one.
  THestraAsyncResolver res(1);
  res.ResolveFunction = [](const std::string&, uint16_t Port, bool, TEndpointArray& Eps) {
    Eps = {{HestraFamilyIPv6, "::1", Port, 0}, {HestraFamilyIPv4, "127.0.0.1", Port, 0}};
    return srOk;
  };
  THestraAsyncEngine e2;
  THestraHttpAsync m2(&e2);
  m2.Resolver = &res;
  const auto r = FetchAll(m2, e2, {"http://twohomes:" + std::to_string(port) + "/"});
  const TResult& t = r.begin()->second;
  EXPECT_FALSE(t.Success);
  EXPECT_EQ(t.Error, "HTTP: cannot connect to 127.0.0.1:" + std::to_string(port) + " [" + std::to_string(ECONNREFUSED) +
                         "]: " + SysErrorText(ECONNREFUSED));
}

TEST(HestraHttpAsync, SilentAddressTimesOutAndTheFirstSuchTextIsKept)
{
  // A listener whose accept queue is full leaves further connects pending.
  TSocketHandle l;
  ASSERT_EQ(SysSocketOpen(false, false, l), srOk);
  ASSERT_EQ(SysBind(l, {HestraFamilyIPv4, "127.0.0.1", 0, 0}), srOk);
  ASSERT_EQ(::listen(l, 0), 0);
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len);
  TEndpoint ep;
  SockAddrToEndpoint(sa, ep);
  TSocketHandle filler;
  SysSocketOpen(false, false, filler);
  ASSERT_EQ(SysConnect(filler, ep), srOk);

  THestraAsyncResolver res(1);
  res.ResolveFunction = [](const std::string& Host, uint16_t Port, bool, TEndpointArray& Eps) {
    Eps = {{HestraFamilyIPv4, "127.0.0.1", Port, 0}};
    if (Host == "then-refused")
      Eps.push_back({HestraFamilyIPv6, "::1", Port, 0});
    return srOk;
  };
  THestraAsyncEngine e;
  THestraHttpAsync m(&e);
  m.Resolver = &res;
  m.ConnectTimeout = 300;
  const std::string port = std::to_string(ep.Port);
  const auto r = FetchAll(m, e, {"http://silent:" + port + "/", "http://then-refused:" + port + "/"});
  EXPECT_EQ(r.at("http://silent:" + port + "/").Error, "HTTP: no answer from 127.0.0.1:" + port);
  EXPECT_EQ(r.at("http://then-refused:" + port + "/").Error, "HTTP: no answer from 127.0.0.1:" + port);
  SysCloseSocket(filler);
  SysCloseSocket(l);
}

TEST(HestraHttpAsync, ResolutionFailureAndTimeout)
{
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  THestraAsyncResolver res(2);
  res.ResolveFunction = [&](const std::string& Host, uint16_t, bool, TEndpointArray&) {
    if (Host == "slow") {
      std::unique_lock<std::mutex> l(mu);
      cv.wait_for(l, std::chrono::seconds(10), [&] { return open; });
    }
    return srOther;
  };
  {
    THestraAsyncEngine e;
    THestraHttpAsync m(&e);
    m.Resolver = &res;
    m.Timeout = 300;
    const auto r = FetchAll(m, e, {"http://nowhere/", "http://slow/"});
    EXPECT_EQ(r.at("http://nowhere/").Error, "HTTP: cannot resolve \"nowhere\"");
    EXPECT_EQ(r.at("http://slow/").Error, "HTTP: resolving \"slow\" timed out");
    EXPECT_EQ(res.HandleCount(), 1) << "the worker still holds the released handle";
  }
  {
    std::lock_guard<std::mutex> l(mu);
    open = true;
  }
  cv.notify_all();
  for (int i = 0; i < 500 && res.HandleCount() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(res.HandleCount(), 0) << "and frees it when getaddrinfo returns";
}

TEST(HestraHttpAsync, ServicingFromACompletionCallbackRaises)
{
  THestraAsyncEngine e;
  THestraHttpAsync m(&e);
  std::string message;
  m.OnFailure = [&](THestraHttpAsyncRequest&) {
    try {
      m.Service(0);
    } catch (const EHestraException& ex) {
      message = ex.what();
    }
  };
  m.Get("https://x/");
  m.Service(1);
  EXPECT_EQ(message, "HTTP: Service is already running: a handler must not pump its own manager");
}

// ---------------------------------------------------------------- real peers

namespace {

struct TNginx {
  std::string Dir;
  uint16_t Port = 0;
  std::unique_ptr<TPeerProcess> Proc;

  bool Start()
  {
    const std::string nginx = mrvtest::FindProgram("nginx");
    if (nginx.empty())
      return false;
    Dir = mrvtest::TempDir();
    Port = FreePort();
    namespace fs = std::filesystem;
    fs::create_directories(Dir + "/www/secret");
    fs::create_directories(Dir + "/www/ssi");
    fs::create_directories(Dir + "/tmp");
    const std::string page = "<html><head><title>Living Room Camera</title></head><body>hello</body></html>\n";
    mrvtest::WriteFile(Dir + "/www/index.html", page);
    mrvtest::WriteFile(Dir + "/www/secret/index.html", "<title>Admin</title>\n");
    mrvtest::WriteFile(Dir + "/www/big.html", std::string(300000, 'b'));
    mrvtest::WriteFile(Dir + "/www/ssi/page.html", "<title>Printer</title><!--# echo var=\"x\" default=\"ssi\" -->\n");
    mrvtest::WriteFile(Dir + "/www/ssi/big.html", std::string(300000, 'c') + "<!--# echo var=\"x\" default=\"!\" -->");
    mrvtest::WriteFile(Dir + "/htpasswd", "admin:{PLAIN}s3cret\n");
    const std::string conf = "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + Dir +
                             "/nginx.pid;\nerror_log " + Dir +
                             "/error.log warn;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
                             "  types { text/html html; }\n  default_type text/plain;\n"
                             "  client_body_temp_path " +
                             Dir + "/tmp/body;\n  proxy_temp_path " + Dir +
                             "/tmp/proxy;\n"
                             "  fastcgi_temp_path " +
                             Dir + "/tmp/fcgi;\n  uwsgi_temp_path " + Dir +
                             "/tmp/uwsgi;\n"
                             "  scgi_temp_path " +
                             Dir +
                             "/tmp/scgi;\n"
                             "  server {\n    listen 127.0.0.1:" +
                             std::to_string(Port) + ";\n    root " + Dir +
                             "/www;\n"
                             "    location = /moved { return 301 /index.html; }\n"
                             "    location /secret/ { auth_basic \"device\"; auth_basic_user_file " +
                             Dir +
                             "/htpasswd; }\n"
                             "    location /ssi/ { ssi on; }\n  }\n}\n";
    mrvtest::WriteFile(Dir + "/nginx.conf", conf);
    Proc = std::make_unique<TPeerProcess>(
        std::vector<std::string>{nginx, "-p", Dir, "-c", Dir + "/nginx.conf", "-e", Dir + "/error.log"},
        Dir + "/stdout.log");
    return WaitListening(Port, *Proc);
  }
  std::string Url(const std::string& Path) const { return "http://127.0.0.1:" + std::to_string(Port) + Path; }
};

} // namespace

TEST(PeerHestraHttpAsync, NginxPagesRedirectsAuthLimitsAndChunking)
{
  TNginx n;
  MRV_REQUIRE(n.Start(), "nginx (package nginx) started on a loopback port");
  THestraAsyncEngine e;
  THestraHttpAsync m(&e);
  m.ConnectTimeout = 1000;
  m.MaxBodySize = 262144;
  const std::string byName = "http://localhost:" + std::to_string(n.Port) + "/";
  const auto r = FetchAll(m, e,
                          {n.Url("/"), byName, n.Url("/moved"), n.Url("/secret/"),
                           "http://admin:s3cret@127.0.0.1:" + std::to_string(n.Port) + "/secret/",
                           "http://admin:wrong@127.0.0.1:" + std::to_string(n.Port) + "/secret/", n.Url("/big.html"),
                           n.Url("/ssi/page.html"), n.Url("/ssi/big.html"), n.Url("/missing")});
  auto at = [&](const std::string& u) { return r.at(u); };
  EXPECT_TRUE(at(n.Url("/")).Success) << at(n.Url("/")).Error;
  EXPECT_EQ(at(n.Url("/")).Status, 200);
  EXPECT_NE(at(n.Url("/")).Body.find("<title>Living Room Camera</title>"), std::string::npos);
  EXPECT_EQ(at(byName).Status, 200) << "by name through the resolver thread: " << at(byName).Error;
  EXPECT_EQ(at(n.Url("/moved")).Status, 301) << "redirects are reported, not followed";
  EXPECT_EQ(at(n.Url("/moved")).Location, n.Url("/index.html"));
  EXPECT_EQ(at(n.Url("/secret/")).Status, 401);
  const std::string good = "http://admin:s3cret@127.0.0.1:" + std::to_string(n.Port) + "/secret/";
  EXPECT_EQ(at(good).Status, 200);
  EXPECT_EQ(at(good).Body, "<title>Admin</title>\n");
  EXPECT_EQ(at("http://admin:wrong@127.0.0.1:" + std::to_string(n.Port) + "/secret/").Status, 401);
  EXPECT_FALSE(at(n.Url("/big.html")).Success);
  EXPECT_EQ(at(n.Url("/big.html")).Error, "HTTP: Content-Length exceeds 262144 bytes");
  EXPECT_EQ(at(n.Url("/ssi/page.html")).TransferEncoding, "chunked");
  EXPECT_EQ(at(n.Url("/ssi/page.html")).Body, "<title>Printer</title>ssi\n");
  EXPECT_FALSE(at(n.Url("/ssi/big.html")).Success);
  EXPECT_EQ(at(n.Url("/ssi/big.html")).Error, "HTTP: body exceeds 262144 bytes");
  EXPECT_TRUE(at(n.Url("/missing")).Success);
  EXPECT_EQ(at(n.Url("/missing")).Status, 404);
  e.Poll(0); // handles let go of in the last Service are freed by the next Poll
  EXPECT_EQ(e.HandleCount(), 0);

  // A request with a body announces its length; nginx refuses POST to a
  // static page with 405, which is still a complete response.
  std::string postError;
  int postStatus = 0;
  m.OnSuccess = [&](THestraHttpAsyncRequest& q) { postStatus = q.StatusCode(); };
  m.OnFailure = [&](THestraHttpAsyncRequest& q) { postError = q.ErrorText(); };
  m.Request("POST", n.Url("/index.html"), StringToBytes("{\"a\":1}"), "application/json");
  RunLoop(e, m);
  EXPECT_EQ(postStatus, 405) << postError;

  // The manager's credentials are used when the URL has none.
  m.User = "admin";
  m.Password = "s3cret";
  EXPECT_EQ(FetchAll(m, e, {n.Url("/secret/")}).at(n.Url("/secret/")).Status, 200);

  // An address that refuses is passed over for the next one.
  THestraAsyncResolver res(1);
  res.ResolveFunction = [](const std::string&, uint16_t Port, bool, TEndpointArray& Eps) {
    Eps = {{HestraFamilyIPv6, "::1", Port, 0}, {HestraFamilyIPv4, "127.0.0.1", Port, 0}};
    return srOk;
  };
  THestraHttpAsync m2(&e);
  m2.Resolver = &res;
  const std::string two = "http://twohomes:" + std::to_string(n.Port) + "/";
  const TResult t = FetchAll(m2, e, {two}).at(two);
  EXPECT_EQ(t.Status, 200) << t.Error;
}

namespace {

const char* const TrickleServer = R"PY(
import os, socket, sys, threading, time
portfile = sys.argv[1]
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
s.listen(16)
with open(portfile + ".tmp", "w") as f:
    f.write(str(s.getsockname()[1]))
os.rename(portfile + ".tmp", portfile)
s.settimeout(60)

def serve(c):
    c.settimeout(20)
    data = b""
    while b"\r\n\r\n" not in data:
        d = c.recv(4096)
        if not d:
            return
        data += d
    path = data.split(b" ")[1]
    if path == b"/stall":
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n")
        time.sleep(20)
    elif path == b"/trickle":
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n")
        for ch in b"abcdef":
            time.sleep(0.2)
            c.sendall(bytes([ch]))
    elif path == b"/close":
        c.sendall(b"HTTP/1.0 200 OK\r\nServer: trickle\r\n\r\nuntil the end")
    c.close()

while True:
    try:
        c, _ = s.accept()
    except socket.timeout:
        break
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

} // namespace

TEST(PeerHestraHttpAsync, StalledAndTricklingServers)
{
  const std::string dir = mrvtest::TempDir();
  mrvtest::WriteFile(dir + "/trickle.py", TrickleServer);
  TPeerProcess py({mrvtest::Python(), dir + "/trickle.py", dir + "/port"}, dir + "/log");
  std::string portText;
  for (int i = 0; i < 250 && portText.empty() && py.Running(); ++i) {
    if (std::filesystem::exists(dir + "/port"))
      portText = mrvtest::ReadFile(dir + "/port");
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  MRV_REQUIRE(!portText.empty(), "python3 to run the trickle server");
  const std::string base = "http://127.0.0.1:" + portText;

  struct Case {
    const char* path;
    int timeout, total;
    bool ok;
    const char* body;
    const char* error;
  } cases[] = {
      // No progress within Timeout after the headers.
      {"/stall", 500, 0, false, "", "HTTP: the exchange timed out"},
      // A byte every 200 ms keeps Timeout from firing; the whole exchange
      // completes without a total limit and fails with one.
      {"/trickle", 1000, 0, true, "abcdef", ""},
      {"/trickle", 1000, 600, false, "", "HTTP: the exchange timed out"},
      // Without a length the body ends when the server closes.
      {"/close", 1000, 0, true, "until the end", ""},
  };
  for (const auto& c : cases) {
    THestraAsyncEngine e;
    THestraHttpAsync m(&e);
    m.Timeout = c.timeout;
    m.TotalTimeout = c.total;
    const std::string url = base + c.path;
    const TResult t = FetchAll(m, e, {url}).at(url);
    EXPECT_EQ(t.Success, c.ok) << c.path << " " << c.total << " " << t.Error;
    EXPECT_EQ(t.Body, c.body) << c.path;
    EXPECT_EQ(t.Error, c.error) << c.path << " " << c.total;
  }
}
