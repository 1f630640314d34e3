// Real model calls end to end: `pellix run` starts real curl against a provider stand-in on the
// loopback address (for the providers whose address can be set), or a stand-in curl first on
// PATH that records its arguments (for those whose host is fixed), and prints the run report or
// the error.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/model_runs.h"
#include "support/provider_server.h"
#include "support/subprocess.h"

namespace pellix::testing {
namespace {

namespace fs = std::filesystem;

// A program whose flow "main" returns `expression`, with one agent using `model`.
std::string program(const std::string& model, const std::string& expression) {
  return "agent helper uses \"" + model +
         "\":\n  can reason\n  job greet:\n    return 1\nflow main:\n  return " + expression + "\n";
}

// The run report of an AI result, with the milliseconds masked.
std::string report(const std::string& result, const std::string& confidence,
                   const std::string& model, const std::string& cost, bool charged) {
  std::string text = "\n  result:     " + result + "\n  confidence: " + confidence +
                     "\n  model:      " + model + "\n  cost:       $" + cost + "\n";
  if (charged) text += "  total cost: $" + cost + "\n";
  return text + "  time:       #ms\n\n";
}

std::string error_report(const std::string& message) { return "\n  error: " + message + "\n\n"; }

// A curl that records its arguments (NUL-separated), its private configuration and standard
// input, writes `err` to standard error, prints the answer file and the lines of its -w format
// (the HTTP status, no retry headers) and exits with `status`.
struct StandInCurl {
  int status = 0;
  std::string err;
  std::optional<fs::path> answer;
  int http_status = 200;
};

class ProviderTest : public ::testing::Test {
 protected:
  ProcessResult run(const std::string& source, std::vector<std::string> environment) {
    write_file(work_.path() / "app.plx", source);
    ProcessOptions options;
    options.working_directory = work_.path();
    options.home = home_.path();
    options.time_limit = std::chrono::seconds(60);
    options.environment = std::move(environment);
    ProcessResult result = run_pellix({"run", "app.plx", "main"}, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, 0) << result.err;
    return result;
  }

  // Puts a stand-in curl into a folder of its own and yields the PATH entry that puts it
  // first.
  std::string install(const StandInCurl& curl) {
    const fs::path bin = work_.path() / "bin";
    fs::create_directories(bin);
    write_file(work_.path() / "stand-in.err", curl.err);
    std::string script =
        "#!/bin/sh\nfor argument in \"$@\"; do printf '%s\\0' \"$argument\"; done > '" +
        arguments_file().string() + "'\ncat /dev/fd/3 > '" +
        (work_.path() / "stand-in.config").string() + "'\ncat > '" +
        (work_.path() / "stand-in.in").string() + "'\ncat '" +
        (work_.path() / "stand-in.err").string() + "' >&2\n";
    if (curl.answer) {
      script += "cat '" + curl.answer->string() + "'\nprintf '\\n" +
                std::to_string(curl.http_status) + "\\n\\n'\n";
    }
    script += "exit " + std::to_string(curl.status) + "\n";
    write_file(bin / "curl", script);
    fs::permissions(bin / "curl", fs::perms::owner_all);
    return "PATH=" + bin.string() + ":" + std::string(std::getenv("PATH"));
  }

  fs::path arguments_file() const { return work_.path() / "stand-in.args"; }

  // The arguments the stand-in curl was given, or nothing when it never ran.
  std::optional<std::vector<std::string>> recorded_arguments() const {
    if (!fs::exists(arguments_file())) return std::nullopt;
    const std::string content = read_file(arguments_file());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < content.size()) {
      const std::size_t end = content.find('\0', start);
      arguments.push_back(content.substr(start, end - start));
      start = end + 1;
    }
    return arguments;
  }

