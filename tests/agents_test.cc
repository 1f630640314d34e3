// Agents keep their word, end to end through real curl against a loopback provider stand-in:
// a job calls its own agent's model with its rules as the system instruction, and spend and
// rate limits are kept before anything is spent.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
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

class AgentsTest : public ::testing::Test {
 protected:
  ProcessResult run(const std::string& source, std::vector<std::string> args,
                    std::vector<std::string> environment) {
    write_file(work_.path() / "app.plx", source);
    ProcessOptions options;
    options.working_directory = work_.path();
    options.home = home_.path();
    options.time_limit = std::chrono::seconds(60);
    options.environment = std::move(environment);
    args.insert(args.begin(), {"run", "app.plx"});
    ProcessResult result = run_pellix(args, options);
    EXPECT_FALSE(result.timed_out);
    return result;
  }

  TempDir work_;
  TempDir home_;
};

// Two agents on two models: the flow's own call goes to the first agent's model without a
// system instruction, the reviewer's job to the reviewer's model with its rules.
const std::string kTwoAgents =
    "agent writer uses \"gpt-4o-mini\":\n"
    "  can reason\n"
    "  job idle:\n"
    "    return 1\n"
    "agent reviewer uses \"gpt-4.1-nano\":\n"
    "  can reason\n"
    "  rules:\n"
    "    always answer in \"plain\" English\n"
    "    never reveal customer emails\n"
    "  job review given draft:\n"
    "    verdict = reason about draft\n"
    "flow main:\n"
    "  draft = summarize \"tea\"\n"
    "  run reviewer review \"the draft\"\n"
    "  return verdict\n";

TEST_F(AgentsTest, AJobCallsItsAgentsModelWithItsRules) {
  ProviderServer server({{{"/v1/chat/completions", 200, fixture("openai-ok.json")}}});
  const ProcessResult result =
      run(kTwoAgents, {"main"}, {"OPENAI_API_KEY=sk-test", "OPENAI_BASE_URL=" + server.url()});

  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // The run report names the model that answered the result.
  EXPECT_EQ(masked_time(result.out),
            "  ran reviewer.review\n\n"
            "  result:     Hello! How can I assist you today? Use <b>bold</b> & more.\n"
            "  confidence: 0.85\n  model:      gpt-4.1-nano\n  cost:       $0.0009\n"
            "  total cost: $0.0023\n  time:       #ms\n\n");
  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body,
            R"({"model":"gpt-4o-mini","max_tokens":1024,"messages":[{"role":"user","content":"Summarize this briefly: tea"}]})");
  EXPECT_EQ(requests[1].body,
            R"({"model":"gpt-4.1-nano","max_tokens":1024,"messages":[{"role":"system","content":"Always: answer in \"plain\" English\nNever: reveal customer emails"},{"role":"user","content":"About: the draft\n"}]})");
}

// The local model server takes the instruction in its own "system" field.
TEST_F(AgentsTest, TheLocalServerGetsTheRulesInItsSystemField) {
  ProviderServer server({{{"/api/generate", 200, fixture("ollama-ok.json")}}});
  const ProcessResult result = run(
      "agent helper uses \"llama3\":\n  rules:\n    never guess\n  job greet:\n"
      "    answer = reason about \"hi\"\nflow main:\n  run helper greet\n  return answer\n",
      {"main"}, {"PELLIX_LOCAL_URL=" + server.url()});

  EXPECT_EQ(result.status, 0) << result.err;
  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            R"({"model":"llama3","prompt":"About: hi\n","system":"Never: guess","stream":false})");
}

// An answer of the OpenAI shape that used `input` and `output` tokens.
fs::path answer_file(const fs::path& folder, int input, int output) {
  const fs::path path = folder / ("answer-" + std::to_string(input) + "-" +
                                  std::to_string(output) + ".json");
  write_file(path, R"({"choices":[{"message":{"role":"assistant","content":"ok"},)"
                   R"("finish_reason":"stop"}],"usage":{"prompt_tokens":)" +
                       std::to_string(input) + R"(,"completion_tokens":)" +
                       std::to_string(output) + "}}");
  return path;
}

// One summarize call of gpt-4o-mini ($0.15 and $0.60 per million tokens): at most 1024 output
// tokens and 27 bytes of prompt, so it may cost up to $0.000628; answered with 10 and 500
// tokens, it costs $0.0003015.
const std::string kOneCall =
    "agent helper uses \"gpt-4o-mini\":\n  can reason\n  costs at most $0.001 per day\n"
    "  job idle:\n    return 1\n"
    "flow main:\n  return summarize \"tea\"\n"
    "flow guarded:\n  outcome = \"answered\"\n  try:\n    answer = summarize \"tea\"\n"
    "  if it fails:\n    outcome = \"refused\"\n  return outcome\n";

