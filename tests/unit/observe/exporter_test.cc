// Which traces the ratio sampler keeps: decided by the trace id alone, so that all of a
// trace's spans go out or none do, and in the share asked for; and what a full queue drops.
#include "observe/exporter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "observe/tracer.h"
#include "support/provider_server.h"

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

// Spans past the queue's limit are dropped and counted, however many arrive while it is full,
// and the report names the full queue; what was queued goes out at the finish.
// A tracer, which builds no span while the queue is full, counts each one as the queue would.
TEST(SpanExporterTest, AFullQueueDropsAndCountsEverySpanPastIt) {
  const testing::ProviderServer receiver(testing::ServerOptions{
      {{"/v1/traces", 200,
        std::filesystem::path(PELLIX_FIXTURES_DIR) / "providers" / "openai-ok.json"}}});
  ExportSettings settings;
  settings.url = receiver.url() + "/v1/traces";
  settings.queue_limit = 4;
  settings.batch_limit = 4;
  settings.delay = std::chrono::hours(1);  // nothing goes out before the finish
  const std::vector<std::string> adders = {"exporter", "tracer"};
  for (const std::string& adder : adders) {
    const auto exporter = SpanExporter::start(settings, {});
    Tracer tracer(TraceTargets(nullptr, exporter));
    for (int i = 0; i < 10; ++i) {
      if (adder == "exporter") {
        exporter->add(RunEvent{new_run_id(), new_span_id(), "", "flow", "greet", {}, {}, {}});
      } else {
        tracer.begin("flow", "greet");
        tracer.end(nullptr);
      }
    }
    EXPECT_EQ(exporter->finish(), "OpenTelemetry: 6 spans dropped (the queue of 4 spans was full)")
        << adder;
    const auto posts = receiver.wait_for_requests(adder == "exporter" ? 1 : 2);
    ASSERT_EQ(posts.size(), adder == "exporter" ? 1u : 2u) << adder;
    std::size_t spans = 0;
    for (std::size_t at = posts.back().body.find("\"spanId\""); at != std::string::npos;
         at = posts.back().body.find("\"spanId\"", at + 1)) {
      ++spans;
    }
    EXPECT_EQ(spans, 4u) << adder;
  }
}

}  // namespace
}  // namespace pellix
