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

// A loopback receiver that takes every post at once, and settings that export to it.
struct TraceReceiver {
  testing::ProviderServer server{testing::ServerOptions{
      {{"/v1/traces", 200,
        std::filesystem::path(PELLIX_FIXTURES_DIR) / "providers" / "openai-ok.json"}}}};

  ExportSettings settings() const {
    ExportSettings sending;
    sending.url = server.url() + "/v1/traces";
    return sending;
  }
};

// The spans in the body of a post.
std::size_t spans_in(const std::string& body) {
  std::size_t spans = 0;
  for (std::size_t at = body.find("\"spanId\""); at != std::string::npos;
       at = body.find("\"spanId\"", at + 1)) {
    ++spans;
  }
  return spans;
}

// Spans past the queue's limit are dropped and counted, however many arrive while it is full,
// and the report names the full queue; what was queued goes out at the finish.
// A tracer, which builds no span while the queue is full, counts each one as the queue would;
// it hands over a trace's spans together, which are dropped and counted alike.
TEST(SpanExporterTest, AFullQueueDropsAndCountsEverySpanPastIt) {
  const TraceReceiver receiver;
  ExportSettings settings = receiver.settings();
  settings.queue_limit = 4;
  settings.batch_limit = 4;
  settings.delay = std::chrono::hours(1);  // nothing goes out before the finish
  struct Adder {
    std::string name;
    int spans_a_trace;
    std::size_t posts;
  };
  const std::vector<Adder> adders = {{"exporter", 1, 1}, {"tracer", 1, 2}, {"tracer", 2, 3}};
  for (const Adder& adder : adders) {
    const auto exporter = SpanExporter::start(settings, {});
    Tracer tracer(TraceTargets(nullptr, exporter));
    for (int i = 0; i < 10 / adder.spans_a_trace; ++i) {
      if (adder.name == "exporter") {
        SpanBundle one;
        one.add(RunEvent{new_run_id(), new_span_id(), "", "flow", "greet", {}, {}, {}});
        exporter->add(one);
        continue;
      }
      tracer.begin("flow", "greet");
      if (adder.spans_a_trace == 2) {
        tracer.begin("job", "pour");
        tracer.end(nullptr);
      }
      tracer.end(nullptr);
    }
    const std::string what = adder.name + ", " + std::to_string(adder.spans_a_trace);
    EXPECT_EQ(exporter->finish(), "OpenTelemetry: 6 spans dropped (the queue of 4 spans was full)")
        << what;
    const auto posts = receiver.server.wait_for_requests(adder.posts);
    ASSERT_EQ(posts.size(), adder.posts) << what;
    EXPECT_EQ(spans_in(posts.back().body), 4u) << what;
  }
}

// A trace's spans wait on its thread, but never past a batch's limit: a flow running many jobs
// hands them over a batch at a time, and no post holds more than the limit.
TEST(SpanExporterTest, NoPostHoldsMoreSpansThanABatch) {
  const TraceReceiver receiver;
  ExportSettings settings = receiver.settings();
  settings.batch_limit = 3;
  const auto exporter = SpanExporter::start(settings, {});
  {
    Tracer tracer(TraceTargets(nullptr, exporter));
    for (int flow = 0; flow < 2; ++flow) {
      tracer.begin("flow", "brew");
      for (int job = 0; job < 4; ++job) {
        tracer.begin("job", "pour");
        tracer.end(nullptr);
      }
      tracer.end(nullptr);
    }
  }
  EXPECT_EQ(exporter->finish(), "");
  std::size_t spans = 0;
  for (const auto& post : receiver.server.requests()) {
    EXPECT_LE(spans_in(post.body), 3u);
    spans += spans_in(post.body);
  }
  EXPECT_EQ(spans, 10u);
}

// A model call may take minutes: what finished before it starts goes out meanwhile, rather
// than wait for its flow to end.
TEST(SpanExporterTest, SpansFinishedBeforeAModelCallGoOutWhileItWaits) {
  const TraceReceiver receiver;
  ExportSettings settings = receiver.settings();
  settings.delay = std::chrono::milliseconds(10);
  const auto exporter = SpanExporter::start(settings, {});
  Tracer tracer(TraceTargets(nullptr, exporter));
  tracer.begin("flow", "brew");
  tracer.begin("job", "pour");
  tracer.end(nullptr);
  ASSERT_TRUE(tracer.takes_calls());
  const auto posts = receiver.server.wait_for_requests(1);  // the flow is still open
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(spans_in(posts[0].body), 1u);
  EXPECT_NE(posts[0].body.find("\"job pour\""), std::string::npos);
  tracer.end(nullptr);
}

}  // namespace
}  // namespace pellix
