// The name probes in the lab against real name servers: Samba's nmbd,
// avahi-daemon, llmnrd, net-snmp's snmpd, dnsmasq and nginx run inside the
// name hosts P-n1..P-n4; the scanner asks from P-scan.
//
//   P-n1 .41  nmbd "N1-NETBIOS", avahi "n1-mdns", snmpd "n1-snmp"
//   P-n2 .42  avahi "n2-mdns", an LLMNR responder "n2-llmnr", DNS record
//   P-n3 .43  llmnrd (names, no reverse records), snmpd "n3-snmp", DNS record
//   P-n4 .44  nginx on 80 (a titled page), 8000 (401), 8080 (301); dnsmasq,
//             the DNS server, with the records of .42, .43 and .21
//   .21       silent, but the DNS server knows it;  .20 silent and unknown
#include "Base/Base.Tick.h"
#include "Core/Core.ThreadPool.h"
#include "Hestra/dns/Hestra.Dns.Async.h"
#include "Hestra/sys/Hestra.Async.h"

#include "support/ProtoTestSupport.h"
#include "support/TestSupport.h"

#include <sys/stat.h>

#include <map>
#include <thread>

using prototest::TPeerProcess;

namespace {

// A macro and not a function, because ASSERT_TRUE has to return from the test itself. It belongs
// at the top of a test: a socket stays in the network namespace it was created in, and a new
// thread starts in that of its creator, so whatever is opened or started afterwards works from the
// scanner's side.
#define ENTER_SCANNER()                                                                                                \
  do {                                                                                                                 \
    MRV_REQUIRE(mrvtest::IsRoot() && mrvtest::LabIsUp(), "root and the lab (scripts/lab up)");                         \
    ASSERT_TRUE(mrvtest::EnterNetns(mrvtest::LabNs("scan")));                                                          \
  } while (0)

// The name servers of the lab, each started in its host and stopped when
// this goes.
class TLabPeers {
public:
  TLabPeers() : Dir(mrvtest::TempDir()) {}

  // Returns the first program that is not installed, or an empty string when all are there. Check
  // it before StartAll, which puts the paths from FindProgram into command lines without testing
  // them.
  std::string Missing() const
  {
    for (const char* p : {"nmbd", "avahi-daemon", "llmnrd", "snmpd", "dnsmasq", "nginx", "unshare"})
      if (mrvtest::FindProgram(p).empty())
        return p;
    return {};
  }

  // Only launches the servers and does not wait for them, so callers have to repeat their probes
  // until answers arrive.
  void StartAll()
  {
    Nmbd("n1", "10.231.7.41", "N1-NETBIOS");
    Avahi("n1", "n1-mdns");
    Snmpd("n1", "10.231.7.41", "n1-snmp");
    Avahi("n2", "n2-mdns");
    // llmnrd answers no reverse questions, so the LLMNR name of this host comes from a small
    // script instead.
    Run("n2",
        {mrvtest::Python(), mrvtest::SourceDir() + "/tests/Core/llmnr_ptr_responder.py", "10.231.7.42", "n2-llmnr"});
    Run("n3", {mrvtest::FindProgram("llmnrd"), "-H", "garage-cam", "-i", "eth0"});
    Snmpd("n3", "10.231.7.43", "n3-snmp");
    BigPage("n3", "10.231.7.43");
    Nginx("n4", "10.231.7.44");
    Run("n4", {mrvtest::FindProgram("dnsmasq"), "--keep-in-foreground", "--listen-address=10.231.7.44",
               "--bind-interfaces", "--no-resolv", "--no-hosts", "--conf-file=/dev/null", "--pid-file=", "--user=root",
               "--log-facility=" + Dir + "/dnsmasq.log", "--ptr-record=42.7.231.10.in-addr.arpa,n2-dns.lab.internal",
               "--ptr-record=43.7.231.10.in-addr.arpa,n3-dns.lab.internal",
               "--ptr-record=21.7.231.10.in-addr.arpa,printer.office.internal"});
  }

private:
  void Run(const std::string& Host, std::vector<std::string> Argv)
  {
    std::vector<std::string> full = {"ip", "netns", "exec", mrvtest::LabNs(Host)};
    full.insert(full.end(), Argv.begin(), Argv.end());
    // A host can run several servers, so the running count keeps their logs apart: n1 gets
    // n1-0.log, n1-1.log and n1-2.log.
    const std::string log = Dir + "/" + Host + "-" + std::to_string(Procs.size()) + ".log";
    Procs.push_back(std::make_unique<TPeerProcess>(full, log));
  }