  TempDir work_;
  TempDir home_;
};

// A topic holding what the prompt escaping must handle: a backslash, a tab, a line feed and
// text beyond ASCII.
const std::string kTopic = "\"tea\\time\there\nthen \xC3\xA9t\xC3\xA9 <b>\"";
const std::string kEscapedPrompt = "About: tea\\\\time\\there\\nthen \xC3\xA9t\xC3\xA9 <b>\\n";

TEST_F(ProviderTest, OpenAiThroughItsBaseUrl) {
  ProviderServer server({{{"/v1/chat/completions", 200, fixture("openai-ok.json")}}});
  const ProcessResult result =
      run(program("gpt-4o-mini", "reason about " + kTopic),
          {"OPENAI_API_KEY=sk-test", "OPENAI_BASE_URL=" + server.url() + "/"});

  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(masked_time(result.out),
            report("Hello! How can I assist you today? Use <b>bold</b> & more.", "0.85",
                   "gpt-4o-mini", "0.0014", true));
  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(requests[0].header("Authorization"), std::vector<std::string>{"Bearer sk-test"});
  EXPECT_EQ(requests[0].body,
            R"({"model":"gpt-4o-mini","max_tokens":1024,"messages":[{"role":"user","content":")" +
                kEscapedPrompt + R"("}]})");
}

// The compatible endpoint sends a key only when one of its own variables holds one; an
// Anthropic key never leaves for another host.
TEST_F(ProviderTest, CompatibleEndpointThroughPellixBaseUrl) {
  ProviderServer server({{{"/v1/chat/completions", 200, fixture("openai-ok.json")}}});
  struct Case {
    std::string name;
    std::vector<std::string> keys;
    std::vector<std::string> authorization;
  };
  const std::vector<Case> cases = {
      {"no key", {}, {}},
      {"Anthropic key only", {"ANTHROPIC_API_KEY=sk-ant-secret"}, {}},
      {"Pellix key", {"PELLIX_API_KEY=px-key", "OPENAI_API_KEY=sk-openai"}, {"Bearer px-key"}},
      {"OpenAI key", {"OPENAI_API_KEY=sk-openai"}, {"Bearer sk-openai"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::vector<std::string> environment = c.keys;
    environment.push_back("PELLIX_BASE_URL=" + server.url());
    environment.push_back("OPENAI_BASE_URL=http://127.0.0.1:" +
                          std::to_string(closed_loopback_port()));
    const ProcessResult result = run(program("my-model", "reason about \"tea\""), environment);
    EXPECT_EQ(result.status, 0) << result.err;
    // No provider lists this model, so it costs nothing.
    EXPECT_EQ(masked_time(result.out),
              report("Hello! How can I assist you today? Use <b>bold</b> & more.", "0.85",
                     "my-model", "0.0000", false));
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), i + 1);
    EXPECT_EQ(requests[i].path, "/v1/chat/completions");
    EXPECT_EQ(requests[i].header("Authorization"), c.authorization);
    EXPECT_EQ(
        requests[i].body,
        R"({"model":"my-model","max_tokens":1024,"messages":[{"role":"user","content":"About: tea\n"}]})");
  }
}

