// Which answers are tried again, how long to wait, and the policy from the environment.
#include "ai/retry.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace pellix {
namespace {

using std::chrono::milliseconds;

TEST(AiRetry, OnlyTransientStatusesAreRetried) {
  for (const int status : {408, 409, 429, 500, 502, 503, 504, 529}) {
    EXPECT_TRUE(is_retried_status(status)) << status;
  }
  for (const int status : {200, 400, 401, 403, 404, 422, 501, 505}) {
    EXPECT_FALSE(is_retried_status(status)) << status;
  }
}

TEST(AiRetry, BackoffDoublesToItsLimitLessJitterAndTheServerWins) {
  const RetryPolicy policy;  // 500 ms doubling to 8 s
  struct Case {
    unsigned retry;
    std::optional<milliseconds> server_asked;
    double jitter;
    long delay;
  };
  const std::vector<Case> cases = {
      {1, std::nullopt, 0.0, 500},  {2, std::nullopt, 0.0, 1000}, {3, std::nullopt, 0.0, 2000},
      {5, std::nullopt, 0.0, 8000}, {9, std::nullopt, 0.0, 8000}, {1, std::nullopt, 1.0, 375},
      {2, std::nullopt, 0.5, 875},  {1, milliseconds(30), 1.0, 30}, {3, milliseconds(0), 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry);
    EXPECT_EQ(retry_delay(policy, c.retry, c.server_asked, c.jitter).count(), c.delay);
  }
}

TEST(AiRetry, PolicyComesFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string, std::less<>> variables;
    unsigned retries;
    long first;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, 2, 500, ""},
      {{{"PELLIX_AI_RETRIES", ""}}, 2, 500, ""},
      {{{"PELLIX_AI_RETRIES", "0"}}, 0, 500, ""},
      {{{"PELLIX_AI_RETRIES", "5"}, {"PELLIX_AI_RETRY_DELAY_MS", "10"}}, 5, 10, ""},
      {{{"PELLIX_AI_RETRIES", "11"}},
       0,
       0,
       "PELLIX_AI_RETRIES must be a whole number from 0 to 10, not \"11\""},
      {{{"PELLIX_AI_RETRIES", "two"}},
       0,
       0,
       "PELLIX_AI_RETRIES must be a whole number from 0 to 10, not \"two\""},
      {{{"PELLIX_AI_RETRY_DELAY_MS", "1s"}},
       0,
       0,
       "PELLIX_AI_RETRY_DELAY_MS must be a whole number of milliseconds, not \"1s\""},
  };
  for (const Case& c : cases) {
    const EnvironmentLookup environment = [&](std::string_view name) -> std::optional<std::string> {
      const auto found = c.variables.find(name);
      if (found == c.variables.end()) return std::nullopt;
      return found->second;
    };
    const Result<RetryPolicy> policy = retry_policy(environment);
    if (!c.error.empty()) {
      ASSERT_FALSE(policy.has_value());
      EXPECT_EQ(policy.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(policy.has_value()) << policy.error().message;
    EXPECT_EQ(policy->retries, c.retries);
    EXPECT_EQ(policy->first_backoff.count(), c.first);
    EXPECT_EQ(policy->longest_backoff.count(), c.first * 16);
  }
}

}  // namespace
}  // namespace pellix
