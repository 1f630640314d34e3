// The statuses and the backoff follow the providers' own SDKs: two retries, starting at half
// a second, doubling to at most eight, with jitter, and the server's retry-after honoured.
#include "ai/retry.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/unicode.h"

namespace pellix {
namespace {

constexpr std::string_view kRetriesVariable = "PELLIX_AI_RETRIES";
constexpr std::string_view kDelayVariable = "PELLIX_AI_RETRY_DELAY_MS";
constexpr std::string_view kRetriesRule = " must be a whole number from 0 to 10, not \"";
constexpr std::string_view kDelayRule = " must be a whole number of milliseconds, not \"";
constexpr std::uint32_t kMostRetries = 10;
constexpr std::uint32_t kLongestFirstDelay = 60'000;

// 529 is Anthropic's "overloaded".
constexpr std::array<int, 8> kRetriedStatuses = {408, 409, 429, 500, 502, 503, 504, 529};

constexpr double kLargestJitterShare = 0.25;

// Yields the variable's whole number, the fallback when it is unset or empty, or nothing when
// it holds anything else or exceeds `most`.
std::optional<std::uint32_t> whole_number(const EnvironmentLookup& environment,
                                          std::string_view name, std::uint32_t fallback,
                                          std::uint32_t most) {
  const std::optional<std::string> value = environment(name);
  if (!value || value->empty()) return fallback;
  std::uint32_t number = 0;
  const char* last = value->data() + value->size();
  const auto [end, error] = std::from_chars(value->data(), last, number);
  if (error != std::errc() || end != last || number > most) return std::nullopt;
  return number;
}

std::string refusal(const EnvironmentLookup& environment, std::string_view name,
                    std::string_view rule) {
  return std::string(name) + std::string(rule) +
         replace_invalid_utf8(environment(name).value_or("")) + "\"";
}

}  // namespace

bool is_retried_status(int status) {
  return std::find(kRetriedStatuses.begin(), kRetriedStatuses.end(), status) !=
         kRetriedStatuses.end();
}

std::chrono::milliseconds retry_delay(const RetryPolicy& policy, unsigned retry,
                                      std::optional<std::chrono::milliseconds> server_asked,
                                      double jitter) {
  if (server_asked) return *server_asked;
  std::chrono::milliseconds backoff = policy.first_backoff;
  for (unsigned i = 1; i < retry && backoff < policy.longest_backoff; ++i) backoff *= 2;
  backoff = std::min(backoff, policy.longest_backoff);
  const double share = 1.0 - kLargestJitterShare * std::clamp(jitter, 0.0, 1.0);
  return std::chrono::milliseconds(
      static_cast<std::chrono::milliseconds::rep>(static_cast<double>(backoff.count()) * share));
}

Result<RetryPolicy> retry_policy(const EnvironmentLookup& environment) {
  RetryPolicy policy;
  const std::optional<std::uint32_t> retries =
      whole_number(environment, kRetriesVariable, policy.retries, kMostRetries);
  if (!retries) return fail(refusal(environment, kRetriesVariable, kRetriesRule));
  const std::optional<std::uint32_t> delay =
      whole_number(environment, kDelayVariable,
                   static_cast<std::uint32_t>(policy.first_backoff.count()), kLongestFirstDelay);
  if (!delay) return fail(refusal(environment, kDelayVariable, kDelayRule));
  policy.retries = *retries;
  policy.first_backoff = std::chrono::milliseconds(*delay);
  // A shortened first wait shortens the longest in proportion.
  policy.longest_backoff = policy.first_backoff * 16;
  return policy;
}

}  // namespace pellix