TEST_F(ProviderTest, LocalModelServerThroughPellixLocalUrl) {
  ProviderServer server({{{"/api/generate", 200, fixture("ollama-ok.json")}}});
  const ProcessResult result = run(program("llama3", "reason about " + kTopic),
                                   {"PELLIX_LOCAL_URL=" + server.url(), "OPENAI_API_KEY=sk-x"});

  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // The answer's \u003c, \u003e and \u0026 come back as the characters they stand for.
  EXPECT_EQ(masked_time(result.out),
            report("The sky is blue because of Rayleigh scattering: <short> light & long light.",
                   "0.80", "llama3", "0.0000", false));
  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/generate");
  EXPECT_EQ(requests[0].header("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(requests[0].header("Authorization"), std::vector<std::string>{});
  EXPECT_EQ(requests[0].body,
            R"({"model":"llama3","prompt":")" + kEscapedPrompt + R"(","stream":false})");
}

const std::string kDebatePrompt =
    "Debate this topic: \\\"tabs\\\"\\nPresent 3 rounds of arguments.\\nFormat:\\nFOR: "
    "[argument]\\nAGAINST: [argument]\\nAfter all rounds, give a VERDICT with your "
    "recommendation and confidence level.";

// The argument list holds no key and no prompt: the URL and headers come from the private
// configuration, the body from standard input.
const std::vector<std::string> kCurlArguments = {
    "-q", "-sS", "--config", "/dev/fd/3", "--data-binary", "@-", "-w",
    "\\n%{http_code}\\n%header{retry-after}\\n%header{retry-after-ms}"};

TEST_F(ProviderTest, AnthropicGetsItsRequestByteForByte) {
  const std::string path = install({0, "", fixture("anthropic-ok.json")});
  const ProcessResult result = run(program("claude-sonnet-4-6", "debate \"tabs\": for long"),
                                   {path, "ANTHROPIC_API_KEY=sk-ant-test"});

  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(masked_time(result.out),
            report("Hello! \"Pellix\" says hi.\nSecond line \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80",
                   "0.85", "claude-sonnet-4-6", "0.0330", true));
  EXPECT_EQ(recorded_arguments(), kCurlArguments);
  EXPECT_EQ(read_file(work_.path() / "stand-in.config"),
            "url = \"https://api.anthropic.com/v1/messages\"\n"
            "header = \"x-api-key: sk-ant-test\"\n"
            "header = \"anthropic-version: 2023-06-01\"\n"
            "header = \"content-type: application/json\"\n");
  EXPECT_EQ(
      read_file(work_.path() / "stand-in.in"),
      R"({"model":"claude-sonnet-4-6","max_tokens":1024,"messages":[{"role":"user","content":")" +
          kDebatePrompt + R"("}]})");
}

TEST_F(ProviderTest, GoogleGetsItsRequestByteForByte) {
  const std::string path = install({0, "", fixture("google-ok.json")});
  const ProcessResult result =
      run(program("gemini-pro", "reason about " + kTopic), {path, "GOOGLE_API_KEY=g-key"});

  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(masked_time(result.out), report("Hello there! How can I help you today?\n", "0.85",
                                            "gemini-pro", "0.0000", false));
  EXPECT_EQ(recorded_arguments(), kCurlArguments);
  // The key travels in a header, never in the URL.
  EXPECT_EQ(read_file(work_.path() / "stand-in.config"),
            "url = \"https://generativelanguage.googleapis.com/v1beta/models/"
            "gemini-pro:generateContent\"\n"
            "header = \"Content-Type: application/json\"\n"
            "header = \"x-goog-api-key: g-key\"\n");
  EXPECT_EQ(read_file(work_.path() / "stand-in.in"),
            R"({"contents":[{"parts":[{"text":")" + kEscapedPrompt + R"("}]}]})");
}

// Without its key a provider is not called at all; a bad time limit is refused before curl
// starts too.
TEST_F(ProviderTest, MissingKeysAndBadTimeLimitsStopBeforeCurl) {
  struct Case {
    std::string model;
    std::vector<std::string> environment;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"claude-sonnet-4-6",
       {"OPENAI_API_KEY=sk-openai", "GOOGLE_API_KEY=g"},
       "No API key. Set ANTHROPIC_API_KEY in your environment.\n\n"
       "  export ANTHROPIC_API_KEY=your-key-here"},
      {"gpt-4o-mini",
       {"ANTHROPIC_API_KEY=sk-ant", "PELLIX_API_KEY=px"},
       "No API key. Set OPENAI_API_KEY in your environment.\n\n"
       "  export OPENAI_API_KEY=your-key-here"},
      {"gpt-4o-mini",
       {"OPENAI_API_KEY="},
       "No API key. Set OPENAI_API_KEY in your environment.\n\n"
       "  export OPENAI_API_KEY=your-key-here"},
      {"gemini-pro",
       {"ANTHROPIC_API_KEY=sk-ant"},
       "No API key. Set GOOGLE_API_KEY in your environment.\n\n"
       "  export GOOGLE_API_KEY=your-key-here"},
      {"llama3",
       {"PELLIX_AI_TIMEOUT=2m"},
       "PELLIX_AI_TIMEOUT must be a whole number of seconds, 1 or more, not \"2m\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    std::vector<std::string> environment = c.environment;
    environment.push_back(install({0, "", fixture("openai-ok.json")}));
    const ProcessResult result = run(program(c.model, "summarize \"text\""), environment);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, error_report(c.message));
    EXPECT_EQ(recorded_arguments(), std::nullopt);
  }
}

