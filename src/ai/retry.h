// When a failed model call is tried again, and how long to wait before it.
#pragma once

#include <chrono>
#include <optional>

#include "ai/provider.h"
#include "base/result.h"

namespace pellix {

struct RetryPolicy {
  unsigned retries = 2;  // attempts after the first
  std::chrono::milliseconds first_backoff{500};
  std::chrono::milliseconds longest_backoff{8000};
};

// Yields whether an answer with this HTTP status is worth another attempt: a timeout, a
// conflict, a rate limit, or a server that is failing or overloaded for now.
bool is_retried_status(int status);

// Yields the wait before retry number `retry` (1 for the first): what the server asked for
// when it asked, else a backoff doubling from `first_backoff` up to `longest_backoff`, less a
// random share of up to a quarter (`jitter`, from 0 to 1) so that clients turned away
// together do not return together.
std::chrono::milliseconds retry_delay(const RetryPolicy& policy, unsigned retry,
                                      std::optional<std::chrono::milliseconds> server_asked,
                                      double jitter);

// Yields the policy from PELLIX_AI_RETRIES (0 to 10; 0 turns retries off) and
// PELLIX_AI_RETRY_DELAY_MS (the first backoff in milliseconds, for tests and impatient
// users), each defaulting when unset or empty; fails on any other value.
Result<RetryPolicy> retry_policy(const EnvironmentLookup& environment);

}  // namespace pellix
