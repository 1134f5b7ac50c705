// The symmetric ciphers, hashes and MACs run under valgrind's memcheck with
// keys and message bytes marked undefined (see ct/ct_probe_sym.cpp), on the
// portable code and with the processor routines: a branch or a memory
// address that depends on a secret shows up as a use of an uninitialised
// value. The canary proves that the run sees both kinds.
#include "support/TestSupport.h"

#include <ostream>
#include <string>
#include <tuple>

namespace {

using TSymCase = std::tuple<std::string, std::string>; // case, level

class CryptoSymConstantTime : public ::testing::TestWithParam<TSymCase> {};

const char* const CondError = "Conditional jump or move depends on uninitialised value(s)";
const char* const AddressError = "Use of uninitialised value of size";

TEST_P(CryptoSymConstantTime, SecretsChooseNoBranchAndNoAddress)
{
  const std::string valgrind = mrvtest::FindProgram("valgrind");
  MRV_REQUIRE(!valgrind.empty(), "valgrind");
  const auto& [name, level] = GetParam();
  const std::string log = mrvtest::TempDir() + "/memcheck.log";
  std::string out;
  int rc = mrvtest::Run({"timeout", "100", valgrind, "--tool=memcheck", "--error-exitcode=3", "--track-origins=yes",
                         "--num-callers=30", "--suppressions=" MRV_CT_SYM_SUPPRESSIONS, "--log-file=" + log,
                         MRV_CT_PROBE_SYM, name, level},
                        &out);
  const std::string report = mrvtest::ReadFile(log);
  EXPECT_NE(out.find("ok " + name), std::string::npos) << out << report;
  if (name == "canary") {
    EXPECT_EQ(rc, 3) << report;
    EXPECT_NE(report.find(CondError), std::string::npos) << report;
    EXPECT_NE(report.find(AddressError), std::string::npos) << report;
  } else {
    EXPECT_EQ(rc, 0) << report;
    EXPECT_EQ(report.find(CondError), std::string::npos) << report;
    EXPECT_EQ(report.find(AddressError), std::string::npos) << report;
  }
}

INSTANTIATE_TEST_SUITE_P(Secrets, CryptoSymConstantTime,
                         ::testing::Combine(::testing::Values("canary", "aes-ecb", "aes-cbc", "aes-ctr", "aes-cfb",
                                                              "aes-gcm-seal", "aes-gcm-open", "des", "tdes",
                                                              "chacha-seal", "chacha-open", "hmac", "hkdf"),
                                            ::testing::Values("portable", "processor")),
                         [](const auto& Info) {
                           std::string n = std::get<0>(Info.param) + "_" + std::get<1>(Info.param);
                           for (char& c : n)
                             if (c == '-')
                               c = '_';
                           return n;
                         });

} // namespace
