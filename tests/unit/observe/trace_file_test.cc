// Trace lines: every field of an event, keys kept out, and whole lines from many writers.
#include "observe/trace_file.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "observe/tracer.h"
#include "support/model_runs.h"
#include "support/subprocess.h"

namespace pellix {
namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;
using testing::lines_of;

// 2026-12-13T11:40:05.123Z
const TraceClock::time_point kNoon =
    TraceClock::time_point(std::chrono::seconds(1797162005)) + milliseconds(123);

ModelCallEvent answered_call() {
  ModelCallEvent event;
  event.run_id = "0af7651916cd43dd8448eb211c80319c";
  event.span_id = "b7ad6b7169203331";
  event.parent_id = "00f067aa0ba902b7";
  event.flow = "triage";
  event.form = "summarize";
  event.agent = "helper";
  event.provider = "openai";
  event.model = "gpt-4o-mini";
  event.system_instruction = "Never: guess";
  event.prompt = "Summarize this briefly: tea";
  event.answer = "Tea is a drink.";
  event.input_tokens = 12;
  event.output_tokens = 5;
  event.cost_usd = 0.0025;
  event.start = kNoon;
  event.latency = std::chrono::microseconds(1500);
  event.outcome = CallOutcome{429, 2};
  event.api_key = "sk-live-0123456789";
  return event;
}

TEST(TraceLineTest, AModelCallCarriesEveryFieldInOneLine) {
  EXPECT_EQ(trace_line(answered_call(), {}),
            R"({"event":"model_call","run":"0af7651916cd43dd8448eb211c80319c",)"
            R"("span":"b7ad6b7169203331","parent":"00f067aa0ba902b7","flow":"triage",)"
            R"("form":"summarize","agent":"helper","provider":"openai","model":"gpt-4o-mini",)"
            R"("system":"Never: guess","prompt":"Summarize this briefly: tea",)"
            R"("answer":"Tea is a drink.","input_tokens":12,"output_tokens":5,)"
            R"("cost_usd":0.0025,"start":"2026-12-13T11:40:05.123Z","latency_ms":1.5,)"
            R"("http_status":429,"attempts":2,"handling":"sent","pretended":false,)"
            R"("replayed":false,"refused":false,"status":"ok","error":null})"
            "\n");
}

TEST(TraceLineTest, ARunCarriesItsTimesAndStatus) {
  RunEvent run{"0af7651916cd43dd8448eb211c80319c", "00f067aa0ba902b7", "", "flow", "triage",
               kNoon, kNoon + milliseconds(250), std::string("stopped")};
  EXPECT_EQ(trace_line(run, {}),
            R"({"event":"flow","run":"0af7651916cd43dd8448eb211c80319c",)"
            R"("span":"00f067aa0ba902b7","parent":null,"name":"triage",)"
            R"("start":"2026-12-13T11:40:05.123Z","end":"2026-12-13T11:40:05.373Z",)"
            R"("duration_ms":250.0,"status":"error","error":"stopped"})"
            "\n");
}

// Calls that never reached the provider say how they ended, without tokens or a status.
TEST(TraceLineTest, CallsNotSentSayWhy) {
  struct Case {
    CallHandling handling;
    const char* name;
  };
  for (const Case& c : {Case{CallHandling::Pretended, "pretended"},
                        Case{CallHandling::Refused, "refused"},
                        Case{CallHandling::Replayed, "replayed"}}) {
    ModelCallEvent event;
    event.handling = c.handling;
    const Json line = Json::parse(trace_line(event, {}));
    EXPECT_EQ(line["handling"], c.name);
    for (const char* flag : {"pretended", "refused", "replayed"}) {
      EXPECT_EQ(line[flag], std::string(flag) == c.name) << flag;
    }
    EXPECT_TRUE(line["http_status"].is_null());
    EXPECT_TRUE(line["input_tokens"].is_null());
    EXPECT_TRUE(line["parent"].is_null());
  }
}

// A key may come back in an error, be echoed in an answer or be put in a prompt by the program:
// wherever it stands, the line holds "[redacted]" instead.
TEST(TraceLineTest, NoKeyReachesALine) {
  const std::string other_key = "AIza-google-key-42";
  ModelCallEvent event = answered_call();
  event.prompt = "my key is " + event.api_key + " and " + other_key + other_key;
  event.system_instruction = "use " + other_key;
  event.answer = "Incorrect API key provided: " + event.api_key;
  event.error = "API error: bad key " + other_key;
  const std::string line = trace_line(event, {other_key});
  EXPECT_EQ(line.find(event.api_key), std::string::npos) << line;
  EXPECT_EQ(line.find(other_key), std::string::npos) << line;
  const Json parsed = Json::parse(line);
  EXPECT_EQ(parsed["prompt"], "my key is [redacted] and [redacted][redacted]");
  EXPECT_EQ(parsed["error"], "API error: bad key [redacted]");
}

TEST(TraceLineTest, KeysComeFromEveryProvidersVariable) {
  const EnvironmentLookup environment = [](std::string_view name) -> std::optional<std::string> {
    if (name == "OPENAI_API_KEY") return "sk-openai-1";
    if (name == "GEMINI_API_KEY") return "gemini-2";
    if (name == "ANTHROPIC_API_KEY") return "";
    if (name == "PELLIX_SERVE_TOKEN") return "serve-token-3";
    return std::nullopt;
  };
  EXPECT_EQ(key_values(environment),
            (std::vector<std::string>{"sk-openai-1", "gemini-2", "serve-token-3"}));
}

// A provider's answer that is not valid UTF-8 still makes one line of valid JSON.
TEST(TraceLineTest, BrokenTextStillMakesValidJson) {
  ModelCallEvent event = answered_call();
  event.answer = "caf\xC3 \xFF\n\"end\"";
  const std::string line = trace_line(event, {});
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(Json::parse(line)["answer"], "caf\xEF\xBF\xBD \xEF\xBF\xBD\n\"end\"");
}

TEST(TraceFileTest, AFileThatCannotBeOpenedIsNamed) {
  const Result<std::shared_ptr<TraceFile>> trace = TraceFile::open("/nonexistent/t.jsonl", {});
  ASSERT_FALSE(trace);
  EXPECT_EQ(trace.error().message,
            "cannot open the trace file /nonexistent/t.jsonl: No such file or directory");
}

// Threads sharing one opened file and a second opening of it (as another process would have)
// write long lines at once; every line arrives whole, none is lost, and what was in the file
// before is kept.
TEST(TraceFileTest, WritersAtOnceNeverMixTheirLines) {
  testing::TempDir folder;
  const std::filesystem::path path = folder.path() / "trace.jsonl";
  testing::write_file(path, "earlier line\n");
  auto first = TraceFile::open(path.string(), {});
  auto second = TraceFile::open(path.string(), {});
  ASSERT_TRUE(first && second);
  constexpr int kThreads = 6;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      TraceFile& file = t % 2 == 0 ? **first : **second;
      ModelCallEvent event = answered_call();
      event.prompt = std::string(20000, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) file.write(event);
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<std::string> lines = lines_of(path);
  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  EXPECT_EQ(lines[0], "earlier line");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const Json line = Json::parse(lines[i]);
    const std::string prompt = line["prompt"];
    ASSERT_EQ(prompt, std::string(20000, prompt[0])) << "line " << i;
  }
  EXPECT_EQ((*first)->problem(), "");
}

