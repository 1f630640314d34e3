// Sending one provider request through the external curl program (or, for a server, through
// libcurl: ai/libcurl_post.h), and judging its outcome.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/provider.h"
#include "ai/request.h"
#include "base/result.h"

namespace pellix {

// As the providers' own SDKs wait: reasoning models may think for minutes before answering.
inline constexpr std::chrono::seconds kDefaultModelCallTimeLimit{600};

// Yields the argument vector for `program`. It holds no secret and no prompt: the URL and the
// headers come from the private file on descriptor 3 (`curl_config`), the body from standard
// input. -q keeps the user's ~/.curlrc out; -sS silences progress but keeps curl's own error.
std::vector<std::string> curl_arguments(const std::string& program);

// Yields curl's configuration text for `request`: its URL and each header, in order.
std::string curl_config(const ProviderRequest& request);

struct CurlSettings {
  std::string program = "curl";  // looked up on PATH
  std::chrono::seconds time_limit = kDefaultModelCallTimeLimit;
  // Through libcurl in this process rather than the program (ai/libcurl_post.h).
  bool in_process = false;
  // When set, a call made in process ends once it turns true.
  const std::atomic<bool>* stop = nullptr;
};

// One HTTP answer: its status, its body and how long the server asked to be left alone.
struct HttpAnswer {
  int status = 0;
  std::string body;
  std::optional<std::chrono::milliseconds> retry_after;
};

// Posts `request` and yields the answer (whatever its HTTP status); fails with the message for
// the user when curl cannot be started, fails, runs past the time limit or answers with text
// that is not UTF-8.
Result<HttpAnswer> post_with_curl(const ProviderRequest& request, const CurlSettings& settings);

// The failure texts both ways of posting share: curl's own explanation of a failed transfer,
// and a call that ran past its time limit.
std::string curl_failure(std::string_view err);
std::string no_answer_within(std::chrono::seconds time_limit);

// Yields `answer`, or the failure for an answer with no HTTP status or a body that is not
// UTF-8 text.
Result<HttpAnswer> checked_answer(HttpAnswer answer);

// Makes one model call as `call_ai` does, with curl run as `settings` say.
Result<AiResponse> call_ai(const AiConfig& config, const std::string& prompt,
                           const CurlSettings& settings);

// Yields the time limit of one attempt at a model call from PELLIX_AI_TIMEOUT (whole seconds,
// at least 1), or the default when it is unset or empty; fails on any other value.
Result<std::chrono::seconds> model_call_time_limit(const EnvironmentLookup& environment);

// Yields the delay a server asked for in its retry-after-ms (milliseconds) or retry-after
// (seconds, or an HTTP date, which is not honoured) header values; nothing when neither holds
// a usable number.
std::optional<std::chrono::milliseconds> retry_after(std::string_view seconds,
                                                     std::string_view milliseconds);

}  // namespace pellix
