// bench-deps: mrv_Hestra mrv_HestraCrypto mrv_Base CURL::libcurl
// The TLS client against a local openssl s_server, beside openssl's own
// client (s_time) and libcurl with its own TLS library on the same servers,
// doing the same work: full TLS 1.3 handshakes (X25519 and P-256 key shares,
// ECDSA P-256 and RSA-2048 certificates; each one a new connection with the
// server's chain checked against the test CA, "GET /" of the status page,
// the whole answer read, and the close), and bulk receive of a 32 MiB file
// over AES-128-GCM and ChaCha20-Poly1305.
//
// Each side's rate is printed twice, apart: per wall-clock second (the
// server's work and the loopback included) and per processor second of the
// client alone (user and system time; s_time's own figure counts user time
// only, so the user rate is printed too). The wall time of s_time includes
// its process start, a few milliseconds of each round. Rounds interleave
// the three sides, each running for about a second in turn, and the table
// gives the medians with our ratio to each peer (above 1: we are faster).
// The engine's heap per established connection counts its socket and TLS
// client, not the benchmark's own read buffers.
//
// Needs openssl, python3-cryptography and a loopback network; run it inside
// a network namespace of its own:
//   unshare --net -- bash -c 'ip link set lo up && build/default/bench/bench_tls [rounds]'
#include "Hestra/sys/Hestra.Sync.h"
#include "Hestra/tls/Hestra.Tls.Verify.Linux.h"
#include "Hestra/tls/Hestra.Tls.h"

#include "interleaved.h"
#include "peer_shell.h"

#include <curl/curl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Dir;
std::vector<pid_t> Servers;

struct TServerConfig {
  const char* Label;
  const char* Cert;
  const char* Groups;
  const char* Suites;
  bool Files;
  uint16_t Port;
};
std::vector<TServerConfig> Configs = {
    {"x25519/ECDSA", "ec256", "X25519", "TLS_AES_128_GCM_SHA256", false, 0},
    {"P-256/ECDSA", "ec256", "P-256", "TLS_AES_128_GCM_SHA256", false, 0},
    {"x25519/RSA-2048", "rsa", "X25519", "TLS_AES_128_GCM_SHA256", false, 0},
    {"P-256/RSA-2048", "rsa", "P-256", "TLS_AES_128_GCM_SHA256", false, 0},
    {"AES-128-GCM", "ec256", "X25519", "TLS_AES_128_GCM_SHA256", true, 0},
    {"ChaCha20-Poly1305", "ec256", "X25519", "TLS_CHACHA20_POLY1305_SHA256", true, 0},
};
constexpr size_t BulkSize = 32u << 20;

