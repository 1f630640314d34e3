// Flows under `pellix serve`: many at once while they wait for a model, quick routes never
// behind them, model calls made in process, time limits, a full queue, whole printed lines,
// requests from other sites, a stop that finishes the work under way, and a standard output that
// went away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/model_runs.h"
#include "support/provider_server.h"
#include "support/served_program.h"
#include "support/subprocess.h"

namespace pellix::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const std::string kHealth = R"({"ok":true,"version":"0.1.0"})";

constexpr std::string_view kModelApp = R"(agent helper uses "gpt-4o-mini":
  can reason
  job greet:
    return 1

record Note:
  words is text

flow consult:
  return reason about "tea"

flow spin:
  n = 0
  repeat 1000000000000 times:
    n = n + 1
  return n

flow quick:
  return 1

flow grow:
  s = "ab"
  repeat 27 times:
    s = s + s
  return s.length

flow shout given word:
  log "{word}{word}{word}{word}{word}{word}{word}{word}{word}{word}"
  return word

flow test_hidden:
  return 1
)";

// Sends `count` requests at once, each on its own connection, and yields their answers.
std::vector<Answer> ask_at_once(std::uint16_t port, const std::string& request, int count) {
  std::vector<std::unique_ptr<Connection>> connections;
  for (int i = 0; i < count; ++i) {
    connections.push_back(std::make_unique<Connection>(port));
    connections.back()->send(request);
  }
  std::vector<Answer> answers;
  for (const auto& connection : connections) {
    answers.push_back(parse_answer(connection->receive_all(milliseconds(20000))));
  }
  return answers;
}

class ServerFlows : public ::testing::Test {
 protected:
  ServerFlows() : provider_(provider_options()) {}

  static ServerOptions provider_options() {
    ServerOptions options;
    options.routes = {{"/v1/chat/completions", 200, fixture("openai-ok.json")}};
    options.delay_seconds = 1.0;
    return options;
  }
  std::vector<std::string> environment() const {
    return {"OPENAI_API_KEY=sk-test", "OPENAI_BASE_URL=" + provider_.url() + "/"};
  }

  ProviderServer provider_;
};

TEST_F(ServerFlows, FlowsWaitForTheirModelsSideBySide) {
  Server server(kModelApp, environment());
  const std::string request = same_origin_request(server.port(), "POST", "/api/consult");
  std::atomic<bool> done = false;
  std::vector<Answer> answers;
  const auto started = Clock::now();
  std::thread flows([&] {
    answers = ask_at_once(server.port(), request, 40);
    done = true;
  });
  // Meanwhile the quick routes answer at once.
  std::this_thread::sleep_for(milliseconds(300));
  for (const std::string_view path : {"/api/health", "/api/note", "/"}) {
    const auto asked = Clock::now();
    EXPECT_EQ(server.ask("GET", path).status, "200 OK") << path;
    EXPECT_LT(Clock::now() - asked, milliseconds(500)) << path;
  }
  EXPECT_FALSE(done);
  flows.join();
  // One after another they would take 40 seconds.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(8));
  for (const Answer& answer : answers) {
    EXPECT_EQ(answer.status, "200 OK") << answer.body;
  }
}

TEST_F(ServerFlows, AFlowOverItsTimeLimitIsAnsweredAndStopped) {
  Server server(kModelApp, environment(), {}, {"--workers", "1", "--flow-timeout", "1"});
  const auto asked = Clock::now();
  const Answer late = server.ask("POST", "/api/spin");
  EXPECT_EQ(late.status, "504 Gateway Timeout");
  EXPECT_EQ(late.body, R"({"error":"flow time limit exceeded"})");
  EXPECT_LT(Clock::now() - asked, milliseconds(5000));
  // The only worker is free again: the loop was stopped, not left running.
  EXPECT_EQ(server.ask("POST", "/api/quick").body, R"({"ok":true,"result":1,"cost":0.0000})");
}

// A model call under way ends with its flow: the only worker is free again at once, not when
// the model's own time limit (minutes) passes.
TEST_F(ServerFlows, AFlowOverItsTimeLimitEndsItsModelCall) {
  ServerOptions silent;
  silent.silent = true;
  const ProviderServer never_answers(silent);
  Server server(kModelApp, {"OPENAI_API_KEY=sk-test", "OPENAI_BASE_URL=" + never_answers.url()}, {},
                {"--workers", "1", "--flow-timeout", "1"});
  const Answer late = server.ask("POST", "/api/consult");
  EXPECT_EQ(late.status, "504 Gateway Timeout");
  const auto asked = Clock::now();
  EXPECT_EQ(server.ask("POST", "/api/quick").body, R"({"ok":true,"result":1,"cost":0.0000})");
  EXPECT_LT(Clock::now() - asked, milliseconds(3000));
}

// A server makes its model calls inside its own process (a waiting flow is a sleeping thread,
// not a curl program each): they work with no curl program on PATH.
TEST_F(ServerFlows, ModelCallsNeedNoCurlProgram) {
  const TempDir empty;
  std::vector<std::string> without_curl = environment();
  without_curl.push_back("PATH=" + empty.path().string());
  Server server(kModelApp, without_curl);
  const Answer answer = server.ask("POST", "/api/consult");
  EXPECT_EQ(answer.status, "200 OK") << answer.body;
  EXPECT_EQ(provider_.wait_for_requests(1).size(), 1u);
}

