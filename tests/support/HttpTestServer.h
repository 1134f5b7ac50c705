// A scripted HTTP(S) server on a free loopback port for the URL client and
// update check tests (Debian's python3). It serves files of a folder and a
// few fixed routes:
//   /status/<code>  that status, body "status <code>" (none for 204 and 304)
//   /redirect       301 to /files/ok.txt
//   /loop           302 to itself
//   /short          Content-Length 100 with 10 bytes, then the connection ends
//   /big            2 MiB of "x"
//   /echo           the method, the Content-Type, the cache headers and the body
//   /files/<name>   the file <name> of the folder (404 when missing)
//   /slow/<name>    the same file after a second
//   /drip           Content-Length 100000, then one byte every 0.3 s
// Every request line is appended to <folder>/requests.log.
#pragma once

#include "support/TestSupport.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mrvtest {

inline const char* HttpServerScript()
{
  return R"PY(
import http.server, os, socketserver, ssl, sys, time
root = sys.argv[1]
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a): pass
    def send(self, code, body=b'', headers=()):
        self.send_response(code)
        for k, v in headers: self.send_header(k, v)
        if code not in (204, 304): self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if code not in (204, 304) and self.command != 'HEAD': self.wfile.write(body)
    def handle_any(self):
        with open(os.path.join(root, 'requests.log'), 'a') as f: f.write(self.command + ' ' + self.path + '\n')
        n = int(self.headers.get('Content-Length') or 0)
        data = self.rfile.read(n) if n else b''
        p = self.path.split('?')[0]
        if p.startswith('/status/'):
            code = int(p[8:]); self.send(code, b'status %d' % code)
        elif p == '/redirect': self.send(301, b'moved', [('Location', '/files/ok.txt')])
        elif p == '/loop': self.send(302, b'', [('Location', '/loop')])
        elif p == '/short':
            self.send_response(200); self.send_header('Content-Length', '100'); self.end_headers()
            self.wfile.write(b'0123456789'); self.wfile.flush(); self.close_connection = True
        elif p == '/big': self.send(200, b'x' * (2 << 20))
        elif p == '/echo':
            out = '%s|%s|%s|%s|' % (self.command, self.headers.get('Content-Type'), self.headers.get('Cache-Control'), self.headers.get('Pragma'))
            self.send(200, out.encode() + data)
        elif p == '/drip':
            self.send_response(200); self.send_header('Content-Length', '100000'); self.end_headers()
            for _ in range(100000):
                self.wfile.write(b'x'); self.wfile.flush(); time.sleep(0.3)
        elif p.startswith('/slow/'):
            time.sleep(1); p = '/files/' + p[6:]
            with open(os.path.join(root, p[7:]), 'rb') as f: self.send(200, f.read())
        elif p.startswith('/files/') and '/' not in p[7:] and os.path.isfile(os.path.join(root, p[7:])):
            with open(os.path.join(root, p[7:]), 'rb') as f: self.send(200, f.read())
        else: self.send(404, b'not found')
    do_GET = do_POST = do_HEAD = do_PUT = handle_any
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    def handle_error(self, request, client_address): pass
s = S(('127.0.0.1', 0), H)
if len(sys.argv) > 3:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); ctx.load_cert_chain(sys.argv[2], sys.argv[3])
    s.socket = ctx.wrap_socket(s.socket, server_side=True)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";
}

class THttpTestServer {
public:
  explicit THttpTestServer(const std::string& folder, const std::string& certFile = "", const std::string& keyFile = "")
      : Folder(folder)
  {
    int out[2];
    if (pipe(out) != 0)
      return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> args{Python(), "-c", HttpServerScript(), folder};
    if (!certFile.empty()) {
      args.push_back(certFile);
      args.push_back(keyFile);
    }
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    mrvtest::TPeerEnvironment env;
    if (posix_spawn(&Pid, argv[0], &fa, nullptr, argv.data(), env.Envp()) != 0)
      Pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (Pid > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0)
        continue;
      char c[64];
      const ssize_t n = read(out[0], c, sizeof c);
      if (n <= 0)
        break;
      line.append(c, static_cast<size_t>(n));
    }
    close(out[0]);
    if (line.find('\n') != std::string::npos)
      Port = std::stoi(line);
  }
  ~THttpTestServer()
  {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      int st;
      waitpid(Pid, &st, 0);
    }
  }
  THttpTestServer(const THttpTestServer&) = delete;
  THttpTestServer& operator=(const THttpTestServer&) = delete;

  bool Started() const { return Port > 0; }
  std::string Url(const std::string& path, bool tls = false) const
  {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port) + path;
  }
  std::string Requests() const { return ReadFile(Folder + "/requests.log"); }

  int Port = 0;

private:
  std::string Folder;
  pid_t Pid = -1;
};

// A test certificate authority and a server certificate for 127.0.0.1 and
// localhost, made with the openssl program in folder: ca.pem, server.pem,
// server.key. False when openssl is missing or fails.
inline bool MakeTestCertificates(const std::string& folder)
{
  const std::string openssl = FindProgram("openssl");
  if (openssl.empty())
    return false;
  WriteFile(folder + "/ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  const std::vector<std::vector<std::string>> steps = {
      {openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       folder + "/ca.key", "-out", folder + "/ca.pem", "-days", "2", "-subj", "/CN=Mirevane Test CA"},
      {openssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       folder + "/server.key", "-out", folder + "/server.csr", "-subj", "/CN=127.0.0.1"},
      {openssl, "x509", "-req", "-in", folder + "/server.csr", "-CA", folder + "/ca.pem", "-CAkey", folder + "/ca.key",
       "-CAcreateserial", "-out", folder + "/server.pem", "-days", "2", "-extfile", folder + "/ext.cnf"}};
  for (const auto& s : steps) {
    std::string out;
    if (Run(s, &out) != 0)
      return false;
  }
  return true;
}

} // namespace mrvtest
