// Helpers of the TLS tests: the test certificate authority, servers on
// loopback, and a driver that runs the sans-I/O client over a socket.
#pragma once

#include "Hestra/sys/Hestra.Sync.h"
#include "Hestra/tls/Hestra.Tls.h"
#include "support/ProtoTestSupport.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tlstest {

// A folder with the test CA and its server certificates (made once).
inline const std::string& CertDir()
{
  static std::string dir = [] {
    std::string d = mrvtest::TempDir();
    const std::string src = mrvtest::SourceDir() + "/tests/Hestra/tls/";
    if (mrvtest::Run({"bash", src + "make_ca.sh", d}) != 0)
      return std::string();
    if (mrvtest::Run({mrvtest::Python(), src + "chain_variants.py", d}) != 0)
      return std::string();
    return d;
  }();
  return dir;
}

inline TBytes PemToDer(const std::string& PemFile, int Index = 0)
{
  std::string out;
  const std::string pem = mrvtest::ReadFile(PemFile);
  size_t at = 0;
  for (int i = 0; i <= Index; ++i) {
    at = pem.find("-----BEGIN CERTIFICATE-----", at);
    if (at == std::string::npos)
      return {};
    if (i < Index)
      at += 10;
  }
  const size_t end = pem.find("-----END CERTIFICATE-----", at);
  const std::string one = pem.substr(at, end + 25 - at) + "\n";
  const std::string tmp = mrvtest::TempDir() + "/one.pem";
  mrvtest::WriteFile(tmp, one);
  mrvtest::Run({"openssl", "x509", "-in", tmp, "-outform", "DER", "-out", tmp + ".der"});
  const std::string der = mrvtest::ReadFile(tmp + ".der");
  return TBytes(der.begin(), der.end());
}

// A server process with a pipe to its standard input; output to a log.
class TServer {
public:
  TServer(const std::vector<std::string>& Argv, uint16_t Port) : Port(Port)
  {
    Log = mrvtest::TempDir() + "/server.log";
    int in[2];
    if (::pipe(in) != 0)
      return;
    mrvtest::TPeerEnvironment env;
    std::vector<char*> args;
    for (const auto& a : Argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Pid = ::fork();
    if (Pid == 0) {
      ::dup2(in[0], 0);
      ::close(in[1]);
      const int fd = ::open(Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execvpe(args[0], args.data(), env.Envp());
      ::_exit(127);
    }
    ::close(in[0]);
    Input = in[1];
  }
  ~TServer()
  {
    if (Input >= 0)
      ::close(Input);
    if (Pid > 0) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, nullptr, 0);
    }
  }
  // Waits until the port accepts connections; false at once if the server
  // has exited.
  bool WaitReady()
  {
    for (int i = 0; i < 300; ++i) {
      if (Pid > 0 && ::waitpid(Pid, nullptr, WNOHANG) == Pid) {
        Pid = -1;
        return false;
      }
      if (prototest::TcpPortAccepts(Port))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void Type(const std::string& Text)
  {
    if (::write(Input, Text.data(), Text.size()) < 0)
      return;
  }
  std::string Output() const { return mrvtest::ReadFile(Log); }

  uint16_t Port;
  pid_t Pid = -1;
  int Input = -1;
  std::string Log;
};

inline std::vector<std::string> OpensslServer(uint16_t Port, const std::string& Cert, std::vector<std::string> More)
{
  const std::string d = CertDir() + "/";
  std::vector<std::string> argv = {"openssl",     "s_server",        "-accept", std::to_string(Port),
                                   "-cert",       d + Cert + ".pem", "-key",    d + Cert + ".key",
                                   "-cert_chain", d + Cert + ".pem"};
  argv.insert(argv.end(), More.begin(), More.end());
  return argv;
}

// The client over a socket.
class TDriver {
public:
  TDriver(const std::string& Name, uint16_t Port) : Client(CreateTlsClient(Name))
  {
    Client->TrustBundle = CertDir() + "/ca.pem";
    Sock.SetTimeout(8000);
    Sock.Connect("127.0.0.1", Port);
  }
  void Flush()
  {
    while (Client->PendingOutput() > 0) {
      TBytes buf(static_cast<size_t>(Client->PendingOutput()));
      const int32_t n = Client->ReadOutput(buf, 0, static_cast<int32_t>(buf.size()));
      try {
        Sock.Send(buf.data(), n);
      } catch (const std::exception&) {
        return;
      }
    }
  }
  // One receive; false when the peer closed or nothing came in time.
  bool Pump()
  {
    uint8_t buf[65536];
    int64_t n = 0;
    try {
      n = Sock.Receive(buf, sizeof buf);
    } catch (const std::exception&) {
      return false;
    }
    if (n <= 0)
      return false;
    Client->FeedInput(TByteSpan(buf, static_cast<size_t>(n)));
    Flush();
    return true;
  }
  bool Handshake()
  {
    Client->StartHandshake();
    Flush();
    while (!Client->HandshakeComplete() && Client->State() == tsHandshaking)
      if (!Pump())
        break;
    return Client->HandshakeComplete() && Client->State() == tsEstablished;
  }
  // Reads application data until Count bytes came or the peer stopped.
  std::string ReadText(size_t Count)
  {
    std::string out;
    for (;;) {
      while (Client->PlaintextAvailable() > 0) {
        TBytes b(static_cast<size_t>(Client->PlaintextAvailable()));
        Client->ReadPlaintext(b, 0, static_cast<int32_t>(b.size()));
        out.append(b.begin(), b.end());
      }
      if (out.size() >= Count || Client->State() == tsFailed || Client->State() == tsClosed)
        return out;
      if (!Pump())
        return out;
    }
  }
  void Write(const std::string& Text)
  {
    Client->WritePlaintext(TByteSpan(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()));
    Flush();
  }

  std::unique_ptr<THestraTlsClient> Client;
  THestraTcpSocket Sock;
};

// What this machine's openssl lacks to serve a case given by s_server
// options: empty when it offers the "-cipher" list under the version option
// given (under the peers' own configuration), else a text naming it.
inline std::string OpensslLacks(const std::vector<std::string>& Options)
{
  std::string version, cipher;
  for (size_t i = 0; i < Options.size(); ++i) {
    if (Options[i].rfind("-tls1", 0) == 0)
      version = Options[i];
    else if (Options[i] == "-cipher" && i + 1 < Options.size())
      cipher = Options[i + 1];
  }
  if (cipher.empty())
    return std::string();
  std::vector<std::string> argv = {"openssl", "ciphers", "-s"};
  if (!version.empty())
    argv.push_back(version);
  argv.push_back(cipher);
  mrvtest::TPeerEnvironment env;
  std::string out;
  if (mrvtest::Run(argv, &out, "", env.Envp()) == 0 && !out.empty())
    return std::string();
  return "this openssl offers no " + cipher + (version.empty() ? "" : " under " + version);
}

// The same for gnutls-serv: empty when its build takes the priority string.
inline std::string GnutlsLacks(const std::string& Priority)
{
  mrvtest::TPeerEnvironment env;
  std::string out;
  if (mrvtest::Run({"gnutls-cli", "--priority", Priority, "-l"}, &out, "", env.Envp()) == 0)
    return std::string();
  return "this GnuTLS takes no " + Priority;
}

inline bool HavePeer(const char* Program)
{
  return !mrvtest::FindProgram(Program).empty() && !CertDir().empty();
}

} // namespace tlstest
