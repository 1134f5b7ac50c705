// SNMPv3 against net-snmp's snmpd: one user per authentication and privacy
// pair, each asked for sysName; a wrong password is refused.
#include "Hestra/snmp/Hestra.Snmp.Usm.h"

#include "support/ProtoTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TPair {
  THestraSnmpAuthType Auth;
  const char* AuthName; // as net-snmp spells them
  THestraSnmpPrivType Priv;
  const char* PrivName;
};

std::vector<TPair> Pairs()
{
  const std::vector<std::pair<THestraSnmpAuthType, const char*>> auths = {
      {satMd5, "MD5"},        {satSha1, "SHA"},       {satSha224, "SHA-224"},
      {satSha256, "SHA-256"}, {satSha384, "SHA-384"}, {satSha512, "SHA-512"}};
  const std::vector<std::pair<THestraSnmpPrivType, const char*>> privs = {{sptNone, ""},
                                                                          {sptDes, "DES"},
                                                                          {sptAes128, "AES"},
                                                                          {sptAes192, "AES-192"},
                                                                          {sptAes256, "AES-256"},
                                                                          {sptAes192Cisco, "AES-192-C"},
                                                                          {sptAes256Cisco, "AES-256-C"}};
  std::vector<TPair> out;
  for (const auto& [a, an] : auths)
    for (const auto& [p, pn] : privs)
      out.push_back({a, an, p, pn});
  return out;
}

std::string UserOf(const TPair& P)
{
  return std::string("u-") + P.AuthName + (P.Priv ? "-" : "") + P.PrivName;
}

struct TAgent {
  uint16_t Port = prototest::FreePort();
  std::string Dir = mrvtest::TempDir();
  std::unique_ptr<prototest::TPeerProcess> Proc;
  bool Start()
  {
    const std::string exe = mrvtest::FindProgram("snmpd");
    if (exe.empty())
      return false;
    std::string conf = "sysName v3-agent\n";
    for (const auto& p : Pairs()) {
      conf += "createUser " + UserOf(p) + " " + p.AuthName + " authpass1";
      if (p.Priv != sptNone)
        conf += std::string(" ") + p.PrivName + " privpass1";
      conf += "\nrouser " + UserOf(p) + (p.Priv != sptNone ? " priv\n" : " auth\n");
    }
    mrvtest::WriteFile(Dir + "/snmpd.conf", conf);
    Proc = std::make_unique<prototest::TPeerProcess>(
        std::vector<std::string>{exe, "-f", "-Lo", "-C", "-c", Dir + "/snmpd.conf", "-p", Dir + "/snmpd.pid",
                                 "udp:127.0.0.1:" + std::to_string(Port)},
        Dir + "/snmpd.log", std::vector<std::string>{"SNMP_PERSISTENT_DIR=" + Dir, "MIBS="});
    return prototest::WaitForUdpPort("127.0.0.1", Port);
  }
};

struct TAnswer {
  bool Ended = false, Succeeded = false;
  std::string Value, Error;
  THestraSnmpOutcome Outcome = soOk;
};

TAnswer AskSysName(uint16_t Port, const std::string& User, std::unique_ptr<THestraSnmpSecurityModel> Model)
{
  THestraAsyncEngine engine;
  THestraSnmpAsync snmp(&engine);
  snmp.Version = svV3;
  snmp.UserName = User;
  snmp.Timeout = 1000;
  snmp.Attempts = 1;
  snmp.UseSecurityModel(std::move(Model));
  TAnswer a;
  snmp.OnSuccess = snmp.OnFailure = [&](THestraSnmpRequest& r) {
    a.Ended = true;
    a.Succeeded = r.Succeeded();
    a.Outcome = r.Outcome;
    a.Error = r.ErrorText;
    THestraSnmpVarBindArray binds;
    r.GetVarBinds(binds);
    if (!binds.empty())
      a.Value = SnmpValueToText(binds[0]);
  };
  snmp.Get({HestraFamilyIPv4, "127.0.0.1", Port, 0}, "1.3.6.1.2.1.1.5.0");
  prototest::Pump(
      engine, {&snmp}, [&] { return a.Ended; }, 10000);
  return a;
}

} // namespace

TEST(PeerSnmpUsm, EveryAuthAndPrivacyPair)
{
  TAgent agent;
  MRV_REQUIRE(agent.Start(), "snmpd");
  for (const auto& p : Pairs()) {
    SCOPED_TRACE(UserOf(p));
    const TAnswer a = AskSysName(agent.Port, UserOf(p),
                                 std::make_unique<THestraSnmpUsmModel>(p.Auth, "authpass1", p.Priv, "privpass1"));
    EXPECT_TRUE(a.Succeeded) << a.Error;
    EXPECT_EQ(a.Value, "v3-agent");
  }
  // A wrong authentication password: the agent reports a wrong digest.
  const TAnswer wrong = AskSysName(agent.Port, "u-SHA-AES",
                                   std::make_unique<THestraSnmpUsmModel>(satSha1, "wrongpass", sptAes128, "privpass1"));
  EXPECT_FALSE(wrong.Succeeded);
  EXPECT_EQ(wrong.Outcome, soWrongDigest) << wrong.Error;
}
