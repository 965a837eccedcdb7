// balance_check.cpp - the platform balance check of every unit test that
// links the fake platform.
//
// After every test, and at every fakecms::reset() inside one (tables that
// start each row afresh), the test fails when the code under test left an
// object or text unfreed, the lock held, or freed something twice. Linked as
// an object library, so that a test cannot link the fake without its check.
#include <gtest/gtest.h>

#include "fake_platform.h"

namespace {

void failRunningTest(const std::string &report) {
  ADD_FAILURE() << "fake platform not balanced before reset: " << report;
}

class BalanceCheck : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo &) override { fakecms::discard(); }
  // Runs before the result printer's OnTestEnd (listeners end in reverse
  // order), so a failure here is reported with the test.
  void OnTestEnd(const ::testing::TestInfo &) override {
    std::string report = fakecms::balanceReport();
    if (!report.empty())
      ADD_FAILURE() << "fake platform not balanced at the end of the test: " << report;
    fakecms::discard();
  }
};

const bool installed = [] {
  fakecms::setBalanceHook(failRunningTest);
  ::testing::UnitTest::GetInstance()->listeners().Append(new BalanceCheck);
  return true;
}();

}  // namespace
