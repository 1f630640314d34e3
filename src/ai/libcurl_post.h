// Sending one provider request through libcurl inside this process, for a server: a model call
// there waits as a sleeping thread does, where a curl program a call would cost each of many
// concurrent flows a process and its start (several milliseconds of processor time, which 256
// flows starting together spend one after another on a small machine). The request that goes
// out and the outcomes a caller sees are those of the curl program (ai/curl.h).
#pragma once

#include <atomic>
#include <chrono>

#include "ai/curl.h"
#include "ai/request.h"
#include "base/result.h"

namespace pellix {

// Posts `request` as `curl -q -sS --data-binary @-` would, with its User-Agent, and yields the
// answer or the same failure texts: "API call failed: curl: (N) {what}" when the transfer
// fails, "API call failed: no answer within N s" past `time_limit`. A call under way ends
// within about a second once `*stop` turns true.
Result<HttpAnswer> post_in_process(const ProviderRequest& request, std::chrono::seconds time_limit,
                                   const std::atomic<bool>* stop);

// Makes later model calls of the default caller (`call_ai`) go through libcurl in this process;
// fails, leaving them with the curl program, when libcurl cannot be loaded.
Result<void> make_model_calls_in_process();

// Whether make_model_calls_in_process() succeeded.
bool model_calls_in_process();

}  // namespace pellix