  std::string Sub(const std::string& Name)
  {
    // An existing directory serves as well as a new one, so the result of mkdir is not looked at.
    const std::string d = Dir + "/" + Name;
    ::mkdir(d.c_str(), 0755);
    return d;
  }

  void Nmbd(const std::string& Host, const std::string& Address, const std::string& Name)
  {
    const std::string d = Sub(Host + "-nmbd");
    // Every state, lock and log path points into the test's directory, which keeps this nmbd away
    // from the files of a Samba installed on the machine.
    mrvtest::WriteFile(d + "/smb.conf", "[global]\nnetbios name = " + Name +
                                            "\nworkgroup = LABGROUP\n"
                                            "interfaces = " +
                                            Address +
                                            "/24\nbind interfaces only = yes\n"
                                            "lock directory = " +
                                            d + "\nstate directory = " + d + "\ncache directory = " + d +
                                            "\nprivate dir = " + d + "\npid directory = " + d + "\nlog file = " + d +
                                            "/log.%m\nncalrpc dir = " + d + "/ncalrpc\ndisable netbios = no\n");
    // In the foreground and without a process group of its own, nmbd remains the process that Run
    // started and can be stopped through it.
    Run(Host, {mrvtest::FindProgram("nmbd"), "-F", "--no-process-group", "-s", d + "/smb.conf"});
  }

  void Avahi(const std::string& Host, const std::string& Name)
  {
    // Without its D-Bus interface; a private /run/avahi-daemon keeps the
    // pid files of the two daemons apart.
    const std::string d = Sub(Host + "-avahi");
    // The rate limit allows 1000 packets in 1000000 microseconds, that is per second, so the
    // repeated probes of the readiness loop are not held back.
    mrvtest::WriteFile(
        d + "/avahi-daemon.conf",
        "[server]\nhost-name=" + Name +
            "\ndomain-name=local\nuse-ipv4=yes\nuse-ipv6=no\n"
            "allow-interfaces=eth0\nenable-dbus=no\nratelimit-interval-usec=1000000\nratelimit-burst=1000\n"
            "[wide-area]\nenable-wide-area=no\n[publish]\npublish-addresses=yes\npublish-hinfo=no\n"
            "publish-workstation=no\n[reflector]\n[rlimits]\n");
    ::mkdir("/run/avahi-daemon", 0755);
    // The mount point has to exist before the tmpfs can cover it. unshare -m keeps that mount
    // private to this daemon, and exec replaces the shell, so stopping the process reaches
    // avahi-daemon itself.
    Run(Host, {mrvtest::FindProgram("unshare"), "-m", "/bin/sh", "-c",
               "mount -t tmpfs none /run/avahi-daemon && exec avahi-daemon --no-rlimits --no-chroot -f " + d +
                   "/avahi-daemon.conf"});
  }

  void Snmpd(const std::string& Host, const std::string& Address, const std::string& Name)
  {
    const std::string d = Sub(Host + "-snmpd");
    mrvtest::WriteFile(d + "/snmpd.conf", "rocommunity public\nsysName " + Name + "\n");
    // Run uses no shell, so env sets the variables. -C together with -c makes snmpd read this
    // configuration alone, and the persistent directory keeps its saved state inside the test's
    // folder.
    Run(Host, {"/usr/bin/env", "SNMP_PERSISTENT_DIR=" + d, "MIBS=", mrvtest::FindProgram("snmpd"), "-f", "-Lo", "-C",
               "-c", d + "/snmpd.conf", "-p", d + "/snmpd.pid", "udp:" + Address + ":161"});
  }

