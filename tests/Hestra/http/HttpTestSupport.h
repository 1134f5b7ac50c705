// nginx with the test certificate authority for the HTTP client tests and
// the benchmark: https and http on two loopback ports.
#pragma once

#include "../TlsTestSupport.h"

#include <sys/stat.h>

#include <memory>
#include <string>

namespace httptest {

// Start writes the web root, the password file and the configuration, then launches the server.
// Https and Http build their URLs from the two ports, which stay 0 until Start has run, so call it
// first and check its result.
struct TNginx {
  uint16_t TlsPort = 0, PlainPort = 0;
  std::string Dir;
  std::unique_ptr<tlstest::TServer> Server;

  // False when nginx or the test CA is missing.
  bool Start()
  {
    if (mrvtest::FindProgram("nginx").empty() || tlstest::CertDir().empty())
      return false;
    Dir = mrvtest::TempDir();
    TlsPort = prototest::FreePort();
    PlainPort = prototest::FreePort();
    while (PlainPort == TlsPort)
      PlainPort = prototest::FreePort();
    const std::string c = tlstest::CertDir() + "/";
    mrvtest::WriteFile(Dir + "/big.bin", std::string(2000, 'b'));
    // 4 << 20 is 4194304 bytes, against the 2000 of big.bin.
    mrvtest::WriteFile(Dir + "/bulk.bin", std::string(4 << 20, 'x'));
    ::mkdir((Dir + "/auth").c_str(), 0755);
    mrvtest::WriteFile(Dir + "/auth/index.txt", "inside");
    // The {PLAIN} scheme lets nginx compare the password as it stands, so no hash has to be made
    // here.
    mrvtest::WriteFile(Dir + "/htpasswd", "mrv:{PLAIN}s3cret\n");
    // With daemon and master_process off, nginx stays one foreground process, the one that Server
    // started. The temporary paths lie under Dir because the built-in ones may not be writable for
    // the user who runs the tests. The redirects form a chain, /r301 to /r302 to /r307 to /small,
    // so following it from the start takes three hops and ends with hello.
    const std::string conf = "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + Dir +
                             "/nginx.pid;\nerror_log " + Dir +
                             "/error.log;\nevents { worker_connections 64; }\n"
                             "http {\n access_log off;\n client_body_temp_path " +
                             Dir +
                             "/body;\n"
                             " proxy_temp_path " +
                             Dir + "/proxy;\n fastcgi_temp_path " + Dir +
                             "/fcgi;\n"
                             " uwsgi_temp_path " +
                             Dir + "/uwsgi;\n scgi_temp_path " + Dir +
                             "/scgi;\n"
                             " keepalive_requests 1000;\n default_type application/octet-stream;\n"
                             " server {\n  listen 127.0.0.1:" +
                             std::to_string(TlsPort) +
                             " ssl;\n"
                             "  listen 127.0.0.1:" +
                             std::to_string(PlainPort) +
                             ";\n"
                             "  ssl_certificate " +
                             c + "rsa.pem;\n  ssl_certificate_key " + c +
                             "rsa.key;\n"
                             "  root " +
                             Dir +
                             ";\n"
                             "  location = /small { return 200 \"hello\"; }\n"
                             "  location = /r301 { return 301 /r302; }\n"
                             "  location = /r302 { return 302 /r307; }\n"
                             "  location = /r307 { return 307 /small; }\n"
                             "  location /auth/ { auth_basic \"test\"; auth_basic_user_file " +
                             Dir +
                             "/htpasswd;"
                             " index index.txt; }\n"
                             " }\n}\n";
    mrvtest::WriteFile(Dir + "/nginx.conf", conf);
    // -e names the error log for the time before the configuration is read; without it nginx would
    // first open its built-in log path.
    Server = std::make_unique<tlstest::TServer>(
        std::vector<std::string>{"nginx", "-p", Dir, "-c", Dir + "/nginx.conf", "-e", Dir + "/error.log"}, TlsPort);
    return Server->WaitReady();
  }
  // Path must begin with a slash, as it is joined directly to the port number.
  std::string Https(const std::string& Path) const { return "https://localhost:" + std::to_string(TlsPort) + Path; }
  std::string Http(const std::string& Path) const { return "http://localhost:" + std::to_string(PlainPort) + Path; }
};

} // namespace httptest