TEST_F(ProviderTest, CurlMissingFromPath) {
  const fs::path empty = work_.path() / "empty";
  fs::create_directories(empty);
  const ProcessResult result =
      run(program("llama3", "summarize \"text\""), {"PATH=" + empty.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, error_report("Failed to call API: curl: No such file or directory"));
}

// curl runs with -s: a failure usually leaves standard error empty, and the exit status says
// what happened.
TEST_F(ProviderTest, CurlFailuresAreNamed) {
  const fs::path not_utf8 = work_.path() / "not-utf8.json";
  write_file(not_utf8, "{\"text\":\"caf\xE9\"}");
  struct Case {
    std::string name;
    StandInCurl curl;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"exit 6",
       {6, "", std::nullopt},
       "API call failed: curl exit status 6 (could not resolve host)"},
      {"exit 28", {28, "", std::nullopt}, "API call failed: curl exit status 28 (timed out)"},
      {"exit 2", {2, "", std::nullopt}, "API call failed: curl exit status 2"},
      {"explained",
       {35, "curl: (35) OpenSSL SSL_connect: Connection reset\n", std::nullopt},
       "API call failed: curl: (35) OpenSSL SSL_connect: Connection reset"},
      {"explained, not UTF-8",
       {1, "bad \xFF byte", std::nullopt},
       "API call failed: bad \xEF\xBF\xBD byte"},
      {"answer not UTF-8",
       {0, "", not_utf8},
       "Invalid response: the answer is not UTF-8 text (byte 12)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult result = run(program("claude-sonnet-4-6", "summarize \"text\""),
                                     {install(c.curl), "ANTHROPIC_API_KEY=sk-ant"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, error_report(c.message));
  }
}

TEST_F(ProviderTest, RealCurlFailuresAreNamed) {
  const fs::path not_utf8 = work_.path() / "not-utf8.json";
  write_file(not_utf8, "{\"response\":\"\xFF\xFE\"}");
  ProviderServer server({{{"/api/generate", 200, not_utf8}}});
  const ProcessResult refused =
      run(program("llama3", "summarize \"text\""),
          {"PELLIX_LOCAL_URL=http://127.0.0.1:" + std::to_string(closed_loopback_port())});
  EXPECT_EQ(refused.status, 1);
  // curl's own message names the host.
  EXPECT_TRUE(std::regex_match(refused.err,
                               std::regex("\n  error: API call failed: curl: \\(7\\) Failed to "
                                          "connect to 127\\.0\\.0\\.1 port [0-9]+ .*\n\n")))
      << refused.err;

  const ProcessResult garbled =
      run(program("llama3", "summarize \"text\""), {"PELLIX_LOCAL_URL=" + server.url()});
  EXPECT_EQ(garbled.status, 1);
  EXPECT_EQ(garbled.err, error_report("Invalid response: the answer is not UTF-8 text (byte 13)"));
}

// A wrong key, an exhausted quota or an unknown model is the provider speaking, not the model.
TEST_F(ProviderTest, ProviderErrorsAreErrorsNotAnswers) {
  ProviderServer server({{{"/v1/chat/completions", 401, fixture("openai-error.json")},
                          {"/api/generate", 404, fixture("ollama-error.json")}}});
  ProviderServer quota({{{"/v1/chat/completions", 429, fixture("openai-quota.json")}}});
  struct Case {
    std::string model;
    std::vector<std::string> environment;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"gpt-4o-mini",
       {"OPENAI_API_KEY=sk-proj-abcd", "OPENAI_BASE_URL=" + server.url()},
       "API error: Incorrect API key provided: sk-proj-****abcd. You can find your API key at "
       "https://platform.openai.com/account/api-keys."},
      {"gpt-4o-mini",
       {"OPENAI_API_KEY=sk-proj-abcd", "OPENAI_BASE_URL=" + quota.url(),
        "PELLIX_AI_RETRY_DELAY_MS=1"},
       "API error: You exceeded your current quota, please check your plan and billing details. "
       "(HTTP 429, 3 attempts)"},
      {"llama9",
       {"PELLIX_LOCAL_URL=" + server.url()},
       "API error: model \"llama9\" not found, try pulling it first"},
      // A server that knows no such path.
      {"my-model",
       {"PELLIX_BASE_URL=" + server.url() + "/nowhere"},
       "API error: 404 page not found"},
      {"claude-sonnet-4-6",
       {install({0, "", fixture("anthropic-error.json"), 401}), "ANTHROPIC_API_KEY=sk-ant"},
       "API error: invalid x-api-key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ProcessResult result = run(program(c.model, "summarize \"text\""), c.environment);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, error_report(c.message));
  }
}

