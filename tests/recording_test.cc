// Recording and replaying model calls end to end: recorded through real curl against a
// loopback provider stand-in that takes 200 ms an answer, then replayed with no curl on PATH,
// no key and CI set; what each command does with PELLIX_RECORD, and nothing new without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

constexpr std::string_view kKey = "sk-recording-test-secret-7171";
constexpr int kManyCalls = 20;

std::string many_names() {
  std::string list;
  for (int i = 0; i < kManyCalls; ++i) list += (i > 0 ? ", \"n" : "\"n") + std::to_string(i) + "\"";
  return "[" + list + "]";
}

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
    "  run helper greet \"Ann\"\n"
    "  return summarize \"tea\"\n"
    "flow test_many:\n"
    "  for each name in " +
    many_names() +
    ":\n"
    "    log summarize name\n"
    "  return true\n";

// The stand-in answers after `kDelayMs` milliseconds.
template <int kDelayMs>
class Recording : public ::testing::Test {
 protected:
  Recording() { write_file(work_.path() / "app.plx", kApp); }

  // A command that may reach the stand-in: its key and address are set.
  ProcessResult online(std::vector<std::string> args, std::vector<std::string> environment = {},
                       std::string stdin_text = "") {
    environment.push_back("OPENAI_API_KEY=" + std::string(kKey));
    environment.push_back("OPENAI_BASE_URL=" + provider_.url());
    return pellix(std::move(args), std::move(environment), std::move(stdin_text));
  }

  // A command that cannot reach any provider: no key, no curl, and CI set.
  ProcessResult offline(std::vector<std::string> args, std::vector<std::string> environment = {},
                        std::string stdin_text = "") {
    environment.push_back("PATH=" + no_curl_.path().string());
    environment.push_back("CI=true");
    return pellix(std::move(args), std::move(environment), std::move(stdin_text));
  }

  ProcessResult pellix(std::vector<std::string> args, std::vector<std::string> environment,
                       std::string stdin_text) {
    ProcessOptions options;
    options.working_directory = work_.path();
    options.home = home_.path();
    options.time_limit = std::chrono::seconds(60);
    options.stdin_text = std::move(stdin_text);
    options.environment = std::move(environment);
    ProcessResult result = run_pellix(args, options);
    EXPECT_FALSE(result.timed_out);
    return result;
  }

  fs::path cassette() const { return work_.path() / ".pellix" / "cassettes" / "app.jsonl"; }

  ProviderServer provider_{ServerOptions{
      {{"/v1/chat/completions", 200, fixture("openai-ok.json")}}, false, kDelayMs / 1000.0}};
  TempDir work_;
  TempDir home_;
  TempDir no_curl_;
};

using RecordingTest = Recording<0>;
// Every answer takes as long as a fast real model's.
using SlowProviderRecordingTest = Recording<200>;

