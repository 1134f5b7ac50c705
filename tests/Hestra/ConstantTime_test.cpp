// The secret-key operations run under valgrind's memcheck with the secret
// bytes marked undefined (see ct/ct_probe.cpp): a branch or a memory
// address that depends on a secret shows up as a use of an uninitialised
// value. The canary and the variable-time big-integer curve code prove that
// the run sees both kinds, in the probe and in the library.
#include "support/TestSupport.h"

#include <ostream>
#include <string>

namespace {

struct TProbeCase {
  const char* Name;
  bool ExpectLeaks;
};

void PrintTo(const TProbeCase& Case, std::ostream* Out)
{
  *Out << Case.Name;
}

class ConstantTimeValgrind : public ::testing::TestWithParam<TProbeCase> {};

const char* const CondError = "Conditional jump or move depends on uninitialised value(s)";
const char* const AddressError = "Use of uninitialised value of size";

TEST_P(ConstantTimeValgrind, SecretsChooseNoBranchAndNoAddress)
{
  const std::string valgrind = mrvtest::FindProgram("valgrind");
  MRV_REQUIRE(!valgrind.empty(), "valgrind");
  const TProbeCase& c = GetParam();
  const std::string log = mrvtest::TempDir() + "/memcheck.log";
  std::string out;
  int rc = mrvtest::Run({"timeout", "100", valgrind, "--tool=memcheck", "--error-exitcode=3", "--track-origins=yes",
                         "--num-callers=30", "--suppressions=" MRV_CT_SUPPRESSIONS, "--log-file=" + log,
                         MRV_CT_PROBE, c.Name},
                        &out);
  const std::string report = mrvtest::ReadFile(log);
  EXPECT_NE(out.find(std::string("ok ") + c.Name), std::string::npos) << out << report;
  if (c.ExpectLeaks) {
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

INSTANTIATE_TEST_SUITE_P(Secrets, ConstantTimeValgrind,
                         ::testing::Values(TProbeCase{"canary", true}, TProbeCase{"vartime", true},
                                           TProbeCase{"x25519", false},
                                           TProbeCase{"derive", false}, TProbeCase{"ecdh", false},
                                           TProbeCase{"sign", false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