// A prompt of 200 KiB: longer than one argument may be, so the body reaches curl on its
// standard input.
std::string long_topic() {
  std::string topic;
  while (topic.size() < 200 * 1024) topic += "tea\\time\tand \xC3\xA9t\xC3\xA9 ";
  return topic;
}

std::string long_body(const std::string& topic) {
  std::string escaped;
  for (const char c : topic) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '\t')
      escaped += "\\t";
    else
      escaped += c;
  }
  return R"({"model":"my-model","max_tokens":1024,"messages":[{"role":"user","content":"About: )" +
         escaped + R"(\n"}]})";
}

TEST_F(ProviderTest, LongPromptTravelsOnStandardInput) {
  ProviderServer server({{{"/v1/chat/completions", 200, fixture("openai-ok.json")}}});
  const std::string topic = long_topic();
  const ProcessResult result = run(program("my-model", "reason about \"" + topic + "\""),
                                   {"PELLIX_BASE_URL=" + server.url()});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].body == long_body(topic)) << "the body arrived changed";
}

TEST_F(ProviderTest, SilentServerRunsIntoTheTimeLimit) {
  ServerOptions silent;
  silent.silent = true;
  ProviderServer server(silent);
  const std::string topic = long_topic();
  const auto started = std::chrono::steady_clock::now();
  const ProcessResult result = run(program("my-model", "reason about \"" + topic + "\""),
                                   {"PELLIX_BASE_URL=" + server.url(), "PELLIX_AI_TIMEOUT=1"});
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, error_report("API call failed: no answer within 1 s"));
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(10));
  // The whole request had arrived; it was the answer that never came.
  const std::vector<RecordedRequest> requests = server.wait_for_requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].body == long_body(topic)) << "the body arrived changed";
}

// The flows of today's models, each against its provider's stand-in through real curl: the
// text, the request shape each needs and the cost from its token counts.
TEST_F(ProviderTest, TodaysModelsRunEndToEnd) {
  struct Case {
    std::string model;
    std::string path;
    std::string answer;
    std::string base_variable;
    std::string key_variable;
    std::string text;
    std::string cost;
    std::string body_part;  // a piece of the request body that must be there
  };
  const std::vector<Case> cases = {
      {"gpt-5", "/v1/chat/completions", "openai-reasoning-ok.json", "OPENAI_BASE_URL",
       "OPENAI_API_KEY", "Blue light scatters most.", "0.0325", R"("max_completion_tokens":16384)"},
      {"o3-mini", "/v1/chat/completions", "openai-ok.json", "OPENAI_BASE_URL", "OPENAI_API_KEY",
       "Hello! How can I assist you today? Use <b>bold</b> & more.", "0.0099",
       R"("max_completion_tokens":16384)"},
      {"claude-haiku-4-5", "/v1/messages", "anthropic-multi-block.json", "ANTHROPIC_BASE_URL",
       "ANTHROPIC_API_KEY",
       "I'll look that up.The sky is blue because air scatters short wavelengths more.", "0.0110",
       R"("max_tokens":1024)"},
      {"gemini-2.5-flash", "/v1beta/models/gemini-2.5-flash:generateContent",
       "google-multi-part.json", "GOOGLE_BASE_URL", "GEMINI_API_KEY",
       "The sky is blue because of Rayleigh scattering.", "0.0053", R"({"contents":)"},
      {"llama3.2", "/api/generate", "ollama-ok.json", "PELLIX_LOCAL_URL", "",
       "The sky is blue because of Rayleigh scattering: <short> light & long light.", "0.0000",
       R"("stream":false)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    ProviderServer server({{{c.path, 200, fixture(c.answer)}}});
    std::vector<std::string> environment = {c.base_variable + "=" + server.url() + "/"};
    if (!c.key_variable.empty()) environment.push_back(c.key_variable + "=secret-key");
    const ProcessResult result = run(program(c.model, "reason about \"sky\""), environment);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(masked_time(result.out),
              report(c.text, c.model == "llama3.2" ? "0.80" : "0.85", c.model, c.cost,
                     c.cost != "0.0000"));
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, c.path);
    EXPECT_NE(requests[0].body.find(c.body_part), std::string::npos) << requests[0].body;
    if (c.key_variable == "GEMINI_API_KEY") {
      EXPECT_EQ(requests[0].header("x-goog-api-key"), std::vector<std::string>{"secret-key"});
    }
  }
}

