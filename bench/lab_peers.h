// Name servers for the lab benchmarks, started inside lab hosts with
// `ip netns exec` and stopped when the owner goes: nmbd (NetBIOS),
// avahi-daemon (mDNS), a small LLMNR responder, snmpd (sysName), nginx (a
// titled page) and dnsmasq (reverse records). Their configurations are
// those of the lab's name-probe tests.
#pragma once

#include "../tests/support/ProtoTestSupport.h"
#include "lab_bench.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace labbench {

// The program's path on PATH or in the system directories; empty when it
// is not installed.
inline std::string FindProgram(const std::string& name)
{
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find(':', start), path.size());
    const std::string p = path.substr(start, end - start) + "/" + name;
    if (end > start && access(p.c_str(), X_OK) == 0)
      return p;
    start = end + 1;
  }
  return {};
}

class TNamePeers {
public:
  TNamePeers()
  {
    char tmpl[] = "/tmp/mrv-namebench-XXXXXX";
    if (mkdtemp(tmpl))
      Dir = tmpl;
  }
  ~TNamePeers()
  {
    Procs.clear(); // stops every server before its files go
    if (!Dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(Dir, ec);
    }
  }
  TNamePeers(const TNamePeers&) = delete;
  TNamePeers& operator=(const TNamePeers&) = delete;

  // The first server program that is not installed; empty when all are.
  static std::string Missing()
  {
    for (const char* p : {"nmbd", "avahi-daemon", "snmpd", "dnsmasq", "nginx", "unshare", "python3"})
      if (FindProgram(p).empty())
        return p;
    return {};
  }

  void Nmbd(const std::string& host, const std::string& address, const std::string& name)
  {
    const std::string d = Sub(host + "-nmbd");
    Write(d + "/smb.conf", "[global]\nnetbios name = " + name + "\nworkgroup = LABGROUP\ninterfaces = " + address +
                               "/24\nbind interfaces only = yes\nlock directory = " + d + "\nstate directory = " + d +
                               "\ncache directory = " + d + "\nprivate dir = " + d + "\npid directory = " + d +
                               "\nlog file = " + d + "/log.%m\nncalrpc dir = " + d +
                               "/ncalrpc\ndisable netbios = no\n");
    Run(host, {FindProgram("nmbd"), "-F", "--no-process-group", "-s", d + "/smb.conf"});
  }

  // Without its D-Bus interface; a private /run/avahi-daemon per host keeps
  // the pid files of the daemons apart.
  void Avahi(const std::string& host, const std::string& name)
  {
    const std::string d = Sub(host + "-avahi");
    Write(d + "/avahi-daemon.conf",
          "[server]\nhost-name=" + name +
              "\ndomain-name=local\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=eth0\nenable-dbus=no\n"
              "ratelimit-interval-usec=1000000\nratelimit-burst=1000\n[wide-area]\nenable-wide-area=no\n"
              "[publish]\npublish-addresses=yes\npublish-hinfo=no\npublish-workstation=no\n[reflector]\n[rlimits]\n");
    ::mkdir("/run/avahi-daemon", 0755);
    Run(host, {FindProgram("unshare"), "-m", "/bin/sh", "-c",
               "mount -t tmpfs none /run/avahi-daemon && exec avahi-daemon --no-rlimits --no-chroot -f " + d +
                   "/avahi-daemon.conf"});
  }

  // Answers the LLMNR reverse question for its own address (at most 120 s).
  void LlmnrPtr(const std::string& host, const std::string& address, const std::string& name)
  {
    const std::string script =
        std::filesystem::path(__FILE__).parent_path().string() + "/../tests/Core/llmnr_ptr_responder.py";
    Run(host, {"/usr/bin/python3", script, address, name});
  }

  void Snmpd(const std::string& host, const std::string& address, const std::string& name)
  {
    const std::string d = Sub(host + "-snmpd");
    Write(d + "/snmpd.conf", "rocommunity public\nsysName " + name + "\n");
    Run(host, {"/usr/bin/env", "SNMP_PERSISTENT_DIR=" + d, "MIBS=", FindProgram("snmpd"), "-f", "-Lo", "-C", "-c",
               d + "/snmpd.conf", "-p", d + "/snmpd.pid", "udp:" + address + ":161"});
  }

  void Nginx(const std::string& host, const std::string& address, const std::string& title)
  {
    const std::string d = Sub(host + "-nginx");
    const std::string page = "<html><head><title>" + title + "</title></head><body>device</body></html>";
    std::string temps;
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      temps += std::string("  ") + t + "_temp_path " + d + ";\n";
    Write(d + "/nginx.conf", "daemon off;\npid " + d + "/nginx.pid;\nerror_log " + d +
                                 "/error.log;\nevents {}\nhttp {\n  access_log off;\n  default_type text/html;\n" +
                                 temps + "  server { listen " + address + ":80; location / { return 200 '" + page +
                                 "'; } }\n}\n");
    Run(host, {FindProgram("nginx"), "-e", d + "/error.log", "-p", d, "-c", d + "/nginx.conf"});
  }

  // A DNS server with reverse records: pairs of (address, name). Other
  // private reverse names get NXDOMAIN, as from a network's own server,
  // not REFUSED (a server with no upstream refuses them otherwise).
  void Dnsmasq(const std::string& host, const std::string& address,
               const std::vector<std::pair<std::string, std::string>>& ptrs)
  {
    std::vector<std::string> argv = {FindProgram("dnsmasq"),
                                     "--keep-in-foreground",
                                     "--listen-address=" + address,
                                     "--bind-interfaces",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--bogus-priv",
                                     "--conf-file=/dev/null",
                                     "--pid-file=",
                                     "--user=root",
                                     "--log-facility=" + Dir + "/dnsmasq.log"};
    for (const auto& [a, name] : ptrs) {
      in_addr in{};
      inet_pton(AF_INET, a.c_str(), &in);
      const uint32_t h = ntohl(in.s_addr);
      argv.push_back("--ptr-record=" + std::to_string(h & 255) + "." + std::to_string((h >> 8) & 255) + "." +
                     std::to_string((h >> 16) & 255) + "." + std::to_string(h >> 24) + ".in-addr.arpa," + name);
    }
    Run(host, argv);
  }

private:
  void Run(const std::string& host, std::vector<std::string> argv)
  {
    std::vector<std::string> full = {"ip", "netns", "exec", Ns(host)};
    full.insert(full.end(), argv.begin(), argv.end());
    const std::string log = Dir + "/" + host + "-" + std::to_string(Procs.size()) + ".log";
    Procs.push_back(std::make_unique<prototest::TPeerProcess>(full, log));
  }

  std::string Sub(const std::string& name)
  {
    const std::string d = Dir + "/" + name;
    ::mkdir(d.c_str(), 0755);
    return d;
  }

  static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  std::string Dir;
  std::vector<std::unique_ptr<prototest::TPeerProcess>> Procs;
};

} // namespace labbench
