// Which traces the ratio sampler keeps: decided by the trace id alone, so that all of a
// trace's spans go out or none do, and in the share asked for.
#include "observe/exporter.h"

#include <gtest/gtest.h>

#include <string>

#include "observe/tracer.h"

namespace pellix {
namespace {

TEST(SamplingTest, TheRatioDecidesByTheLowHalfOfTheTraceId) {
  struct Case {
    std::string trace_id;
    double ratio;
    bool sampled;
  };
  const std::vector<Case> cases = {
      {"ffffffffffffffff0000000000000000", 0.001, true},  // only the last 16 digits count
      {"00000000000000007fffffffffffffff", 0.5, true},
      {"00000000000000008000000000000001", 0.5, false},
      {"0000000000000000ffffffffffffffff", 0.999, false},
      {"0000000000000000ffffffffffffffff", 1.0, true},
      {"00000000000000000000000000000000", 0.0, false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(is_sampled(test.trace_id, test.ratio), test.sampled)
        << test.trace_id << " at " << test.ratio;
  }
}

TEST(SamplingTest, RandomTraceIdsAreKeptInTheShareAskedFor) {
  constexpr int kTraces = 20000;
  int kept = 0;
  for (int i = 0; i < kTraces; ++i) kept += is_sampled(new_run_id(), 0.25) ? 1 : 0;
  EXPECT_NEAR(kept, kTraces / 4, kTraces / 50);  // 25% within 2 points
}

}  // namespace
}  // namespace pellix