// What the model said that is not an answer is an error; an answer cut short is kept, with a
// warning.
TEST_F(ProviderTest, RefusalsBlocksAndOutputLimitsAreTold) {
  struct Case {
    std::string model;
    std::string path;
    std::string answer;
    std::string base_variable;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"gpt-4o", "/v1/chat/completions", "openai-refusal.json", "OPENAI_BASE_URL", 1, "",
       error_report("model refused: I'm sorry, I can't help with that.")},
      {"o3-mini", "/v1/chat/completions", "openai-length-empty.json", "OPENAI_BASE_URL", 1, "",
       error_report("the model stopped at its output limit before answering")},
      {"gemini-2.5-flash", "/v1beta/models/gemini-2.5-flash:generateContent",
       "google-blocked.json", "GOOGLE_BASE_URL", 1, "",
       error_report("blocked by the provider: SAFETY")},
      {"gpt-5", "/v1/chat/completions", "openai-length.json", "OPENAI_BASE_URL", 0,
       report("The sky is blue because", "0.85", "gpt-5", "0.0213", true),
       "warning: the answer of gpt-5 reached its output limit and may be cut short\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ProviderServer server({{{c.path, 200, fixture(c.answer)}}});
    const ProcessResult result =
        run(program(c.model, "reason about \"sky\""),
            {c.base_variable + "=" + server.url(), "OPENAI_API_KEY=k", "GOOGLE_API_KEY=k"});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(masked_time(result.out), c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

// Busy providers are asked again, with backoff or as long as they say; errors that another
// attempt cannot mend are final at once.
TEST_F(ProviderTest, TransientFailuresAreRetried) {
  const fs::path overloaded = fixture("anthropic-overloaded.json");
  const fs::path ok = fixture("openai-ok.json");
  const std::string chat = "/v1/chat/completions";
  struct Case {
    std::string name;
    std::vector<ServerRoute> routes;
    std::vector<std::string> environment;
    std::size_t attempts;
    std::string err;  // empty: the call succeeds
    std::chrono::milliseconds at_least{0};
  };
  const std::vector<Case> cases = {
      {"503 then success", {{chat, 503, overloaded}, {chat, 200, ok}}, {}, 2, ""},
      {"408, 409, 500, 502 then success",
       {{chat, 408, overloaded}, {chat, 409, overloaded}, {chat, 500, overloaded},
        {chat, 502, overloaded}, {chat, 200, ok}},
       {"PELLIX_AI_RETRIES=4"},
       5,
       ""},
      {"504 every time",
       {{chat, 504, overloaded}},
       {},
       3,
       error_report("API error: Overloaded (HTTP 504, 3 attempts)")},
      {"retries turned off",
       {{chat, 503, overloaded}},
       {"PELLIX_AI_RETRIES=0"},
       1,
       error_report("API error: Overloaded (HTTP 503, 1 attempt)")},
      {"retry-after-ms honoured",
       {{chat, 429, overloaded, 0.0, "-", "400"}, {chat, 200, ok}},
       {},
       2,
       "",
       std::chrono::milliseconds(400)},
      {"retry-after honoured",
       {{chat, 429, overloaded, 0.0, "1", "-"}, {chat, 200, ok}},
       {},
       2,
       "",
       std::chrono::milliseconds(1000)},
      {"400", {{chat, 400, overloaded}}, {}, 1, error_report("API error: Overloaded")},
      {"401", {{chat, 401, fixture("openai-error.json")}}, {}, 1,
       error_report("API error: Incorrect API key provided: sk-proj-****abcd. You can find your "
                    "API key at https://platform.openai.com/account/api-keys.")},
      {"403", {{chat, 403, overloaded}}, {}, 1, error_report("API error: Overloaded")},
      {"404", {{chat, 404, overloaded}}, {}, 1, error_report("API error: Overloaded")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderServer server({c.routes});
    std::vector<std::string> environment = c.environment;
    environment.insert(environment.end(), {"OPENAI_API_KEY=k", "OPENAI_BASE_URL=" + server.url(),
                                           "PELLIX_AI_RETRY_DELAY_MS=1"});
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult result = run(program("gpt-4o", "summarize \"text\""), environment);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(server.requests().size(), c.attempts);
    EXPECT_GE(took, c.at_least);
  }

  // Anthropic's 529 "overloaded", with the backoff of the SDKs shortened.
  ProviderServer anthropic({{{"/v1/messages", 529, overloaded}}});
  const ProcessResult result =
      run(program("claude-haiku-4-5", "summarize \"text\""),
          {"ANTHROPIC_API_KEY=k", "ANTHROPIC_BASE_URL=" + anthropic.url(),
           "PELLIX_AI_RETRY_DELAY_MS=1"});
  EXPECT_EQ(result.err, error_report("API error: Overloaded (HTTP 529, 3 attempts)"));
  EXPECT_EQ(anthropic.requests().size(), 3u);
}

// A misspelt name goes to the local server without the key that is set, and its failure says
// how to route the name.
TEST_F(ProviderTest, UnknownNamesGoToTheLocalServerWithoutAKey) {
  ProviderServer server({{{"/v1/chat/completions", 404, fixture("ollama-error.json")}}});
  const ProcessResult result =
      run(program("gtp-4o", "summarize \"text\""),
          {"OPENAI_API_KEY=sk-secret", "PELLIX_API_KEY=px-secret", "PELLIX_LOCAL_URL=" + server.url()});
  EXPECT_EQ(result.status, 1);
  // The checker sees it coming.
  EXPECT_EQ(result.err,
            "  warning: agent \"helper\" uses \"gtp-4o\", which no provider serves: its calls go "
            "to the local model server at " + server.url() + "\n" +
            error_report("no provider claims the model \"gtp-4o\", so it went to the local server "
                         "at " + server.url() + ", which failed (API error: model \"llama9\" not "
                         "found, try pulling it first). Check the name, or route it: "
                         "PELLIX_PROVIDER=anthropic, openai, google, local or openai_compatible, "
                         "with PELLIX_BASE_URL for a gateway"));
  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), std::vector<std::string>{});
}

// The pid of the first child of `parent` named `name`, once there is one.
std::optional<int> child_named(int parent, const std::string& name) {
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    const std::size_t close = line.rfind(')');
    const std::size_t open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && line.substr(open + 1, close - open - 1) == name) return std::stoi(pid);
  }
  return std::nullopt;
}

