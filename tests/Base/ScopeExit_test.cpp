#include "Base/Base.ScopeExit.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Runs one way out of a scope that holds a clean-up counting its runs.
int RunsOnWayOut(bool dismiss, bool fail)
{
  int runs = 0;
  try {
    TScopeExit count{[&] { ++runs; }};
    if (dismiss)
      count.Dismiss();
    if (fail)
      throw std::runtime_error("work failed");
  } catch (const std::runtime_error&) {
  }
  return runs;
}

} // namespace

TEST(ScopeExit, RunsOnceOnEveryWayOutUnlessDismissed)
{
  const struct {
    bool Dismiss, Fail;
    int Runs;
  } cases[] = {{false, false, 1}, {false, true, 1}, {true, false, 0}, {true, true, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(RunsOnWayOut(c.Dismiss, c.Fail), c.Runs) << c.Dismiss << c.Fail;
}

TEST(ScopeExit, FailingCleanUpRaisesOnOrdinaryWayOut)
{
  std::string caught;
  try {
    TScopeExit fail{[] { throw std::runtime_error("clean-up failed"); }};
  } catch (const std::runtime_error& e) {
    caught = e.what();
  }
  EXPECT_EQ(caught, "clean-up failed");
}

TEST(ScopeExit, FailureOfWorkWinsOverFailingCleanUp)
{
  std::string caught;
  bool ranCleanUp = false;
  try {
    TScopeExit fail{[&] {
      ranCleanUp = true;
      throw std::runtime_error("clean-up failed");
    }};
    throw std::runtime_error("work failed");
  } catch (const std::runtime_error& e) {
    caught = e.what();
  }
  EXPECT_TRUE(ranCleanUp);
  EXPECT_EQ(caught, "work failed");
}

// A scope entered while another exception is already on its way (a
// destructor, a handler) still raises its clean-up's failure on its own
// ordinary way out.
TEST(ScopeExit, OrdinaryWayOutInsideUnwindingStillRaises)
{
  std::string caught;
  struct TProbe {
    std::string& Caught;
    ~TProbe()
    {
      try {
        TScopeExit fail{[] { throw std::runtime_error("clean-up failed"); }};
      } catch (const std::runtime_error& e) {
        Caught = e.what();
      }
    }
  };
  try {
    TProbe probe{caught};
    throw std::runtime_error("work failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(caught, "clean-up failed");
}