  void Nginx(const std::string& Host, const std::string& Address)
  {
    const std::string d = Sub(Host + "-nginx");
    // The title has 37 characters, of which the tests expect the first 32: "N4 Camera Live View
    // and Settings".
    const std::string page =
        "<html><head><title>N4 Camera Live View and Settings Page</title></head><body>camera</body></html>";
    mrvtest::WriteFile(d + "/nginx.conf", "daemon off;\npid " + d + "/nginx.pid;\nerror_log " + d +
                                              "/error.log;\nevents {}\nhttp {\n"
                                              "  access_log off;\n  default_type text/html;\n  client_body_temp_path " +
                                              d +
                                              ";\n"
                                              "  proxy_temp_path " +
                                              d + ";\n  fastcgi_temp_path " + d + ";\n  uwsgi_temp_path " + d +
                                              ";\n"
                                              "  scgi_temp_path " +
                                              d +
                                              ";\n"
                                              "  server { listen " +
                                              Address + ":80; location / { return 200 '" + page +
                                              "'; } }\n"
                                              "  server { listen " +
                                              Address +
                                              ":8000; location / { return 401; } }\n"
                                              "  server { listen " +
                                              Address + ":8080; location / { return 301 http://" + Address +
                                              "/; } }\n"
                                              "}\n");
    // -e names the log nginx uses before it has read its configuration; without it the built-in
    // path would be opened.
    Run(Host, {mrvtest::FindProgram("nginx"), "-e", d + "/error.log", "-p", d, "-c", d + "/nginx.conf"});
  }

  // A titled page larger than the web probe reads.
  void BigPage(const std::string& Host, const std::string& Address)
  {
    // Nginx uses the same directory name, so a host can have either that server or this one, not
    // both.
    const std::string d = Sub(Host + "-nginx");
    mrvtest::WriteFile(d + "/big.html", "<html><head><title>Big Page</title></head><body>" + std::string(300000, 'x') +
                                            "</body></html>");
    // The page is read from disk here, and "user root" lets the nginx worker open it whatever the
    // permissions of the test's directory. try_files answers every path with the same page.
    mrvtest::WriteFile(d + "/nginx.conf",
                       "daemon off;\nuser root;\npid " + d + "/nginx.pid;\nerror_log " + d +
                           "/error.log;\nevents {}\n"
                           "http {\n  access_log off;\n  default_type text/html;\n  client_body_temp_path " +
                           d +
                           ";\n"
                           "  proxy_temp_path " +
                           d + ";\n  fastcgi_temp_path " + d + ";\n  uwsgi_temp_path " + d +
                           ";\n"
                           "  scgi_temp_path " +
                           d +
                           ";\n"
                           "  server { listen " +
                           Address + ":80; root " + d +
                           "; location / { try_files /big.html =404; } }\n"
                           "}\n");
    Run(Host, {mrvtest::FindProgram("nginx"), "-e", d + "/error.log", "-p", d, "-c", d + "/nginx.conf"});
  }

