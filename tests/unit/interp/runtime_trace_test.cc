// Tracing a runtime: a line for each run of a flow, job or function and for each model call,
// sent, failed, pretended or refused by a budget, tied to the run that made it.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "interp/runtime.h"
#include "observe/trace_file.h"
#include "support/parse_program.h"
#include "support/subprocess.h"

namespace pellix {
namespace {

using Json = nlohmann::json;

// The program makes two model calls. The first is the reason call inside helper's job greet, which
// carries the agent's rules. The second is the summarize call made by main itself, outside any
// job.
constexpr std::string_view kProgram =
    "agent helper uses \"gpt-4o\":\n"
    "  rules:\n"
    "    never guess\n"
    "  job greet given name:\n"
    "    return reason about name\n"
    "flow main:\n"
    "  run helper greet \"Ann\"\n"
    "  return summarize \"tea\"\n";

// Each test gets a fresh temporary folder and trace file, and the runtime prints into printed_, so
// nothing reaches the console.
class RuntimeTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto file = TraceFile::open((folder_.path() / "trace.jsonl").string(), {});
    // ASSERT_TRUE inside SetUp stops the setup, so a trace file that cannot be opened fails the
    // test before any run.
    ASSERT_TRUE(file);
    runtime_.trace_to(*file);
    runtime_.load(testing::parse_program(std::string(kProgram)));
  }

  // The model answers "Hello" to the first prompt and fails the second, after two attempts.
  void answer_once_then_fail() {
    // The stub counts its calls in calls_. When the config carries an outcome pointer, it writes
    // what the trace reports: call 0 gets status 200 with 1 attempt, and call 1 gets 503 with 2
    // attempts.
    runtime_.set_ai_caller([this](const AiConfig& config, const std::string&) -> Result<AiResponse> {
      if (config.outcome != nullptr) *config.outcome = CallOutcome{calls_ == 0 ? 200 : 503, 1 + calls_};
      // The post-increment compares the old count, so only the very first call answers and every
      // later call fails.
      if (calls_++ > 0) return fail("API error: overloaded");
      AiResponse response{"Hello", config.model, 0.9, 0.002};
      response.input_tokens = 7;
      response.output_tokens = 3;
      return response;
    });
  }

  // Reads the trace back, one JSON object per line. A malformed line makes Json::parse throw,
  // which fails the test.
  std::vector<Json> lines() const {
    std::ifstream in(folder_.path() / "trace.jsonl");
    std::vector<Json> parsed;
    for (std::string line; std::getline(in, line);) parsed.push_back(Json::parse(line));
    return parsed;
  }

  testing::TempDir folder_;
  std::ostringstream printed_;
  // Declared after printed_ because members are built in declaration order, so the stream exists
  // before the runtime is built around it.
  Runtime runtime_{printed_};
  unsigned calls_ = 0;
};

TEST_F(RuntimeTraceTest, CallsAndRunsAreLinedUpUnderTheirFlow) {
  answer_once_then_fail();
  ASSERT_FALSE(runtime_.run_flow("main", {}));

  const std::vector<Json> trace = lines();
  // The expected order puts each span's line after the lines of its children: the call inside the
  // job, then the job, then the flow's own failed call, and last the flow.
  ASSERT_EQ(trace.size(), 4u);
  const Json& greeted = trace[0];
  const Json& job = trace[1];
  const Json& failed = trace[2];
  const Json& flow = trace[3];

  EXPECT_EQ(greeted["event"], "model_call");
  EXPECT_EQ(greeted["flow"], "main");
  EXPECT_EQ(greeted["form"], "reason");
  EXPECT_EQ(greeted["agent"], "helper");
  EXPECT_EQ(greeted["provider"], "openai");
  EXPECT_EQ(greeted["model"], "gpt-4o");
  EXPECT_EQ(greeted["system"], "Never: guess");
  EXPECT_EQ(greeted["prompt"], "About: Ann\n");
  EXPECT_EQ(greeted["answer"], "Hello");
  EXPECT_EQ(greeted["input_tokens"], 7);
  EXPECT_EQ(greeted["output_tokens"], 3);
  EXPECT_EQ(greeted["cost_usd"], 0.002);
  EXPECT_EQ(greeted["http_status"], 200);
  EXPECT_EQ(greeted["attempts"], 1);
  EXPECT_EQ(greeted["status"], "ok");
  // The parent links form a chain: the greeting call points to the job, and the job points to the
  // flow.
  EXPECT_EQ(greeted["parent"], job["span"]);

  EXPECT_EQ(job["event"], "job");
  EXPECT_EQ(job["name"], "helper.greet");
  EXPECT_EQ(job["status"], "ok");
  EXPECT_EQ(job["parent"], flow["span"]);

  // Outside the job, the call goes without the agent's rules.
  EXPECT_EQ(failed["form"], "summarize");
  EXPECT_EQ(failed["system"], "");
  EXPECT_EQ(failed["answer"], "");
  EXPECT_EQ(failed["http_status"], 503);
  EXPECT_EQ(failed["attempts"], 2);
  EXPECT_EQ(failed["status"], "error");
  EXPECT_EQ(failed["error"], "API error: overloaded");
  EXPECT_EQ(failed["parent"], flow["span"]);

  EXPECT_EQ(flow["event"], "flow");
  EXPECT_EQ(flow["status"], "error");
  EXPECT_EQ(flow["error"], "API error: overloaded");
  // Every line of one outside entry shares the flow's run value.
  for (const Json& line : trace) EXPECT_EQ(line["run"], flow["run"]);
}

// Each run from outside is a run of its own.
TEST_F(RuntimeTraceTest, EachEntryIsANewRun) {
  runtime_.pretend = true;
  ASSERT_TRUE(runtime_.run_flow("main", {}));
  ASSERT_TRUE(runtime_.run_flow("main", {}));
  const std::vector<Json> trace = lines();
  // Each pretended run writes 4 lines, so trace[4] is the first line of the second run.
  ASSERT_EQ(trace.size(), 8u);
  EXPECT_NE(trace[0]["run"], trace[4]["run"]);
  EXPECT_EQ(trace[0]["handling"], "pretended");
  EXPECT_EQ(trace[0]["pretended"], true);
  EXPECT_EQ(trace[0]["model"], "pretend");
  EXPECT_EQ(trace[0]["answer"], "[pretend response]");
  // A pretended call sends nothing, so it has no HTTP status.
  EXPECT_TRUE(trace[0]["http_status"].is_null());
}

TEST_F(RuntimeTraceTest, ACallRefusedByTheBudgetIsTracedAsRefused) {
  answer_once_then_fail();
  // An allowance of 0.0 refuses the first call before the stub is reached, so calls_ stays 0. The
  // job fails, and main stops before summarize, which leaves 3 lines: the refused call, the job
  // and the flow.
  runtime_.share_allowance(std::make_shared<Allowance>(AllowanceOptions{0.0, {}}));
  ASSERT_FALSE(runtime_.run_flow("main", {}));
  EXPECT_EQ(calls_, 0u);
  const std::vector<Json> trace = lines();
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_EQ(trace[0]["handling"], "refused");
  EXPECT_EQ(trace[0]["refused"], true);
  EXPECT_EQ(trace[0]["attempts"], 0);
  EXPECT_TRUE(trace[0]["error"].get<std::string>().starts_with("budget exceeded: "));
}

}  // namespace
}  // namespace pellix