TEST_F(SlowProviderRecordingTest, RecordedOnceTheTestsReplayOfflineAlikeAndFast) {
  const ProcessResult recorded = online({"test", "app.plx"}, {"PELLIX_RECORD=once"});
  ASSERT_EQ(recorded.status, 0) << recorded.out << recorded.err;
  EXPECT_EQ(recorded.err, "");
  EXPECT_EQ(provider_.requests().size(), 2u + kManyCalls);
  ASSERT_EQ(lines_of(cassette()).size(), 2u + kManyCalls);

  const std::string replayed_note =
      "  22 model calls replayed from .pellix/cassettes/app.jsonl, at the cost they had when "
      "recorded\n";
  for (int run = 0; run < 3; ++run) {
    const ProcessResult replayed =
        offline({"test", "app.plx", "--trace", "trace" + std::to_string(run) + ".jsonl"});
    EXPECT_EQ(replayed.status, 0) << replayed.out << replayed.err;
    EXPECT_EQ(replayed.out, recorded.out) << "run " << run;
    EXPECT_EQ(replayed.err, replayed_note);
  }
  EXPECT_EQ(provider_.requests().size(), 2u + kManyCalls) << "nothing more was sent";

  // Each stand-in answer took 200 ms; a replayed call takes under a hundredth of that. The
  // median is what is compared: one call that the busy machine happened to pause would say
  // nothing about replay.
  std::vector<double> replayed_ms;
  for (const std::string& line : lines_of(work_.path() / "trace0.jsonl")) {
    if (field(line, "event") != "model_call") continue;
    EXPECT_EQ(field(line, "handling"), "replayed");
    EXPECT_EQ(field(line, "attempts"), "0");
    EXPECT_EQ(field(line, "cost_usd"), "0.00135") << "the recorded cost";
    replayed_ms.push_back(std::stod(field(line, "latency_ms")));
  }
  ASSERT_EQ(replayed_ms.size(), 2u + kManyCalls);
  std::sort(replayed_ms.begin(), replayed_ms.end());
  EXPECT_LT(replayed_ms[replayed_ms.size() / 2], 200.0 / 100)
      << "replay is not at least 100 times faster than the provider";

  // The cassette holds the requests and answers and nothing that reaches or opens an account.
  const std::string text = read_file(cassette());
  EXPECT_NE(text.find(R"("prompt":"About: Ann\n")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("system":"Never: guess")"), std::string::npos) << text;
  for (const std::string_view secret :
       {kKey, std::string_view("Authorization"), std::string_view("Bearer"),
        std::string_view("127.0.0.1")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST_F(RecordingTest, EachModeOverAnExistingCassette) {
  // The cassette holds the main flow's two calls; the tests ask twenty-two more.
  ASSERT_EQ(online({"run", "app.plx", "main"}, {"PELLIX_RECORD=once"}).status, 0);
  ASSERT_EQ(provider_.requests().size(), 2u);
  struct Case {
    std::string mode;
    std::vector<std::string> args;
    int status;
    std::size_t sent;         // requests the stand-in received
    std::size_t lines_after;  // in the cassette
  };
  const std::vector<Case> cases = {
      {"none", {"run", "app.plx", "main"}, 0, 0, 2},
      {"once", {"run", "app.plx", "main"}, 0, 0, 2},
      {"none", {"test", "app.plx"}, 1, 0, 2},
      {"once", {"test", "app.plx"}, 1, 0, 2},
      {"new", {"run", "app.plx", "main"}, 0, 0, 2},
      {"all", {"run", "app.plx", "main"}, 0, 2, 2},  // recorded anew, the old lines dropped
      {"new", {"test", "app.plx"}, 0, 20, 22},       // the greeting replays, the rest is new
      {"all", {"run", "app.plx", "main"}, 0, 2, 22},
      {"all", {"run", "app.plx", "main"}, 0, 2, 22},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.mode + " " + c.args[0]);
    const std::size_t before = provider_.requests().size();
    const ProcessResult result = online(c.args, {"PELLIX_RECORD=" + c.mode});
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_EQ(provider_.requests().size() - before, c.sent);
    EXPECT_EQ(lines_of(cassette()).size(), c.lines_after);
  }
}

TEST_F(RecordingTest, ACallWithNoRecordingFailsNamingWhatDiffers) {
  ASSERT_EQ(online({"run", "app.plx", "main"}, {"PELLIX_RECORD=once"}).status, 0);
  std::string changed = kApp;
  changed.replace(changed.find("greet \"Ann\"\n  return"), 11, "greet \"Bob\"");
  write_file(work_.path() / "app.plx", changed);
  const ProcessResult result = offline({"run", "app.plx", "main"}, {"PELLIX_RECORD=none"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "\n  error: no recorded answer for this call: .pellix/cassettes/app.jsonl; the nearest "
            "recording's prompt differs: recorded \"About: Ann\\n\", asked \"About: Bob\\n\"; to "
            "record it, run again with PELLIX_RECORD=new\n\n");
}

TEST_F(RecordingTest, UnderCiWithoutACassetteTestsMakeNoRealCall) {
  const ProcessResult result = online({"test", "app.plx"}, {"CI=true"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("  [x] test_greeting \u2014 no recorded answer for this call: "
                            ".pellix/cassettes/app.jsonl does not exist (CI is set, and tests "
                            "then make no real model call unless PELLIX_RECORD says to record); "
                            "to record, run once with PELLIX_RECORD=once\n"),
            std::string::npos)
      << result.out;
  EXPECT_TRUE(provider_.requests().empty());
  EXPECT_FALSE(fs::exists(cassette()));

  // Told to record, CI or not, it records.
  const ProcessResult told = online({"test", "app.plx"}, {"CI=true", "PELLIX_RECORD=new"});
  EXPECT_EQ(told.status, 0) << told.out;
  EXPECT_EQ(provider_.requests().size(), 2u + kManyCalls);
}

TEST_F(RecordingTest, WithoutTheSwitchNothingIsRecordedOrReplayedOutsideTests) {
  const ProcessResult before = online({"run", "app.plx", "main"});
  EXPECT_FALSE(fs::exists(cassette()));
  ASSERT_EQ(online({"run", "app.plx", "main"}, {"PELLIX_RECORD=once"}).status, 0);
  const std::size_t sent = provider_.requests().size();
  const ProcessResult after = online({"run", "app.plx", "main"});
  EXPECT_EQ(masked_time(after.out), masked_time(before.out));
  EXPECT_EQ(after.err, before.err);
  EXPECT_EQ(provider_.requests().size(), sent + 2) << "a cassette is used only when asked";
  // Outside CI, a test with no cassette calls the provider as it always did.
  fs::remove(cassette());
  EXPECT_EQ(online({"test", "app.plx"}).status, 0);
  EXPECT_FALSE(fs::exists(cassette()));
}

TEST_F(RecordingTest, AWrongModeStopsEveryCommandFirst) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"run", "app.plx", "main"},
                                               {"test", "app.plx"},
                                               {"bench", "app.plx", "--runs", "1"},
                                               {}}) {
    const ProcessResult result = online(args, {"PELLIX_RECORD=sometimes"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.substr(result.err.find("\n  error")),
              "\n  error: PELLIX_RECORD must be none, once, new or all, not \"sometimes\"\n\n");
    EXPECT_EQ(result.out, "");
  }
  EXPECT_TRUE(provider_.requests().empty());
}

TEST_F(RecordingTest, BenchAndTheInteractiveModeReplayToo) {
  ASSERT_EQ(online({"bench", "app.plx", "--runs", "2"}, {"PELLIX_RECORD=once"}).status, 0);
  const ProcessResult bench = offline({"bench", "app.plx", "--runs", "2"}, {"PELLIX_RECORD=none"});
  EXPECT_EQ(bench.status, 0) << bench.err;
  EXPECT_NE(bench.out.find("  main "), std::string::npos) << bench.out;
  EXPECT_NE(bench.out.find(" 100%\n"), std::string::npos) << bench.out;

  const std::string typed =
      "agent a uses \"gpt-4o-mini\":\n  can reason\n\nsummarize \"tea\"\nexit\n";
  const ProcessResult recorded = online({}, {"PELLIX_RECORD=once"}, typed);
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  ASSERT_TRUE(fs::exists(work_.path() / ".pellix" / "cassettes" / "repl.jsonl"));
  const ProcessResult replayed =
      offline({}, {"PELLIX_RECORD=none", "PELLIX_TRACE=repl-trace.jsonl"}, typed);
  EXPECT_EQ(replayed.out, recorded.out);
  EXPECT_EQ(replayed.err,
            "  1 model call replayed from .pellix/cassettes/repl.jsonl, at the cost it had when "
            "recorded\n");
  int traced_calls = 0;
  for (const std::string& line : lines_of(work_.path() / "repl-trace.jsonl")) {
    if (field(line, "event") != "model_call") continue;
    EXPECT_EQ(field(line, "handling"), "replayed");
    ++traced_calls;
  }
  EXPECT_EQ(traced_calls, 1);
}

// Served requests at once record into one cassette and replay from it.
TEST_F(RecordingTest, ServedRequestsRecordAndReplay) {
  constexpr int kRequests = 8;
  const auto ask_at_once = [](const Server& server) {
    std::vector<std::string> statuses(kRequests);
    std::vector<std::thread> clients;
    for (int i = 0; i < kRequests; ++i) {
      clients.emplace_back([&, i] { statuses[i] = server.ask("POST", "/api/main").status; });
    }
    for (std::thread& client : clients) client.join();
    return statuses;
  };
  {
    Server recording(kApp,
                     {"OPENAI_API_KEY=" + std::string(kKey), "OPENAI_BASE_URL=" + provider_.url(),
                      "PELLIX_RECORD=new"},
                     work_.path());
    for (const std::string& status : ask_at_once(recording)) EXPECT_EQ(status, "200 OK");
  }
  const std::size_t sent = provider_.requests().size();
  ASSERT_GE(sent, 2u);
  Server replaying(kApp, {"PATH=" + no_curl_.path().string(), "PELLIX_RECORD=none"}, work_.path());
  for (const std::string& status : ask_at_once(replaying)) EXPECT_EQ(status, "200 OK");
  EXPECT_EQ(provider_.requests().size(), sent);
}

// The examples' tests pass from their cassettes (where they need one) with no way to reach a
// provider, three times alike.
TEST_F(RecordingTest, TheExamplesTestsPassOfflineThreeTimesAlike) {
  for (const auto& entry : fs::directory_iterator(PELLIX_EXAMPLES_DIR)) {
    if (entry.path().extension() != ".plx") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    fs::copy_file(entry.path(), work_.path() / name, fs::copy_options::overwrite_existing);
    const ProcessResult recorded = online({"test", name}, {"PELLIX_RECORD=once"});
    ASSERT_EQ(recorded.status, 0) << recorded.out << recorded.err;
    for (int run = 0; run < 3; ++run) {
      const ProcessResult replayed = offline({"test", name});
      EXPECT_EQ(replayed.status, 0) << replayed.out << replayed.err;
      EXPECT_EQ(replayed.out, recorded.out);
    }
  }
}

}  // namespace
}  // namespace pellix::testing
