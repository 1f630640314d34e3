// One model call: the provider's request, sent through curl and sent again while the provider
// is busy, and the reply, confidence and cost read from its answer.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "ai/answer.h"
#include "ai/curl.h"
#include "ai/libcurl_post.h"
#include "ai/price.h"
#include "ai/provider.h"
#include "ai/reply.h"
#include "ai/request.h"
#include "ai/retry.h"
#include "ai/spend.h"

namespace pellix {
namespace {

constexpr std::string_view kUnknownProvider = "Unknown provider: ";
constexpr std::string_view kApiError = "API error: ";
constexpr std::string_view kUnroutedStart = "no provider claims the model \"";
constexpr std::string_view kUnroutedMiddle = "\", so it went to the local server at ";
constexpr std::string_view kUnroutedFailed = ", which failed (";
constexpr std::string_view kUnroutedEnd =
    "). Check the name, or route it: PELLIX_PROVIDER=anthropic, openai, google, local or "
    "openai_compatible, with PELLIX_BASE_URL for a gateway";
constexpr std::string_view kCutShortStart = "warning: the answer of ";
constexpr std::string_view kCutShortEnd = " reached its output limit and may be cut short";

std::string missing_key(std::string_view variable) {
  const std::string name(variable);
  return "No API key. Set " + name + " in your environment.\n\n  export " + name + "=your-key-here";
}

// How one provider is called and how its answer is read.
struct ProviderCall {
  std::string_view provider;
  std::string_view key_variable;  // empty: called without a key
  ProviderRequest (*request)(const AiConfig&, std::string_view);
  AnswerShape shape;
  double confidence;
};

constexpr ProviderCall kProviderCalls[] = {
    {kProviderOpenAi, "OPENAI_API_KEY", openai_style_request, AnswerShape::OpenAi, 0.85},
    {kProviderGoogle, "GOOGLE_API_KEY", google_request, AnswerShape::Google, 0.85},
    {kProviderOllama, "", local_server_request, AnswerShape::LocalServer, 0.8},
    {kProviderOpenAiCompatible, "", openai_style_request, AnswerShape::OpenAi, 0.85},
    {kProviderAnthropic, "ANTHROPIC_API_KEY", anthropic_request, AnswerShape::Anthropic, 0.85},
};

// The provider's call, once the configuration is known to be usable for it.
Result<const ProviderCall*> provider_call(const AiConfig& config) {
  if (!config.problem.empty()) return fail(config.problem);
  for (const ProviderCall& call : kProviderCalls) {
    if (call.provider != config.provider) continue;
    if (!call.key_variable.empty() && config.api_key.empty()) {
      return fail(missing_key(call.key_variable));
    }
    return &call;
  }
  return fail(std::string(kUnknownProvider) + config.provider);
}

double cost_of(const AiConfig& config, const ModelReply& reply) {
  const std::optional<TokenPrice> price = call_price(config);
  if (!price) return 0.0;
  return tokens_cost(*price, reply.input_tokens, reply.output_tokens);
}

double jitter() {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

std::string attempts(unsigned count) {
  return std::to_string(count) + (count == 1 ? " attempt" : " attempts");
}

// The answer with a status of 2xx, once the provider is no longer busy or the retries are
// spent; any other status is the provider's error.
Result<std::string> exchange(const ProviderRequest& request, const CurlSettings& curl,
                             const RetryPolicy& policy, CallOutcome* outcome) {
  for (unsigned attempt = 1;; ++attempt) {
    if (outcome != nullptr) outcome->attempts = attempt;
    PX_TRY(HttpAnswer answer, post_with_curl(request, curl));
    if (outcome != nullptr) outcome->http_status = answer.status;
    if (answer.status >= 200 && answer.status < 300) return std::move(answer.body);
    const std::string message = std::string(kApiError) + provider_error_message(answer.body);
    if (!is_retried_status(answer.status)) return fail(message);
    if (attempt > policy.retries) {
      return fail(message + " (HTTP " + std::to_string(answer.status) + ", " +
                  attempts(attempt) + ")");
    }
    std::this_thread::sleep_for(retry_delay(policy, attempt, answer.retry_after, jitter()));
  }
}

// A name no provider claims went to the default local server; when that fails, the user
// learns why it went there and how to send it elsewhere.
Error unrouted(const AiConfig& config, const Error& error) {
  return Error{std::string(kUnroutedStart) + config.model + std::string(kUnroutedMiddle) +
               config.base_url + std::string(kUnroutedFailed) + error.message +
               std::string(kUnroutedEnd)};
}

Result<AiResponse> perform(const ProviderCall& call, const AiConfig& config,
                           const std::string& prompt, const CurlSettings& curl,
                           const RetryPolicy& policy) {
  Result<std::string> body = exchange(call.request(config, prompt), curl, policy, config.outcome);
  if (!body && config.is_default_endpoint) return unexpected(unrouted(config, body.error()));
  if (!body) return unexpected(std::move(body).error());
  PX_TRY(ModelReply reply, read_reply(call.shape, *body));
  AiResponse response{reply.text, config.model, call.confidence, cost_of(config, reply),
                      reply.input_tokens, reply.output_tokens, ""};
  if (reply.stopped_at_limit) {
    response.warning = std::string(kCutShortStart) + config.model + std::string(kCutShortEnd);
  }
  return response;
}

}  // namespace

Result<AiResponse> call_ai(const AiConfig& config, const std::string& prompt) {
  PX_TRY(const ProviderCall* call, provider_call(config));
  const EnvironmentLookup environment = process_environment();
  PX_TRY(std::chrono::seconds time_limit, model_call_time_limit(environment));
  // The wait for the agent's turn counted against the same limit; a second is left at least.
  const auto waited = std::chrono::ceil<std::chrono::seconds>(config.time_already_spent);
  time_limit = std::max(std::chrono::seconds(1), time_limit - waited);
  PX_TRY(const RetryPolicy policy, retry_policy(environment));
  Result<AiResponse> response =
      perform(*call, config, prompt,
              CurlSettings{"curl", time_limit, model_calls_in_process(), config.stop}, policy);
  if (response && !response->warning.empty()) std::cerr << response->warning << '\n';
  return response;
}

std::string model_endpoint(const AiConfig& config) {
  for (const ProviderCall& call : kProviderCalls) {
    if (call.provider == config.provider) return call.request(config, "").url;
  }
  return "";
}

Result<AiResponse> call_ai(const AiConfig& config, const std::string& prompt,
                           const CurlSettings& settings) {
  PX_TRY(const ProviderCall* call, provider_call(config));
  return perform(*call, config, prompt, settings, RetryPolicy{});
}

}  // namespace pellix