  std::string Dir;
  // Held by pointer, so a growing vector never moves a running TPeerProcess.
  std::vector<std::unique_ptr<TPeerProcess>> Procs;
};

// What is kept of one probe run. An empty string means that source gave no name, and WebPort 0
// that no web server was found.
struct TBatchResult {
  std::string NetBios, Mdns, Llmnr, Snmp, Dns, Name, Title;
  uint16_t WebPort = 0;
  uint64_t Ms = 0;
};

TBatchResult Probe(const std::string& Address, bool PingAnswered)
{
  const TIPAddr target = TIPAddr::Parse(Address);
  // An address without a route is treated as one behind a gateway, so the batch runs for it all
  // the same.
  TRouteInfo route;
  if (!CreateRoute()->GetBestRoute(target, route))
    route.Kind = rkGateway;
  TProbeBatch b;
  const uint64_t t0 = GetTickCount64();
  b.Start(target, PingAnswered, route, {TIPAddr::Parse("10.231.7.44")});
  // Start only begins the questions; this call drives them on the current thread until they are
  // settled or the budget is spent. The sleeps are real, so Ms measures wall time.
  RunProbeBatch(
      b, NameProbeBudgetMs, [] { return false; },
      [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
  TBatchResult r;
  r.Ms = GetTickCount64() - t0;
  r.NetBios = b.NetBiosName;
  r.Mdns = b.MdnsName;
  r.Llmnr = b.LlmnrName;
  r.Snmp = b.SnmpName;
  r.Dns = b.BestDnsName();
  r.Name = b.PreferredName();
  b.GetWebResult(r.WebPort, r.Title);
  return r;
}

} // namespace

TEST(LabNameProbes, EachHostGetsItsPreferredNameWithinTheBudget)
{
  ENTER_SCANNER();
  TLabPeers peers;
  MRV_REQUIRE(peers.Missing().empty(), peers.Missing());
  peers.StartAll();

  // The servers need a moment (nmbd registers its names, avahi probes its
  // host name): wait, within bounds, until each answers once.
  const uint64_t ready0 = GetTickCount64();
  bool ready = false;
  // Two hosts are enough to see nmbd, avahi, snmpd and dnsmasq working, since the DNS name of n2
  // comes from the server on n4. The time is checked between rounds only, so the last round may
  // run past 30 s.
  while (!ready && GetTickCount64() - ready0 < 30000) {
    const TBatchResult n1 = Probe("10.231.7.41", false);
    const TBatchResult n2 = Probe("10.231.7.42", false);
    ready = !n1.NetBios.empty() && !n1.Mdns.empty() && !n1.Snmp.empty() && !n2.Mdns.empty() && !n2.Dns.empty();
  }
  ASSERT_TRUE(ready) << "the name servers did not come up within 30 s";

  // Every device at once, as the workers of a scan ask.
  const std::vector<std::pair<std::string, bool>> targets = {{"10.231.7.41", true},  {"10.231.7.42", true},
                                                             {"10.231.7.43", true},  {"10.231.7.44", true},
                                                             {"10.231.7.21", false}, {"10.231.7.20", false}};
  std::map<std::string, TBatchResult> results;
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread writes its own element
  // without a lock. The map is filled after the joins because inserting into it from several
  // threads would be a data race.
  std::vector<TBatchResult> slots(targets.size());
  const uint64_t t0 = GetTickCount64();
  for (size_t i = 0; i < targets.size(); ++i)
    threads.emplace_back([&, i] { slots[i] = Probe(targets[i].first, targets[i].second); });
  for (auto& t : threads)
    t.join();
  const uint64_t total = GetTickCount64() - t0;
  for (size_t i = 0; i < targets.size(); ++i)
    results[targets[i].first] = slots[i];

  const TBatchResult& n1 = results["10.231.7.41"];
  EXPECT_EQ(n1.NetBios, "N1-NETBIOS");
  EXPECT_EQ(n1.Mdns, "n1-mdns.local");
  EXPECT_EQ(n1.Snmp, "n1-snmp");
  EXPECT_EQ(n1.Dns, "");
  // NetBIOS wins over the mDNS and SNMP names found on the same host.
  EXPECT_EQ(n1.Name, "N1-NETBIOS");

  const TBatchResult& n2 = results["10.231.7.42"];
  EXPECT_EQ(n2.NetBios, "");
  EXPECT_EQ(n2.Mdns, "n2-mdns.local");
  EXPECT_EQ(n2.Llmnr, "n2-llmnr");
  // Only the first label of n2-dns.lab.internal is kept.
  EXPECT_EQ(n2.Dns, "n2-dns");
  // The mDNS name is preferred to the LLMNR and DNS names.
  EXPECT_EQ(n2.Name, "n2-mdns.local");

  const TBatchResult& n3 = results["10.231.7.43"];
  EXPECT_EQ(n3.Llmnr, "") << "llmnrd answers no reverse questions";
  EXPECT_EQ(n3.Snmp, "n3-snmp");
  EXPECT_EQ(n3.Dns, "n3-dns");
  // The SNMP name is preferred to the DNS name.
  EXPECT_EQ(n3.Name, "n3-snmp");
  // A page over the size limit answers 200 but gives no title.
  EXPECT_EQ(n3.WebPort, 80);
  EXPECT_EQ(n3.Title, "");

  const TBatchResult& n4 = results["10.231.7.44"];
  // Ports 8000 and 8080 are open too, but answer 401 and a redirect; the titled page on 80 is the
  // one reported.
  EXPECT_EQ(n4.WebPort, 80);
  EXPECT_EQ(n4.Title, "N4 Camera Live View and Settings");
  // With no name service of its own and no reverse record, this host is named by its page title.
  EXPECT_EQ(n4.Name, "N4 Camera Live View and Settings");

  // The host is silent, yet the DNS server's record printer.office.internal still gives it a name.
  EXPECT_EQ(results["10.231.7.21"].Name, "printer");
  EXPECT_EQ(results["10.231.7.20"].Name, "");
  EXPECT_LT(results["10.231.7.20"].Ms, 3000u) << "a silent host is left unnamed in time";
  for (const auto& [addr, r] : results)
    EXPECT_LT(r.Ms, static_cast<uint64_t>(NameProbeBudgetMs)) << addr;
  // The probes overlap, so the total follows the slowest host and not the sum of all six.
  EXPECT_LT(total, 10000u);
  std::printf("name probes of six hosts in parallel: %llu ms\n", static_cast<unsigned long long>(total));

  // nmblookup's opinion of the same name table.
  std::string out;
  mrvtest::Run({mrvtest::FindProgram("nmblookup"), "-A", "10.231.7.41"}, &out);
  // The name is padded to 15 characters and followed by a space, so 10 letters are followed by 6
  // blanks. The dash marks a unique name, where a group name would show <GROUP>.
  EXPECT_NE(out.find("N1-NETBIOS      <00> -"), std::string::npos) << out;
}

TEST(LabNameProbes, ProbeWorkerNamesADeviceEndToEnd)
{
  ENTER_SCANNER();
  TLabPeers peers;
  MRV_REQUIRE(peers.Missing().empty(), peers.Missing());
  peers.StartAll();
  // The scanner's adapter uses the DNS server on P-n4.
  TRouteInfo route;
  // The DNS table is keyed by interface, so the index has to be that of the interface through
  // which the scanner reaches the lab.
  ASSERT_TRUE(CreateRoute()->GetBestRoute(TIPAddr::Parse("10.231.7.42"), route));
  auto table = std::make_shared<std::vector<TIfDnsServers>>();
  table->push_back({route.InterfaceIndex, {TIPAddr::Parse("10.231.7.44")}});
  std::string name;
  uint16_t port = 0;
  const uint64_t t0 = GetTickCount64();
  // The servers may still be starting, so a fresh worker is run until one brings back a name. The
  // results are read only after WaitFor, when the worker no longer writes them.
  while (GetTickCount64() - t0 < 30000) {
    TWorkerThread w(TIPAddr::Parse("10.231.7.44"), false, 1, table);
    w.Start();
    w.WaitFor();
    ASSERT_FALSE(w.Failed) << w.FailureText;
    name = w.HostName;
    port = w.WebPort;
    if (!name.empty())
      break;
  }
  EXPECT_EQ(name, "N4 Camera Live View and Settings");
  EXPECT_EQ(port, 80);
  TWorkerThread w2(TIPAddr::Parse("10.231.7.42"), false, 1, table);
  w2.Start();
  w2.WaitFor();
  EXPECT_FALSE(w2.HostName.empty());
  // Nothing waits for the servers of n2, so the name depends on which of them is already up, and
  // each of the three is accepted.
  EXPECT_TRUE(w2.HostName == "n2-mdns.local" || w2.HostName == "n2-llmnr" || w2.HostName == "n2-dns") << w2.HostName;
}

TEST(LabNameProbes, LlmnrClientResolvesANameFromLlmnrd)
{
  ENTER_SCANNER();
  MRV_REQUIRE(!mrvtest::FindProgram("llmnrd").empty(), "llmnrd");
  TPeerProcess llmnrd(
      {"ip", "netns", "exec", mrvtest::LabNs("n3"), mrvtest::FindProgram("llmnrd"), "-H", "garage-cam", "-i", "eth0"},
      mrvtest::TempDir() + "/llmnrd.log");
  // The client keeps a pointer to the engine, so the engine is declared first and destroyed last.
  THestraAsyncEngine engine;
  THestraDnsAsync llmnr(&engine, dmLlmnr);
  // The scanner's own lab address, so that the multicast question leaves on the lab's interface.
  llmnr.MulticastInterface = "10.231.7.2";
  std::string address, responder;
  bool ended = false;
  // One handler serves both outcomes, so a failed query also sets ended and the pump stops without
  // using up its 3 seconds.
  llmnr.OnSuccess = llmnr.OnFailure = [&](THestraDnsRequest& r) {
    ended = true;
    if (const THestraDnsMessage* m = r.FirstReply()) {
      // A negative index means the reply holds no A record; address then stays empty and the loop
      // asks again.
      const int i = FindDnsRecord(m->Answers, dnsTypeA, 0);
      if (i >= 0)
        address = m->Answers[static_cast<size_t>(i)].Address;
      responder = r.Responders[0].Host;
    }
  };
  const uint64_t t0 = GetTickCount64();
  while (address.empty() && GetTickCount64() - t0 < 10000) {
    // Cleared before each query, otherwise the result of the previous round would end the pump at
    // once.
    ended = false;
    llmnr.Query("garage-cam", dnsTypeA);
    prototest::Pump(
        engine, {&llmnr}, [&] { return ended; }, 3000);
  }
  EXPECT_EQ(address, "10.231.7.43");
  // The sender matches the address in the answer, so n3 itself replied.
  EXPECT_EQ(responder, "10.231.7.43");
}