// Runs inside runs share the run id, and each names the span it ran in; a call outside every
// run is a run of its own.
TEST(TracerTest, SpansTieCallsToTheirRun) {
  testing::TempDir folder;
  const std::filesystem::path path = folder.path() / "trace.jsonl";
  auto file = TraceFile::open(path.string(), {});
  ASSERT_TRUE(file);
  Tracer tracer(*file);
  tracer.begin("flow", "main");
  tracer.begin("job", "helper.greet");
  tracer.model_call(ModelCallEvent{});
  const std::string failure = "API error: overloaded";
  tracer.end(&failure);
  tracer.end(nullptr);
  tracer.model_call(ModelCallEvent{});

  const std::vector<std::string> lines = lines_of(path);
  ASSERT_EQ(lines.size(), 4u);
  const Json call = Json::parse(lines[0]);
  const Json job = Json::parse(lines[1]);
  const Json flow = Json::parse(lines[2]);
  const Json alone = Json::parse(lines[3]);
  EXPECT_EQ(flow["event"], "flow");
  EXPECT_EQ(job["event"], "job");
  EXPECT_EQ(job["name"], "helper.greet");
  EXPECT_EQ(job["error"], failure);
  EXPECT_EQ(flow["status"], "ok");
  EXPECT_EQ(call["parent"], job["span"]);
  EXPECT_EQ(job["parent"], flow["span"]);
  EXPECT_TRUE(flow["parent"].is_null());
  EXPECT_EQ(call["flow"], "main");
  for (const Json* line : {&call, &job}) EXPECT_EQ((*line)["run"], flow["run"]);
  EXPECT_NE(alone["run"], flow["run"]);
  EXPECT_TRUE(alone["parent"].is_null());
  for (const Json* line : {&call, &job, &flow, &alone}) {
    EXPECT_EQ((*line)["run"].get<std::string>().size(), 32u);
    EXPECT_EQ((*line)["span"].get<std::string>().size(), 16u);
  }
}

}  // namespace
}  // namespace pellix
