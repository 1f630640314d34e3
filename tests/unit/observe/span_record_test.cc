// Spans read back from the export queue's records as they were queued: every field, in order,
// runs and calls mixed, and a call's content only when it is to be sent.
#include "observe/span_record.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "observe/otlp.h"

namespace pellix {
namespace {

const TraceClock::time_point kNoon =
    TraceClock::time_point(std::chrono::seconds(1797162005)) + std::chrono::nanoseconds(123456789);

ModelCallEvent full_call() {
  ModelCallEvent call;
  call.run_id = "0af7651916cd43dd8448eb211c80319c";
  call.span_id = "b7ad6b7169203331";
  call.parent_id = "00f067aa0ba902b7";
  call.flow = "greet";
  call.form = "summarize";
  call.agent = "helper";
  call.provider = "openai";
  call.model = "gpt-4o-mini";
  call.base_url = "https://api.openai.com";
  call.system_instruction = "Never: guess";
  call.prompt = std::string("Summarize: tea \0 with a zero byte", 33);
  call.answer = "Tea is a drink.";
  call.input_tokens = 12;
  call.output_tokens = 0;
  call.cost_usd = 0.0025;
  call.start = kNoon;
  call.latency = std::chrono::microseconds(1500);
  call.outcome = CallOutcome{429, 3, true};
  call.handling = CallHandling::Replayed;
  call.error = "API call failed: 429";
  call.api_key = "sk-record-unit-secret";
  return call;
}

ModelCallEvent bare_call() {
  ModelCallEvent call;
  call.run_id = "0af7651916cd43dd8448eb211c80319c";
  call.span_id = "c7ad6b7169203331";
  call.form = "reason";
  call.model = "pretend";
  call.handling = CallHandling::Pretended;
  return call;
}

// The trace file's line of an event holds every field it has; a key is kept out of it.
std::string line_of(const FinishedSpan& span) {
  return std::visit([](const auto& event) { return trace_line(event, {}); }, span);
}

std::vector<FinishedSpan> read_all(const std::string& records) {
  std::vector<FinishedSpan> read;
  SpanRecordReader reader(records);
  while (reader.next([&](const auto& event) { read.emplace_back(event); })) {
  }
  return read;
}

TEST(SpanRecordTest, SpansReadBackAsTheyWereQueuedInOrder) {
  const std::vector<FinishedSpan> spans = {
      RunEvent{"0af7651916cd43dd8448eb211c80319c", "00f067aa0ba902b7", "", "flow", "greet", kNoon,
               kNoon + std::chrono::milliseconds(3), std::nullopt},
      full_call(),
      bare_call(),
      RunEvent{"0af7651916cd43dd8448eb211c80319c", "10f067aa0ba902b7", "00f067aa0ba902b7", "job",
               "helper.greet", kNoon, kNoon, std::string("stopped")},
  };
  std::string records;
  for (const FinishedSpan& span : spans) {
    std::visit(
        [&](const auto& event) {
          if constexpr (std::is_same_v<std::decay_t<decltype(event)>, ModelCallEvent>) {
            append_span_record(records, event, true);
          } else {
            append_span_record(records, event);
          }
        },
        span);
  }
  const std::vector<FinishedSpan> read = read_all(records);
  ASSERT_EQ(read.size(), spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    EXPECT_EQ(read[i].index(), spans[i].index()) << i;
    EXPECT_EQ(line_of(read[i]), line_of(spans[i])) << i;
  }
  // What the trace line leaves out: the key, kept to be removed from the texts sent.
  EXPECT_EQ(std::get<ModelCallEvent>(read[1]).api_key, "sk-record-unit-secret");
  EXPECT_EQ(otlp_json(read, OtlpOptions{"shop", true, {}}),
            otlp_json(spans, OtlpOptions{"shop", true, {}}));
}

// Content that is not sent is not queued; nor is the key unless an error's text may hold it.
TEST(SpanRecordTest, ContentAndKeyAreQueuedOnlyWhenSomethingSentCanHoldThem) {
  struct Case {
    bool with_content;
    bool failed;
    bool has_content;
    bool has_key;
  };
  const std::vector<Case> cases = {
      {true, true, true, true},
      {true, false, true, true},
      {false, true, false, true},
      {false, false, false, false},
  };
  for (const Case& test : cases) {
    ModelCallEvent call = full_call();
    if (!test.failed) call.error.reset();
    std::string records;
    append_span_record(records, call, test.with_content);
    const std::vector<FinishedSpan> read = read_all(records);
    ASSERT_EQ(read.size(), 1u);
    const auto& back = std::get<ModelCallEvent>(read[0]);
    EXPECT_EQ(!back.prompt.empty(), test.has_content) << test.with_content << test.failed;
    EXPECT_EQ(!back.answer.empty(), test.has_content) << test.with_content << test.failed;
    EXPECT_EQ(!back.system_instruction.empty(), test.has_content);
    EXPECT_EQ(!back.api_key.empty(), test.has_key) << test.with_content << test.failed;
    EXPECT_EQ(
        otlp_json(read, OtlpOptions{"shop", test.with_content, {}}),
        otlp_json(std::vector<FinishedSpan>{call}, OtlpOptions{"shop", test.with_content, {}}));
  }
}

}  // namespace
}  // namespace pellix