bool has_ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// During a real call anyone may read curl's command line: it holds neither the key nor the
// prompt. Ending pellix ends curl with it.
TEST_F(ProviderTest, SecretsStayOffTheCommandLineAndCurlEndsWithPellix) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    ServerOptions silent;
    silent.silent = true;
    ProviderServer server(silent);
    write_file(work_.path() / "app.plx", program("gpt-4o", "reason about \"prompt-marker\""));
    ProcessOptions options;
    options.working_directory = work_.path();
    options.home = home_.path();
    options.environment = {"OPENAI_API_KEY=sk-very-secret", "OPENAI_BASE_URL=" + server.url()};
    BackgroundPellix pellix({"run", "app.plx", "main"}, options);
    std::optional<int> curl;
    ASSERT_TRUE(pellix.wait_until(
        [&] { return (curl = child_named(pellix.pid(), "curl")).has_value(); },
        std::chrono::seconds(10)));
    ASSERT_EQ(server.wait_for_requests(1).size(), 1u);
    std::string command_line = read_file("/proc/" + std::to_string(*curl) + "/cmdline");
    std::replace(command_line.begin(), command_line.end(), '\0', ' ');
    EXPECT_EQ(command_line.find("sk-very-secret"), std::string::npos) << command_line;
    EXPECT_EQ(command_line.find("prompt-marker"), std::string::npos) << command_line;
    EXPECT_EQ(command_line.find("Bearer"), std::string::npos) << command_line;

    ::kill(pellix.pid(), signal_number);
    EXPECT_TRUE(pellix.wait_until([&] { return !pellix.is_running(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(pellix.wait_until([&] { return has_ended(*curl); }, std::chrono::seconds(5)))
        << "curl " << *curl << " outlived pellix";
  }
}

// `doctor` shows how each provider is set up without showing a key, where a name goes, and
// pings what is configured.
TEST_F(ProviderTest, DoctorReportsSetupRouteAndPing) {
  ProviderServer anthropic({{{"/v1/messages", 200, fixture("anthropic-thinking.json")}}});
  ProviderServer google({{{"/v1beta/models/gemini-2.5-flash:generateContent", 503,
                           fixture("anthropic-overloaded.json")}}});
  ProcessOptions options;
  options.working_directory = work_.path();
  options.home = home_.path();
  options.environment = {"ANTHROPIC_API_KEY=sk-ant-very-secret",
                         "ANTHROPIC_BASE_URL=" + anthropic.url(),
                         "GEMINI_API_KEY=gm-very-secret",
                         "GOOGLE_BASE_URL=" + google.url(),
                         "OPENAI_API_KEY=sk-openai-very-secret",
                         "PELLIX_AI_RETRIES=0"};
  const ProcessResult report = run_pellix({"doctor", "claude-haiku-4-5"}, options);
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_EQ(report.out.find("very-secret"), std::string::npos) << report.out;
  const std::string anthropic_line = "    anthropic          key set (ANTHROPIC_API_KEY)   " +
                                     anthropic.url() + " (ANTHROPIC_BASE_URL)\n";
  EXPECT_NE(report.out.find(anthropic_line), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("    openai_compatible  no key sent (no base URL)     "
                            "http://localhost:11434 (default)\n"),
            std::string::npos)
      << report.out;
  EXPECT_NE(report.out.find("\n  Model claude-haiku-4-5\n    provider:  anthropic\n    endpoint:  " +
                            anthropic.url() + "/v1/messages\n    key:       set\n"),
            std::string::npos)
      << report.out;
  EXPECT_NE(report.out.find("    price:     $1 in, $5 out per million tokens (list price)\n"),
            std::string::npos)
      << report.out;

  // OpenAI's key is set, but its host is not a loopback stand-in: name a model instead.
  const ProcessResult pinged = run_pellix({"doctor", "claude-haiku-4-5", "--ping"}, options);
  EXPECT_EQ(pinged.status, 0) << pinged.out;
  EXPECT_TRUE(std::regex_search(
      pinged.out, std::regex("\n  Ping\n    anthropic          claude-haiku-4-5: ok in [0-9]+ ms\n")))
      << pinged.out;
  const ProcessResult failed = run_pellix({"doctor", "gemini-2.5-flash", "--ping"}, options);
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.out.find("    google             gemini-2.5-flash: failed: API error: "
                            "Overloaded (HTTP 503, 1 attempt)\n"),
            std::string::npos)
      << failed.out;

  const ProcessResult wrong = run_pellix({"doctor", "a", "b"}, options);
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "Usage: pellix doctor [model] [--ping]\n");
}

}  // namespace
}  // namespace pellix::testing