// 256 MiB is no trouble for the machine, but over the flow's own limit: that request fails
// alone, and the worker it ran on serves the next.
TEST_F(ServerFlows, AFlowOverItsMemoryLimitIsAnsweredAndTheServerGoesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator is not counted";
#endif
  Server server(kModelApp, environment(), {}, {"--workers", "1", "--flow-memory", "64"});
  const Answer grown = server.ask("POST", "/api/grow");
  EXPECT_EQ(grown.status, "500 Internal Server Error");
  EXPECT_EQ(grown.body,
            R"json({"error":"flow \"grow\" went over its memory limit of 64 MiB (serve --flow-memory)"})json");
  EXPECT_EQ(server.ask("POST", "/api/quick").body, R"({"ok":true,"result":1,"cost":0.0000})");
}

TEST_F(ServerFlows, AFullQueueIsAnsweredBusy) {
  Server server(kModelApp, environment(), {}, {"--workers", "1"});
  // One flow runs, four wait, the rest are turned away.
  const std::vector<Answer> answers =
      ask_at_once(server.port(), same_origin_request(server.port(), "POST", "/api/consult"), 8);
  int busy = 0;
  for (const Answer& answer : answers) {
    if (answer.status == "503 Service Unavailable") {
      ++busy;
      EXPECT_NE(answer.headers.find("Retry-After: 1\r\n"), std::string::npos);
      EXPECT_EQ(answer.body, R"({"error":"server busy, try again shortly"})");
    } else {
      EXPECT_EQ(answer.status, "200 OK");
    }
  }
  EXPECT_EQ(busy, 3);
}

TEST_F(ServerFlows, LinesThatFlowsPrintStayWhole) {
  Server server(kModelApp, environment());
  std::vector<std::string> words;
  for (int i = 0; i < 30; ++i) words.push_back(std::string(400, static_cast<char>('a' + i % 26)));
  std::vector<std::thread> clients;
  for (const std::string& word : words) {
    clients.emplace_back([&server, &word] {
      server.ask("POST", "/api/shout", R"({"word":")" + word + "\"}");
    });
  }
  for (std::thread& client : clients) client.join();
  const std::string out = server.process().out();
  int lines = 0;
  for (std::size_t at = out.find("  [info] "); at != std::string::npos;
       at = out.find("  [info] ", at + 1)) {
    const std::string line = out.substr(at + 9, out.find('\n', at) - at - 9);
    ASSERT_EQ(line.size(), 4000U);
    EXPECT_EQ(line, std::string(4000, line[0]));
    ++lines;
  }
  EXPECT_EQ(lines, 30);
}

TEST_F(ServerFlows, OtherSitesCannotStartFlows) {
  Server server(kModelApp, environment());
  const std::string own = "http://localhost:" + std::to_string(server.port());
  const std::string forbidden = R"({"error":"forbidden origin"})";
  const std::string ran = R"({"ok":true,"result":1,"cost":0.0000})";
  struct Case {
    std::string headers;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"", ran},
      {"Sec-Fetch-Site: same-origin\r\n", ran},
      {"Sec-Fetch-Site: none\r\n", ran},
      {"Referer: " + own + "/\r\n", ran},
      {"Sec-Fetch-Site: cross-site\r\n", forbidden},
      {"Sec-Fetch-Site: Same-Site\r\n", forbidden},
      {"Referer: http://evil.example/page\r\n", forbidden},
      {"Referer: " + own + ".evil.example/\r\n", forbidden},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(server.ask("GET", "/api/quick", "", test.headers).body, test.body) << test.headers;
  }
  // Reading the health or the records is not refused.
  EXPECT_EQ(server.ask("GET", "/api/health", "", "Sec-Fetch-Site: cross-site\r\n").body, kHealth);
}

TEST_F(ServerFlows, FlowsNamedAsTestsAreNotServed) {
  Server server(kModelApp, environment());
  EXPECT_EQ(server.ask("GET", "/api/test_hidden").status, "404 Not Found");
  EXPECT_EQ(server.process().out().find("test_hidden"), std::string::npos);
}

TEST_F(ServerFlows, AStopFinishesTheFlowsUnderWay) {
  Server server(kModelApp, environment());
  Connection waiting(server.port());
  waiting.send(same_origin_request(server.port(), "POST", "/api/consult"));
  std::this_thread::sleep_for(milliseconds(300));
  server.process().send_signal(SIGTERM);
  const Answer answer = parse_answer(waiting.receive_all(milliseconds(10000)));
  EXPECT_EQ(answer.status, "200 OK") << answer.body;
  EXPECT_EQ(server.process().wait_for_exit(milliseconds(10000)), 0);
  EXPECT_FALSE(Connection(server.port()).is_open());
}

// A reader of the server's output that goes away (a pipe into `head`) leaves it serving.
TEST_F(ServerFlows, AClosedStandardOutputIsTolerated) {
  TempDir work;
  write_file(work.path() / "app.plx", std::string(kModelApp));
  const std::string script = R"(
import subprocess, sys, urllib.request
server = subprocess.Popen([sys.argv[1], "serve", "app.plx", "--port", "0"], stdout=subprocess.PIPE)
port = None
while port is None:
    line = server.stdout.readline().decode()
    if "running at" in line:
        port = int(line.rsplit(":", 1)[1])
server.stdout.close()
for i in range(3):
    with urllib.request.urlopen("http://127.0.0.1:%d/api/shout" % port, data=b'{"word":"x"}') as answer:
        print(answer.status)
print("running" if server.poll() is None else "ended")
server.terminate()
print(server.wait())
)";
  ProcessOptions options;
  options.working_directory = work.path();
  options.time_limit = std::chrono::seconds(60);
  const ProcessResult result =
      run_program({PELLIX_PYTHON3, "-c", script, pellix_binary().string()}, options);
  EXPECT_EQ(result.out, "200\n200\n200\nrunning\n0\n") << result.err;
}

}  // namespace
}  // namespace pellix::testing
