// bench-deps: mrv_Hestra mrv_HestraCrypto mrv_Base CURL::libcurl
// The TLS client against a local openssl s_server, beside openssl's own
// client (s_time) and libcurl with its own TLS library on the same servers,
// in one run: full TLS 1.3 handshakes per second (X25519 and P-256 key
// shares, ECDSA P-256 and RSA-2048 certificates; each one a new connection,
// the handshake, "GET /" of the status page and the close), and bulk
// receive in MB/s (a 32 MiB file over AES-128-GCM and ChaCha20-Poly1305).
// The engine's heap per established connection is printed as a counter.
// Needs openssl, python3-cryptography and a loopback network; run it inside
// a network namespace of its own:
//   unshare --net -- bash -c 'ip link set lo up && build/default/bench/bench_tls'
#include "Hestra/Hestra.Sync.h"
#include "Hestra/Hestra.Tls.h"
#include "Hestra/Hestra.Tls.Verify.Linux.h"

#include "peer_shell.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// One connection with the engine: handshake, one request, the answer.
size_t EngineRequest(uint16_t Port, const std::string& Path, size_t* HeapAfterHandshake = nullptr)
{
  const size_t before = ::mallinfo2().uordblks;
  THestraTcpSocket sock;
  sock.Connect("127.0.0.1", Port);
  // Small handshake records go out at once, as libcurl's do.
  const int one = 1;
  ::setsockopt(sock.Socket(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  THestraTlsClient client("localhost");
  client.TrustBundle = Dir + "/ca.pem";
  TBytes buf(1 << 16);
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
    return client.State != tsFailed;
  };
  client.StartHandshake();
  flush();
  while (!client.HandshakeComplete && client.State == tsHandshaking && pump()) {
  }
  if (!client.HandshakeComplete) {
    std::fprintf(stderr, "handshake failed: %s\n", client.ErrorMessage.c_str());
    std::exit(1);
  }
  if (HeapAfterHandshake)
    *HeapAfterHandshake = ::mallinfo2().uordblks - before;
  const std::string request = "GET " + Path + " HTTP/1.0\r\n\r\n";
  client.WritePlaintext(TByteSpan(reinterpret_cast<const uint8_t*>(request.data()), request.size()));
  flush();
  size_t received = 0;
  TBytes plain(1 << 16);
  while (client.State == tsEstablished && pump())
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

void BM_EngineHandshake(benchmark::State& State)
{
  const auto& c = Configs[static_cast<size_t>(State.range(0))];
  size_t heap = 0;
  for (auto _ : State)
    benchmark::DoNotOptimize(EngineRequest(c.Port, "/", &heap));
  State.SetLabel(c.Label);
  State.counters["handshakes/s"] = benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
  State.counters["heap_bytes"] = static_cast<double>(heap);
}

void BM_CurlHandshake(benchmark::State& State)
{
  const auto& c = Configs[static_cast<size_t>(State.range(0))];
  for (auto _ : State)
    benchmark::DoNotOptimize(CurlRequest(c.Port, "/"));
  State.SetLabel(c.Label);
  State.counters["handshakes/s"] = benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}

void BM_EngineBulk(benchmark::State& State)
{
  const auto& c = Configs[static_cast<size_t>(State.range(0))];
  size_t bytes = 0;
  for (auto _ : State)
    bytes += EngineRequest(c.Port, "/big");
  State.SetLabel(c.Label);
  State.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_CurlBulk(benchmark::State& State)
{
  const auto& c = Configs[static_cast<size_t>(State.range(0))];
  size_t bytes = 0;
  for (auto _ : State)
    bytes += CurlRequest(c.Port, "/big");
  State.SetLabel(c.Label);
  State.SetBytesProcessed(static_cast<int64_t>(bytes));
}

BENCHMARK(BM_EngineHandshake)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_CurlHandshake)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_EngineBulk)->DenseRange(4, 5)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_CurlBulk)->DenseRange(4, 5)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
  curl_global_init(CURL_GLOBAL_DEFAULT);
  StartServers();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // openssl's own client on the same handshake servers.
  for (size_t i = 0; i < 4; ++i) {
    const std::string out = Shell("openssl s_time -connect 127.0.0.1:" + std::to_string(Configs[i].Port) +
                                  " -new -time 2 -CAfile " + Dir + "/ca.pem 2>/dev/null | grep 'connections in'");
    std::printf("openssl s_time %-18s %s", Configs[i].Label, out.empty() ? "(no result)\n" : out.c_str());
  }
  benchmark::Shutdown();
  StopServers();
  curl_global_cleanup();
  return 0;
}