void StartServers()
{
  char tmpl[] = "/tmp/mrv-bench-tls-XXXXXX";
  Dir = ::mkdtemp(tmpl);
  // The scripts of the TLS tests, from the source tree above the build tree.
  char exe[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string src = std::string(exe, n > 0 ? static_cast<size_t>(n) : 0);
  src = src.substr(0, src.rfind('/')) + "/../../../tests/Hestra/tls/";
  Shell("bash " + src + "make_ca.sh " + Dir + " && head -c " + std::to_string(BulkSize) + " /dev/urandom > " + Dir +
        "/big");
  uint16_t port = 47100 + static_cast<uint16_t>(::getpid() % 500) * 10;
  for (auto& c : Configs) {
    c.Port = port++;
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(Dir.c_str()) != 0)
        ::_exit(127);
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      const std::string cert = Dir + "/" + c.Cert;
      ::execlp("openssl", "openssl", "s_server", "-accept", std::to_string(c.Port).c_str(), "-cert",
               (cert + ".pem").c_str(), "-key", (cert + ".key").c_str(), "-tls1_3", "-groups", c.Groups,
               "-ciphersuites", c.Suites, "-num_tickets", "0", c.Files ? "-WWW" : "-www", "-quiet", nullptr);
      ::_exit(127);
    }
    Servers.push_back(pid);
  }
  for (auto& c : Configs)
    for (int i = 0; i < 200 && !Connectable(c.Port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void StopServers()
{
  for (pid_t p : Servers) {
    ::kill(p, SIGKILL);
    ::waitpid(p, nullptr, 0);
  }
  Shell("rm -rf " + Dir);
}

// The benchmark's own read buffers, made once: they belong to no connection.
TBytes& WireBuffer()
{
  static TBytes buf(1 << 16);
  return buf;
}

TBytes& PlainBuffer()
{
  static TBytes buf(1 << 16);
  return buf;
}

// One connection with the engine: handshake, one request, the answer.
size_t EngineRequest(uint16_t Port, const std::string& Path, size_t* HeapAfterHandshake = nullptr)
{
  TBytes& buf = WireBuffer();
  TBytes& plain = PlainBuffer();
  const size_t before = ::mallinfo2().uordblks;
  THestraTcpSocket sock;
  sock.Connect("127.0.0.1", Port);
  // Small handshake records go out at once, as libcurl's do.
  const int one = 1;
  ::setsockopt(sock.Socket(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  THestraTlsClient client("localhost");
  client.TrustBundle = Dir + "/ca.pem";
  auto flush = [&] {
    while (client.PendingOutput() > 0) {
      const int32_t n = client.ReadOutput(buf, 0, static_cast<int32_t>(buf.size()));
      sock.Send(buf.data(), n);
    }
  };
  auto pump = [&] {
    const int64_t n = sock.Receive(buf.data(), static_cast<int64_t>(buf.size()));
    if (n <= 0)
      return false;
    client.FeedInput(buf, 0, static_cast<int32_t>(n));
    flush();
    return client.State() != tsFailed;
  };
  client.StartHandshake();
  flush();
  while (!client.HandshakeComplete() && client.State() == tsHandshaking && pump()) {
  }
  if (!client.HandshakeComplete()) {
    std::fprintf(stderr, "handshake failed: %s\n", client.ErrorMessage().c_str());
    std::exit(1);
  }
  if (HeapAfterHandshake)
    *HeapAfterHandshake = ::mallinfo2().uordblks - before;
  const std::string request = "GET " + Path + " HTTP/1.0\r\n\r\n";
  client.WritePlaintext(TByteSpan(reinterpret_cast<const uint8_t*>(request.data()), request.size()));
  flush();
  size_t received = 0;
  while (client.State() == tsEstablished && pump())
    while (client.PlaintextAvailable() > 0)
      received += static_cast<size_t>(client.ReadPlaintext(plain, 0, static_cast<int32_t>(plain.size())));
  while (client.PlaintextAvailable() > 0)
    received += static_cast<size_t>(client.ReadPlaintext(plain, 0, static_cast<int32_t>(plain.size())));
  return received;
}

size_t Discard(char*, size_t Size, size_t Count, void* Total)
{
  *static_cast<size_t*>(Total) += Size * Count;
  return Size * Count;
}

size_t CurlRequest(uint16_t Port, const std::string& Path)
{
  CURL* curl = curl_easy_init();
  size_t total = 0;
  const std::string url = "https://localhost:" + std::to_string(Port) + Path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, (Dir + "/ca.pem").c_str());
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_3);
  curl_easy_setopt(curl, CURLOPT_HTTP09_ALLOWED, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &total);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK && rc != CURLE_RECV_ERROR && rc != CURLE_PARTIAL_FILE) {
    std::fprintf(stderr, "curl: %s\n", curl_easy_strerror(rc));
    std::exit(1);
  }
  return total;
}

// What one side did in one round.
struct TRun {
  double Connections = 0;
  double Bytes = 0;
  double Wall = 0; // seconds
  double User = 0, System = 0;
};

double Seconds(const timeval& t)
{
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Requests in a loop for about Millis milliseconds of wall-clock time (at
// least one), with this process's processor time.
TRun InProcess(const std::function<size_t()>& Request, double Millis)
{
  using TClock = std::chrono::steady_clock;
  rusage r0{}, r1{};
  ::getrusage(RUSAGE_SELF, &r0);
  TRun run;
  const auto start = TClock::now();
  const auto until = start + std::chrono::duration<double, std::milli>(Millis);
  TClock::time_point now;
  do {
    run.Bytes += static_cast<double>(Request());
    run.Connections += 1;
    now = TClock::now();
  } while (now < until);
  ::getrusage(RUSAGE_SELF, &r1);
  run.Wall = std::chrono::duration<double>(now - start).count();
  run.User = Seconds(r1.ru_utime) - Seconds(r0.ru_utime);
  run.System = Seconds(r1.ru_stime) - Seconds(r0.ru_stime);
  return run;
}

// openssl s_time for Seconds seconds: new sessions, the chain verified, the
// page fetched and read; its connections and bytes from its own report,
// its wall-clock and processor time measured around the process.
TRun STime(uint16_t Port, const std::string& Path, int Secs)
{
  using TClock = std::chrono::steady_clock;
  rusage r0{}, r1{};
  ::getrusage(RUSAGE_CHILDREN, &r0);
  const auto start = TClock::now();
  const std::string out =
      Shell("exec openssl s_time -connect 127.0.0.1:" + std::to_string(Port) + " -new -time " + std::to_string(Secs) +
            " -www " + Path + " -verify 2 -CAfile " + Dir + "/ca.pem 2>/dev/null");
  const auto end = TClock::now();
  ::getrusage(RUSAGE_CHILDREN, &r1);
  TRun run;
  // "N connections in T s; R connections/user sec, bytes read B"
  const size_t at = out.find(" connections in ");
  const size_t bytes = out.find("bytes read ");
  if (at == std::string::npos || bytes == std::string::npos) {
    std::fprintf(stderr, "openssl s_time gave no result on port %u\n", Port);
    std::exit(1);
  }
  size_t lineStart = out.rfind('\n', at);
  lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
  run.Connections = std::atof(out.c_str() + lineStart);
  run.Bytes = std::atof(out.c_str() + bytes + 11);
  run.Wall = std::chrono::duration<double>(end - start).count();
  run.User = Seconds(r1.ru_utime) - Seconds(r0.ru_utime);
  run.System = Seconds(r1.ru_stime) - Seconds(r0.ru_stime);
  return run;
}

struct TSide {
  std::string Name;
  std::function<TRun(const TServerConfig&, bool Bulk)> Run;
  std::vector<TRun> Runs;
};

} // namespace

int main(int argc, char** argv)
{
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  if (rounds < 1) {
    std::fprintf(stderr, "rounds must be at least 1\n");
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  StartServers();
  const std::string big = "/big";
  std::vector<TSide> sides = {
      {"mirevane",
       [&](const TServerConfig& c, bool bulk) {
         return InProcess([&] { return EngineRequest(c.Port, bulk ? big : "/"); }, 1000);
       },
       {}},
      {"openssl s_time", [&](const TServerConfig& c, bool bulk) { return STime(c.Port, bulk ? big : "/", 1); }, {}},
      {"libcurl",
       [&](const TServerConfig& c, bool bulk) {
         return InProcess([&] { return CurlRequest(c.Port, bulk ? big : "/"); }, 1000);
       },
       {}},
  };
  std::printf("%-18s %-15s %9s %9s %9s %10s %8s %8s\n", "work", "side", "wall", "cpu", "user", "bytes", "ours to",
              "ours to");
  std::printf("%-18s %-15s %9s %9s %9s %10s %8s %8s\n", "", "", "per s", "per s", "per s", "per conn", "it wall",
              "it cpu");
  for (const TServerConfig& c : Configs) {
    const bool bulk = c.Files;
    for (TSide& side : sides) {
      side.Runs.clear();
      side.Run(c, bulk); // warm up: the server's caches, the page in memory
    }
    for (int r = 0; r < rounds; ++r)
      for (TSide& side : sides)
        side.Runs.push_back(side.Run(c, bulk));
    // Connections per second for handshakes, MB per second for bulk.
    auto rates = [&](const TSide& side, int kind) {
      std::vector<double> v;
      for (const TRun& run : side.Runs) {
        const double work = bulk ? run.Bytes / 1e6 : run.Connections;
        const double time = kind == 0 ? run.Wall : kind == 1 ? run.User + run.System : run.User;
        v.push_back(time > 0 ? work / time : 0);
      }
      return mrvbench::Median(v);
    };
    const double oursWall = rates(sides[0], 0), oursCpu = rates(sides[0], 1);
    for (const TSide& side : sides) {
      double bytes = 0, conns = 0;
      for (const TRun& run : side.Runs) {
        bytes += run.Bytes;
        conns += run.Connections;
      }
      const double wall = rates(side, 0), cpu = rates(side, 1), user = rates(side, 2);
      std::printf("%-18s %-15s %9.1f %9.1f %9.1f %10.0f %8.2f %8.2f\n", c.Label, side.Name.c_str(), wall, cpu, user,
                  conns > 0 ? bytes / conns : 0, wall > 0 ? oursWall / wall : 0, cpu > 0 ? oursCpu / cpu : 0);
    }
  }
  std::printf("(handshakes: connections per second; bulk: MB per second)\n");
  for (size_t i = 0; i < 4; ++i) {
    size_t heap = 0;
    EngineRequest(Configs[i].Port, "/", &heap);
    std::printf("engine heap per established connection, %-16s %zu bytes\n", Configs[i].Label, heap);
  }
  StopServers();
  curl_global_cleanup();
  return 0;
}