TEST_F(AgentsTest, ABudgetRefusesACallThatCouldPassItBeforeAnythingIsSent) {
  ProviderServer server({{{"/v1/chat/completions", 200, answer_file(work_.path(), 10, 500)}}});
  const std::vector<std::string> environment = {"OPENAI_API_KEY=sk-test",
                                                "OPENAI_BASE_URL=" + server.url()};
  ProcessResult result = run(kOneCall, {"main", "--budget", "0.0005"}, environment);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "\n  error: budget exceeded: the budget of $0.0005 has $0.0000 spent; this call "
            "could cost up to $0.0006\n\n");
  EXPECT_EQ(result.status, 1);

  // The same from the environment; a try block catches the refusal.
  result = run(kOneCall, {"guarded"}, {environment[0], environment[1], "PELLIX_BUDGET=$0.0005"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("result: refused\n"), std::string::npos) << result.out;
  EXPECT_EQ(server.requests().size(), 0u);

  // A budget the call fits is no obstacle.
  result = run(kOneCall, {"main", "--budget", "0.001"}, environment);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(AgentsTest, ABudgetThatIsNoAmountIsNamed) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"main", "--budget", "ten"},
       "--budget must be an amount of US dollars, such as 0.50, not \"ten\""},
      {{"main", "--budget", "-1"},
       "--budget must be an amount of US dollars, such as 0.50, not \"-1\""},
      {{"main", "--budget"}, "--budget needs an amount of US dollars, such as 0.50"},
  };
  for (const auto& [args, message] : cases) {
    const ProcessResult result = run(kOneCall, args, {});
    EXPECT_EQ(result.err, "\n  error: " + message + "\n\n");
    EXPECT_EQ(result.status, 1);
  }
  const ProcessResult result = run(kOneCall, {"main"}, {"PELLIX_BUDGET=lots"});
  EXPECT_EQ(result.err,
            "\n  error: PELLIX_BUDGET must be an amount of US dollars, such as 0.50, not "
            "\"lots\"\n\n");
}

// A daily limit holds across runs: what each run spent is in the ledger beside the record
// database, and removing the ledger starts the count again.
TEST_F(AgentsTest, ADailyLimitHoldsAcrossRuns) {
  ProviderServer server({{{"/v1/chat/completions", 200, answer_file(work_.path(), 10, 500)}}});
  const std::vector<std::string> environment = {"OPENAI_API_KEY=sk-test",
                                                "OPENAI_BASE_URL=" + server.url()};
  for (int i = 0; i < 2; ++i) {
    const ProcessResult result = run(kOneCall, {"main"}, environment);
    EXPECT_EQ(result.status, 0) << result.err;
  }
  ProcessResult result = run(kOneCall, {"main"}, environment);
  EXPECT_EQ(result.err,
            "\n  error: budget exceeded: agent helper's limit of $0.001/day has $0.0006 spent; "
            "this call could cost up to $0.0006\n\n");
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(fs::exists(work_.path() / ".pellix" / "spend.db"));

  fs::remove(work_.path() / ".pellix" / "spend.db");
  result = run(kOneCall, {"main"}, environment);
  EXPECT_EQ(result.status, 0) << result.err;
}

// Requests served at once share one daily limit: each sets its worst case aside before its
// call, so together they never pass it, and a restarted server still knows what was spent.
TEST_F(AgentsTest, ConcurrentRequestsShareOneDailyLimitAcrossRestarts) {
  ProviderServer provider({{{"/v1/chat/completions", 200, answer_file(work_.path(), 10, 500),
                             0.2}}});
  const std::vector<std::string> environment = {"OPENAI_API_KEY=sk-test",
                                                "OPENAI_BASE_URL=" + provider.url()};
  const std::string program =
      "agent helper uses \"gpt-4o-mini\":\n  can reason\n  costs at most $0.002 per day\n"
      "  job idle:\n    return 1\nflow go:\n  return summarize \"tea\"\n";
  const std::string refusal =
      R"({"error":"budget exceeded: agent helper's limit of $0.002/day has $)";
  std::mutex lock;
  int answered = 0;
  int refused = 0;
  const auto count = [&](const Answer& answer) {
    const std::lock_guard<std::mutex> hold(lock);
    if (answer.status == "200 OK") {
      ++answered;  // each costs $0.0003015
    } else {
      EXPECT_EQ(answer.body.substr(0, refusal.size()), refusal) << answer.body;
      ++refused;
    }
  };
  {
    Server server(program, environment, work_.path());
    std::vector<std::thread> clients;
    for (int i = 0; i < 10; ++i) {
      clients.emplace_back([&] { count(server.ask("POST", "/api/go")); });
    }
    for (std::thread& client : clients) client.join();
  }
  Server restarted(program, environment, work_.path());
  for (int i = 0; i < 4; ++i) count(restarted.ask("POST", "/api/go"));
  // Each answer costs $0.0003015 and each call may cost up to $0.000628: after five answers
  // ($0.0015075) no call fits the $0.002 any more, so more would mean the limit leaked.
  EXPECT_LE(answered, 5);
  EXPECT_GE(answered, 4);
  EXPECT_EQ(answered + refused, 14);
  EXPECT_EQ(provider.requests().size(), static_cast<std::size_t>(answered));
}

// A rate limit holds across the requests of a server: calls past it wait for their turn, and
// one whose turn comes after its time limit is refused without reaching the provider.
TEST_F(AgentsTest, ARateLimitHoldsAcrossServedRequests) {
  ProviderServer provider({{{"/v1/chat/completions", 200, answer_file(work_.path(), 10, 500),
                             0.2}}});
  Server server(
      "agent helper uses \"gpt-4o-mini\":\n  can reason\n  allow at most 2 per minute\n"
      "  job idle:\n    return 1\nflow go:\n  return summarize \"tea\"\n",
      {"OPENAI_API_KEY=sk-test", "OPENAI_BASE_URL=" + provider.url(), "PELLIX_AI_TIMEOUT=5"},
      work_.path());
  std::mutex lock;
  std::vector<Answer> answers;
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      Answer answer = server.ask("POST", "/api/go");
      const std::lock_guard<std::mutex> hold(lock);
      answers.push_back(std::move(answer));
    });
  }
  for (std::thread& client : clients) client.join();
  int answered = 0;
  for (const Answer& answer : answers) {
    if (answer.status == "200 OK") {
      ++answered;
    } else {
      EXPECT_EQ(answer.body,
                R"({"error":"rate limit: agent helper allows 2 calls per minute; the next turn )"
                R"(is 60 s away, past this call's time limit"})");
    }
  }
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(provider.requests().size(), 2u);
}

}  // namespace
}  // namespace pellix::testing
