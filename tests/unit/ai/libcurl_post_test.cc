// A request posted through libcurl in this process (as a server does) and through the curl
// program (as every other command does), against a real loopback stand-in: the provider sees
// the same request, and the caller the same answer or the same failure text.
#include "ai/libcurl_post.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ai/curl.h"
#include "support/provider_server.h"
#include "support/subprocess.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using testing::ProviderServer;
using testing::ServerOptions;
using testing::ServerRoute;

constexpr const char* kPath = "/v1/chat/completions";

fs::path fixture(const std::string& name) {
  return fs::path(PELLIX_FIXTURES_DIR) / "providers" / name;
}

ProviderRequest request_to(const std::string& base) {
  return {base + kPath,
          {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-both-ways"}},
          R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":"caf\u00e9 \"x\""}]})"};
}

// An answer or a failure, as one text to compare.
std::string outcome(const Result<HttpAnswer>& answer) {
  if (!answer) return "failed: " + answer.error().message;
  return std::to_string(answer->status) + " retry " +
         (answer->retry_after ? std::to_string(answer->retry_after->count()) : "none") + "\n" +
         answer->body;
}

Result<HttpAnswer> post(const ProviderRequest& request, bool in_process,
                        std::chrono::seconds time_limit = std::chrono::seconds(10)) {
  CurlSettings settings;
  settings.time_limit = time_limit;
  settings.in_process = in_process;
  return post_with_curl(request, settings);
}

TEST(LibcurlPost, AnswersAndFailuresAreTheCurlProgramsOwn) {
  const testing::TempDir folder;
  const fs::path not_utf8 = folder.path() / "not-utf8.json";
  std::ofstream(not_utf8, std::ios::binary) << "{\"content\":\"\xff\xfe\"}";
  struct Case {
    std::string name;
    std::vector<ServerRoute> routes;  // none: nothing listens
    std::chrono::seconds time_limit;
    std::string expected_start;
  };
  const std::vector<Case> cases = {
      {"ok",
       {{kPath, 200, fixture("openai-ok.json")}},
       std::chrono::seconds(10),
       "200 retry none\n{"},
      {"busy, retry in milliseconds",
       {{kPath, 429, fixture("openai-quota.json"), 0.0, "2", "150"}},
       std::chrono::seconds(10),
       "429 retry 150\n"},
      {"busy, retry in seconds",
       {{kPath, 503, fixture("openai-error.json"), 0.0, "1", "-"}},
       std::chrono::seconds(10),
       "503 retry 1000\n"},
      {"answer not UTF-8",
       {{kPath, 200, not_utf8}},
       std::chrono::seconds(10),
       "failed: Invalid response: the answer is not UTF-8 text (byte 12)"},
      {"slower than the limit",
       {{kPath, 200, fixture("openai-ok.json"), 2.5}},
       std::chrono::seconds(1),
       "failed: API call failed: no answer within 1 s"},
      {"nothing listens",
       {},
       std::chrono::seconds(10),
       "failed: API call failed: curl: (7) Failed to connect to 127.0.0.1 port "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string base;
    std::unique_ptr<ProviderServer> server;
    if (c.routes.empty()) {
      base = "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port());
    } else {
      server = std::make_unique<ProviderServer>(ServerOptions{c.routes});
      base = server->url();
    }
    const std::string by_program = outcome(post(request_to(base), false, c.time_limit));
    const std::string in_process = outcome(post(request_to(base), true, c.time_limit));
    EXPECT_EQ(in_process, by_program);
    EXPECT_EQ(in_process.rfind(c.expected_start, 0), 0u) << in_process;
    if (server) {
      const std::vector<testing::RecordedRequest> seen = server->wait_for_requests(2);
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[1].method + " " + seen[1].path, seen[0].method + " " + seen[0].path);
      EXPECT_EQ(seen[1].headers, seen[0].headers);
      EXPECT_EQ(seen[1].body, seen[0].body);
    }
  }
}

// A run that is stopped (its request timed out, or the server is stopping) ends its call under
// way instead of leaving a worker waiting for the model's own time limit.
TEST(LibcurlPost, ACallUnderWayEndsWhenItsRunIsStopped) {
  ServerOptions silent;
  silent.silent = true;
  const ProviderServer server(silent);
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    server.wait_for_requests(1);
    stop.store(true);
  });
  const auto started = std::chrono::steady_clock::now();
  const Result<HttpAnswer> answer =
      post_in_process(request_to(server.url()), std::chrono::seconds(60), &stop);
  stopper.join();
  EXPECT_EQ(outcome(answer), "failed: API call failed: the run was stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace pellix
