// The trace file end to end, through real curl against a loopback provider stand-in: what
// `run`, `test` and `serve` append with --trace or PELLIX_TRACE, that no key reaches it, and
// that runs without it print exactly what they printed before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/model_runs.h"
#include "support/provider_server.h"
#include "support/served_program.h"
#include "support/subprocess.h"

namespace pellix::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKey = "sk-trace-test-secret-4242";

const std::string kApp =
    "agent helper uses \"gpt-4o-mini\":\n"
    "  can reason\n"
    "  rules:\n"
    "    never guess\n"
    "  job greet given name:\n"
    "    return reason about name\n"
    "flow main:\n"
    "  run helper greet \"Ann\"\n"
    "  return summarize \"tea\"\n"
    "flow test_greeting:\n"
    "  return summarize \"tea\"\n";

class TraceTest : public ::testing::Test {
 protected:
  ProcessResult pellix(std::vector<std::string> args, std::vector<std::string> environment = {}) {
    write_file(work_.path() / "app.plx", kApp);
    ProcessOptions options;
    options.working_directory = work_.path();
    options.home = home_.path();
    options.time_limit = std::chrono::seconds(60);
    environment.push_back("OPENAI_API_KEY=" + std::string(kKey));
    environment.push_back("OPENAI_BASE_URL=" + provider_.url());
    environment.push_back("PELLIX_AI_RETRY_DELAY_MS=1");
    options.environment = std::move(environment);
    ProcessResult result = run_pellix(args, options);
    EXPECT_FALSE(result.timed_out);
    return result;
  }

  fs::path trace_path() const { return work_.path() / "trace.jsonl"; }

  // No key value and no header that carries one, anywhere in the file.
  void expect_no_secret() const {
    std::ifstream in(trace_path());
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text.find(kKey), std::string::npos);
    EXPECT_EQ(text.find("Bearer"), std::string::npos);
    EXPECT_EQ(text.find("Authorization"), std::string::npos);
  }

  // The first call is answered after one busy answer; every later one at once.
  ProviderServer provider_{{{{"/v1/chat/completions", 503, fixture("openai-error.json")},
                             {"/v1/chat/completions", 200, fixture("openai-ok.json")}}}};
  TempDir work_;
  TempDir home_;
};

TEST_F(TraceTest, RunAppendsItsFlowJobAndCallsAndPrintsWhatItPrintedBefore) {
  const ProcessResult traced = pellix({"run", "app.plx", "main", "--trace", "trace.jsonl"});
  EXPECT_EQ(traced.err, "");
  EXPECT_EQ(traced.status, 0);
  const ProcessResult plain = pellix({"run", "app.plx", "main"});
  EXPECT_EQ(masked_time(traced.out), masked_time(plain.out));

  const std::vector<std::string> lines = lines_of(trace_path());
  ASSERT_EQ(lines.size(), 4u);
  const std::string& greeted = lines[0];
  EXPECT_EQ(field(greeted, "event"), "model_call");
  EXPECT_EQ(field(greeted, "flow"), "main");
  EXPECT_EQ(field(greeted, "form"), "reason");
  EXPECT_EQ(field(greeted, "agent"), "helper");
  EXPECT_EQ(field(greeted, "provider"), "openai");
  EXPECT_EQ(field(greeted, "model"), "gpt-4o-mini");
  EXPECT_EQ(field(greeted, "system"), "Never: guess");
  EXPECT_EQ(field(greeted, "prompt"), "About: Ann\\n");
  EXPECT_EQ(field(greeted, "http_status"), "200");
  EXPECT_EQ(field(greeted, "attempts"), "2");
  EXPECT_EQ(field(greeted, "handling"), "sent");
  EXPECT_EQ(field(greeted, "status"), "ok");
  EXPECT_EQ(field(lines[1], "event"), "job");
  EXPECT_EQ(field(lines[2], "form"), "summarize");
  EXPECT_EQ(field(lines[2], "attempts"), "1");
  EXPECT_EQ(field(lines[3], "event"), "flow");
  EXPECT_EQ(field(lines[3], "name"), "main");
  EXPECT_EQ(field(greeted, "parent"), field(lines[1], "span"));
  EXPECT_EQ(field(lines[1], "parent"), field(lines[3], "span"));
  for (const std::string& line : lines) EXPECT_EQ(field(line, "run"), field(lines[3], "run"));
  expect_no_secret();
}

