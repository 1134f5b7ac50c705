// bench-deps: mrv_Hestra mrv_HestraCrypto mrv_Base CURL::libcurl
// The blocking HTTPS client against a local nginx (test CA), beside libcurl
// on the same server in the same run: small requests per second over one
// kept connection, and bulk MB/s (a 4 MiB file). Then the SMTP client's
// messages per second to aiosmtpd (plain, one session), beside Python's
// smtplib sending the same message to the same server.
// Needs nginx, python3-aiosmtpd, python3-cryptography and a loopback
// network; run it inside a network namespace of its own:
//   unshare --net -- bash -c 'ip link set lo up && build/default/bench/bench_https'
#include "Hestra/http/Hestra.Http.Tls.h"
#include "Hestra/smtp/Hestra.Smtp.Sync.h"

#include "peer_shell.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// StartServers fills these before any benchmark runs: the benchmarks read the directory and the
// ports, and StopServers kills what is listed in Servers and deletes Dir.
std::string Dir, Src;
std::vector<pid_t> Servers;
uint16_t HttpsPort = 0, SmtpPort = 0;
// 4,194,304 bytes: both the size of the file made for nginx and the body length the bulk
// benchmarks insist on.
constexpr size_t BulkSize = 4u << 20;

// Returns as soon as the fork is done, without waiting for the program to come up; StartServers
// polls the ports for that. If the exec fails, the child leaves through _exit, so it neither runs
// the parent's exit handlers nor flushes its copied stdio buffers.
pid_t Spawn(const std::vector<std::string>& Argv)
{
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> args;
    for (const auto& a : Argv)
      args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the argument list by this null pointer.
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

void StartServers()
{
  // A writable array, as mkdtemp puts the chosen name in place of the X's.
  char tmpl[] = "/tmp/mrv-bench-https-XXXXXX";
  Dir = ::mkdtemp(tmpl);
  Src = MRV_SOURCE_DIR;
  // Has to come before nginx starts, since nginx loads its certificate and key from Dir at
  // startup.
  Shell("bash " + Src + "/tests/Hestra/tls/make_ca.sh " + Dir + " && head -c " + std::to_string(BulkSize) +
        " /dev/urandom > " + Dir + "/bulk.bin");
  // Even offsets leave the odd port above each for SMTP: pid 1234 gives 234 * 2, so 48168 and
  // 48169. The highest pair is 48698 and 48699, within uint16_t.
  HttpsPort = 47700 + static_cast<uint16_t>(::getpid() % 500) * 2;
  SmtpPort = HttpsPort + 1;
  // The temporary stream closes at the end of this statement, so the file is complete before nginx
  // reads it. With daemon and master process off, the pid from Spawn is the serving process
  // itself. The high keepalive_requests keeps nginx from closing the measured connection every so
  // often, which would add handshakes.
  std::ofstream(Dir + "/nginx.conf")
      << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << Dir << "/nginx.pid;\nerror_log " << Dir
      << "/error.log;\nevents { worker_connections 64; }\nhttp {\n access_log off;\n client_body_temp_path " << Dir
      << "/b;\n proxy_temp_path " << Dir << "/p;\n fastcgi_temp_path " << Dir << "/f;\n uwsgi_temp_path " << Dir
      << "/u;\n scgi_temp_path " << Dir
      << "/s;\n keepalive_requests 100000;\n server {\n  listen 127.0.0.1:" << HttpsPort << " ssl;\n  ssl_certificate "
      << Dir << "/rsa.pem;\n  ssl_certificate_key " << Dir << "/rsa.key;\n  root " << Dir
      << ";\n  location = /small { return 200 \"hello\"; }\n }\n}\n";
  Servers.push_back(Spawn({"nginx", "-p", Dir, "-c", Dir + "/nginx.conf", "-e", Dir + "/error.log"}));
  Servers.push_back(Spawn(
      {"/usr/bin/python3", Src + "/tests/Hestra/mail/smtp_peer.py", "plain", std::to_string(SmtpPort), Dir, Dir}));
  // Up to 300 tries 20 ms apart, about 6 s of sleeping per port, and then the run goes on either
  // way.
  for (uint16_t p : {HttpsPort, SmtpPort})
    for (int i = 0; i < 300 && !Connectable(p); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void StopServers()
{
  // Each server is killed and reaped before its directory is removed, so none still writes there.
  for (pid_t p : Servers) {
    ::kill(p, SIGKILL);
    ::waitpid(p, nullptr, 0);
  }
  Shell("rm -rf " + Dir);
}

std::string Url(const std::string& Path)
{
  return "https://localhost:" + std::to_string(HttpsPort) + Path;
}

// One client serves the whole loop, so requests after the first can use the kept connection.
void Ours(benchmark::State& State, const std::string& Path, size_t Expect)
{
  THestraHttpsClient c;
  c.TrustBundle = Dir + "/ca.pem";
  c.KeepAlive = true;
  c.MaxBodySize = 0;
  for (auto _ : State) {
    c.Reset(); // the last response body is not the next request's body
    // The length check also catches an error page, whose body would differ in size from the
    // expected one.
    if (!c.Request("GET", Url(Path)) || c.BodyStream.size() != Expect) {
      const std::string why = c.ErrorMessage + " (status " + std::to_string(c.StatusCode()) + ", " +
                              std::to_string(c.BodyStream.size()) + " bytes)";
      State.SkipWithError(why.c_str());
      break;
    }
  }
  // Counts body bytes alone, without headers or TLS overhead.
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Expect));
  State.counters["requests/s"] =
      benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}

// Adds up the length and drops the data. libcurl aborts the transfer if the callback returns
// anything but the size it was handed.
size_t Sink(char*, size_t Size, size_t Count, void* Total)
{
  *static_cast<size_t*>(Total) += Size * Count;
  return Size * Count;
}

// The easy handle keeps its connection between performs, which matches KeepAlive on the other
// side.
void Curl(benchmark::State& State, const std::string& Path, size_t Expect)
{
  CURL* h = curl_easy_init();
  const std::string url = Url(Path), ca = Dir + "/ca.pem";
  size_t total = 0;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Sink);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &total);
  for (auto _ : State) {
    // Sink only adds, so without this the second small request would end at 10 instead of 5.
    total = 0;
    // An HTTP error status still yields CURLE_OK here; the size comparison is what notices it.
    if (curl_easy_perform(h) != CURLE_OK || total != Expect) {
      State.SkipWithError("libcurl request failed");
      break;
    }
  }
  curl_easy_cleanup(h);
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Expect));
  State.counters["requests/s"] =
      benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}

