// The secret-key operations run under valgrind's memcheck with the secret
// bytes marked undefined (see ct/ct_probe.cpp for the public-key code and
// ct/ct_probe_sym.cpp for the ciphers, hashes and MACs): a branch or a
// memory address that depends on a secret shows up as a use of an
// uninitialised value. The canaries, and the variable-time big-integer curve
// code, prove that the run sees both kinds, in the probe and in the library.
#include "support/TestSupport.h"

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

const char* const CondError = "Conditional jump or move depends on uninitialised value(s)";
const char* const AddressError = "Use of uninitialised value of size";

// Runs one case of a probe under memcheck and checks that it leaks exactly
// when it is meant to.
void CheckUnderMemcheck(const std::string& probe, const std::string& suppressions, const std::vector<std::string>& args,
                        bool expectLeaks)
{
  const std::string valgrind = mrvtest::FindProgram("valgrind");
  MRV_REQUIRE(!valgrind.empty(), "valgrind");
  const std::string log = mrvtest::TempDir() + "/memcheck.log";
  std::vector<std::string> argv = {"timeout",
                                   "100",
                                   valgrind,
                                   "--tool=memcheck",
                                   "--error-exitcode=3",
                                   "--track-origins=yes",
                                   "--num-callers=30",
                                   "--suppressions=" + suppressions,
                                   "--log-file=" + log,
                                   probe};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  const int rc = mrvtest::Run(argv, &out);
  const std::string report = mrvtest::ReadFile(log);
  EXPECT_NE(out.find("ok " + args.front()), std::string::npos) << out << report;
  if (expectLeaks) {
    EXPECT_EQ(rc, 3) << report;
    EXPECT_NE(report.find(CondError), std::string::npos) << report;
    EXPECT_NE(report.find(AddressError), std::string::npos) << report;
  } else {
    EXPECT_EQ(rc, 0) << report;
    EXPECT_EQ(report.find(CondError), std::string::npos) << report;
    EXPECT_EQ(report.find(AddressError), std::string::npos) << report;
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
  }
}

// Public-key code: X25519, and key derivation, ECDH and signing on the NIST curves.
struct TProbeCase {
  const char* Name;
  bool ExpectLeaks;
};

void PrintTo(const TProbeCase& Case, std::ostream* Out)
{
  *Out << Case.Name;
}

class ConstantTimeValgrind : public ::testing::TestWithParam<TProbeCase> {};

TEST_P(ConstantTimeValgrind, SecretsChooseNoBranchAndNoAddress)
{
  CheckUnderMemcheck(MRV_CT_PROBE, MRV_CT_SUPPRESSIONS, {GetParam().Name}, GetParam().ExpectLeaks);
}

INSTANTIATE_TEST_SUITE_P(Secrets, ConstantTimeValgrind,
                         ::testing::Values(TProbeCase{"canary", true}, TProbeCase{"vartime", true},
                                           TProbeCase{"x25519", false}, TProbeCase{"derive", false},
                                           TProbeCase{"ecdh", false}, TProbeCase{"sign", false},
                                           TProbeCase{"modpow", false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Symmetric code, on the portable routines, on the processor routines, and
// on them without AES-NI.
using TSymCase = std::tuple<std::string, std::string>; // case, level

class CryptoSymConstantTime : public ::testing::TestWithParam<TSymCase> {};

TEST_P(CryptoSymConstantTime, SecretsChooseNoBranchAndNoAddress)
{
  const auto& [name, level] = GetParam();
  CheckUnderMemcheck(MRV_CT_PROBE_SYM, MRV_CT_SYM_SUPPRESSIONS, {name, level}, name == "canary");
}

INSTANTIATE_TEST_SUITE_P(Secrets, CryptoSymConstantTime,
                         ::testing::Combine(::testing::Values("canary", "aes-ecb", "aes-cbc", "aes-ctr", "aes-cfb",
                                                              "aes-gcm-seal", "aes-gcm-open", "des", "tdes",
                                                              "chacha-seal", "chacha-open", "hmac", "hkdf"),
                                            ::testing::Values("portable", "processor", "without-aesni")),
                         [](const auto& Info) {
                           std::string n = std::get<0>(Info.param) + "_" + std::get<1>(Info.param);
                           for (char& c : n)
                             if (c == '-')
                               c = '_';
                           return n;
                         });

} // namespace
