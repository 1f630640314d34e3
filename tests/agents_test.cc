// Agents keep their word, end to end through real curl against a loopback provider stand-in:
// a job calls its own agent's model with its rules as the system instruction, and spend and
// rate limits are kept before anything is spent.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/provider_server.h"
#include "support/subprocess.h"

namespace pellix::testing {
namespace {

namespace fs = std::filesystem;

fs::path fixture(const std::string& name) {
  return fs::path(PELLIX_FIXTURES_DIR) / "providers" / name;
}

std::string masked_time(const std::string& out) {
  return std::regex_replace(out, std::regex("[0-9]+(?=ms\n)"), "#");
}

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

}  // namespace
}  // namespace pellix::testing