void BM_Https_Small_Ours(benchmark::State& S)
{
  // 5 is the length of the "hello" that nginx returns for /small.
  Ours(S, "/small", 5);
}
void BM_Https_Small_Curl(benchmark::State& S)
{
  Curl(S, "/small", 5);
}
void BM_Https_Bulk_Ours(benchmark::State& S)
{
  Ours(S, "/bulk.bin", BulkSize);
}
void BM_Https_Bulk_Curl(benchmark::State& S)
{
  Curl(S, "/bulk.bin", BulkSize);
}

THestraMailMessage Message()
{
  THestraMailMessage m;
  m.From.Address = "alerts@x.test";
  m.To.Add("one@x.test");
  m.Subject = "New device";
  m.Body = std::string(20, 'x') + "\n";
  return m;
}

void BM_Smtp_Ours(benchmark::State& State)
{
  THestraSmtpClient c;
  c.Host = "127.0.0.1";
  c.Port = SmtpPort;
  c.HeloName = "bench";
  // Connecting and quitting stay outside the loop, so only Send is timed.
  c.Connect();
  const THestraMailMessage m = Message();
  for (auto _ : State)
    c.Send(&m);
  c.Quit();
  State.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}

// Python's smtplib over one session; its own timing, as a rate.
void BM_Smtp_Smtplib(benchmark::State& State)
{
  // The clock starts after the session is open and stops before quit: 300 messages in 0.15 s would
  // print 2000. The doubled backslashes leave \r\n escapes for Python to interpret.
  const std::string script =
      "import smtplib,time,sys\n"
      "s=smtplib.SMTP('127.0.0.1',int(sys.argv[1]),local_hostname='bench')\n"
      "msg='From: alerts@x.test\\r\\nTo: one@x.test\\r\\nSubject: New device\\r\\n\\r\\n'+'x'*20+'\\r\\n'\n"
      "n=300;t=time.perf_counter()\n"
      "for i in range(n): s.sendmail('alerts@x.test',['one@x.test'],msg)\n"
      "print(n/(time.perf_counter()-t));s.quit()\n";
  std::ofstream(Dir + "/send_smtplib.py") << script;
  double rate = 0;
  for (auto _ : State)
    rate = std::atof(Shell("/usr/bin/python3 " + Dir + "/send_smtplib.py " + std::to_string(SmtpPort)).c_str());
  // Already a rate, so it is stored plain; kIsRate would divide it by the time again, which here
  // includes Python's startup.
  State.counters["messages/s"] = rate;
}

// Wall time, because much of each request is spent in the server process and waiting on the
// socket, which this process's CPU time leaves out.
BENCHMARK(BM_Https_Small_Ours)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Https_Small_Curl)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Https_Bulk_Ours)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Https_Bulk_Curl)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Smtp_Ours)->UseRealTime()->Unit(benchmark::kMicrosecond);
// One iteration is enough, as the script repeats the send 300 times itself.
BENCHMARK(BM_Smtp_Smtplib)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
  // The servers come first because the benchmarks need their ports and files; libcurl's global
  // cleanup waits until the last easy handle is gone.
  StartServers();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  StopServers();
  return 0;
}
