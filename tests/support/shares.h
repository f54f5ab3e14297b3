// A sweep too long for one test, shared out among tests of a share each (so
// that each stays well under the time limit), written once as a test over
// the share's index:
//
//   using UpkeepKilledAtEachWrite = varnex_test::Shares<UpkeepCrashTest>;
//   TEST_P(UpkeepKilledAtEachWrite, TheNextStartFinishes) { killedAtEachWrite(share()); }
//   VARNEX_SHARES(UpkeepKilledAtEachWrite, kKillShares);
//
// Each share runs as a test of its own, <suite>.<test>/Share<n>, n from 1.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace varnex_test {

template <class Fixture>
class Shares : public Fixture, public ::testing::WithParamInterface<size_t> {
 protected:
  size_t share() const { return this->GetParam(); }
};

inline std::string shareName(const ::testing::TestParamInfo<size_t>& info) {
  return "Share" + std::to_string(info.param + 1);
}

}  // namespace varnex_test

#define VARNEX_SHARES(suite, shares) \
  INSTANTIATE_TEST_SUITE_P(, suite, ::testing::Range<size_t>(0, shares), varnex_test::shareName)