// The summary reads what a real run wrote: every line is an event it understands.
TEST_F(TraceTest, TraceCommandSummarisesWhatARunWrote) {
  ASSERT_EQ(pellix({"run", "app.plx", "main", "--trace", "trace.jsonl"}).status, 0);
  const ProcessResult summary = pellix({"trace", "trace.jsonl"});
  EXPECT_EQ(summary.err, "");
  EXPECT_EQ(summary.status, 0);
  EXPECT_NE(summary.out.find("1 run \u00b7 2 model calls \u00b7 $"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("\n  main "), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("\n  openai/gpt-4o-mini "), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("\"About: Ann\""), std::string::npos) << summary.out;
}

// PELLIX_TRACE does what --trace does; a second command appends after the first.
TEST_F(TraceTest, TestAppendsUnderTheVariable) {
  ASSERT_EQ(pellix({"run", "app.plx", "main", "--trace", "trace.jsonl"}).status, 0);
  const ProcessResult tested = pellix({"test", "app.plx"}, {"PELLIX_TRACE=trace.jsonl"});
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
  EXPECT_NE(tested.out.find("[+] test_greeting"), std::string::npos) << tested.out;
  const std::vector<std::string> lines = lines_of(trace_path());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(field(lines[4], "flow"), "test_greeting");
  EXPECT_EQ(field(lines[5], "name"), "test_greeting");
  EXPECT_NE(field(lines[5], "run"), field(lines[3], "run"));
  expect_no_secret();
}

TEST_F(TraceTest, ATraceThatCannotBeWrittenStopsTheCommandFirst) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"run", "app.plx", "--trace"},
       "\n  error: --trace needs the path of a file to append the trace to\n\n"},
      {{"test", "app.plx", "--trace", "missing/trace.jsonl"},
       "\n  error: cannot open the trace file missing/trace.jsonl: No such file or directory\n\n"},
      {{"bench", "app.plx", "--trace", "missing/trace.jsonl"},
       "\n  error: cannot open the trace file missing/trace.jsonl: No such file or directory\n\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult result = pellix(c.args);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_TRUE(provider_.requests().empty());
}

// Requests served at once each make a run of their own, and their lines arrive whole.
TEST_F(TraceTest, ServedRequestsAtOnceEachMakeARun) {
  write_file(work_.path() / "app.plx", kApp);
  Server server(kApp,
                {"OPENAI_API_KEY=" + std::string(kKey), "OPENAI_BASE_URL=" + provider_.url(),
                 "PELLIX_AI_RETRY_DELAY_MS=1"},
                work_.path(), {"--trace", "trace.jsonl"});
  constexpr int kRequests = 12;
  std::vector<std::thread> clients;
  for (int i = 0; i < kRequests; ++i) {
    clients.emplace_back([&server] { server.ask("POST", "/api/main"); });
  }
  for (std::thread& client : clients) client.join();

  const std::vector<std::string> lines = lines_of(trace_path());
  ASSERT_EQ(lines.size(), 4u * kRequests);
  std::set<std::string> runs;
  std::set<std::string> flow_spans;
  for (const std::string& line : lines) {
    ASSERT_TRUE(line.starts_with("{\"event\":\"") && line.ends_with("}")) << line;
    if (field(line, "event") == "flow") {
      runs.insert(field(line, "run"));
      flow_spans.insert(field(line, "span"));
    }
  }
  EXPECT_EQ(runs.size(), static_cast<std::size_t>(kRequests));
  for (const std::string& line : lines) {
    if (field(line, "form") == "summarize") {
      EXPECT_EQ(flow_spans.count(field(line, "parent")), 1u);
    }
  }
  expect_no_secret();
}

}  // namespace
}  // namespace pellix::testing
