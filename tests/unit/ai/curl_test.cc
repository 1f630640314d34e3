// The curl argument list and configuration, the retry-after headers and the time limit of a
// model call.
#include "ai/curl.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pellix {
namespace {

const ProviderRequest kRequest = {
    "http://127.0.0.1:9/v1/chat/completions",
    {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-1"}},
    R"({"model":"m"})"};

// Nothing secret on the command line: the URL and headers come from the private file on
// descriptor 3, the body from standard input; -q keeps ~/.curlrc out.
TEST(AiCurl, ArgumentsHoldNoSecretAndNoPrompt) {
  EXPECT_EQ(curl_arguments("curl"),
            (std::vector<std::string>{
                "curl", "-q", "-sS", "--config", "/dev/fd/3", "--data-binary", "@-", "-w",
                "\\n%{http_code}\\n%header{retry-after}\\n%header{retry-after-ms}"}));
}

TEST(AiCurl, ConfigQuotesUrlAndHeaders) {
  EXPECT_EQ(curl_config(kRequest),
            "url = \"http://127.0.0.1:9/v1/chat/completions\"\n"
            "header = \"Content-Type: application/json\"\n"
            "header = \"Authorization: Bearer sk-1\"\n");
  // A value cannot end its line or its quotes early and so add options of its own.
  const ProviderRequest hostile = {"http://h/\"x", {{"x-api-key", "a\\\"\nurl = evil\r"}}, ""};
  EXPECT_EQ(curl_config(hostile),
            "url = \"http://h/\\\"x\"\n"
            "header = \"x-api-key: a\\\\\\\"\\nurl = evil\\r\"\n");
}

TEST(AiCurl, RetryAfterIsReadInMillisecondsThenSecondsAndBounded) {
  struct Case {
    std::string seconds;
    std::string milliseconds;
    std::optional<long> delay;  // in milliseconds
  };
  const std::vector<Case> cases = {
      {"", "", std::nullopt},
      {"2", "", 2000},
      {"", "150", 150},
      {"2", "150", 150},
      {" 3 ", "", 3000},
      {"Wed, 21 Oct 2026 07:28:00 GMT", "", std::nullopt},
      {"-1", "", std::nullopt},
      {"1.5", "x", std::nullopt},
      {"3600", "", 60000},
      {"", "999999999", 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds + "|" + c.milliseconds);
    const std::optional<std::chrono::milliseconds> delay = retry_after(c.seconds, c.milliseconds);
    ASSERT_EQ(delay.has_value(), c.delay.has_value());
    if (c.delay) {
      EXPECT_EQ(delay->count(), *c.delay);
    }
  }
}

TEST(AiCurl, TimeLimitComesFromTheEnvironmentInWholeSeconds) {
  struct Case {
    std::optional<std::string> value;
    std::optional<long> seconds;  // nothing: the value is refused
  };
  const std::vector<Case> cases = {
      {std::nullopt, 600},
      {"", 600},
      {"1", 1},
      {"300", 300},
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {" 5", std::nullopt},
      {"5s", std::nullopt},
      {"abc", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    const EnvironmentLookup environment = [&](std::string_view name) {
      return name == "PELLIX_AI_TIMEOUT" ? c.value : std::nullopt;
    };
    const Result<std::chrono::seconds> limit = model_call_time_limit(environment);
    ASSERT_EQ(limit.has_value(), c.seconds.has_value());
    if (c.seconds) {
      EXPECT_EQ(limit->count(), *c.seconds);
    }
  }
  const EnvironmentLookup wrong = [](std::string_view) { return std::string("2m"); };
  EXPECT_EQ(model_call_time_limit(wrong).error().message,
            "PELLIX_AI_TIMEOUT must be a whole number of seconds, 1 or more, not \"2m\"");
}

}  // namespace
}  // namespace pellix
