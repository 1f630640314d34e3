// Access to AI models: which provider serves a model name and how to reach it, and the calls
// made to that provider. Model calls are made with nothing but this configuration.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/price.h"
#include "base/result.h"

namespace pellix {

// ---------------------------------------------------------------------------------------------
// Configuration: the provider, key and endpoint for one model name, taken from the environment.

// The provider identifiers `AiConfig::from_env` produces; model calls reject any other.
inline constexpr std::string_view kProviderAnthropic = "anthropic";
inline constexpr std::string_view kProviderOpenAi = "openai";
inline constexpr std::string_view kProviderGoogle = "google";
inline constexpr std::string_view kProviderOllama = "ollama";
inline constexpr std::string_view kProviderOpenAiCompatible = "openai_compatible";
inline constexpr std::string_view kProviderNames[] = {kProviderAnthropic, kProviderOpenAi,
                                                      kProviderGoogle, kProviderOllama,
                                                      kProviderOpenAiCompatible};

// Looks up one environment variable: its value, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Yields a lookup into the process's own environment as it stands at each lookup.
EnvironmentLookup process_environment();

// What became of a call on the wire, for a trace: the last HTTP status (0 when no answer came)
// and how many requests were sent; whether a recorded answer was given and nothing sent.
struct CallOutcome {
  int http_status = 0;
  unsigned attempts = 0;
  bool is_replayed = false;
};

// Everything needed to reach the model of a program; a plain value, copied into every call.
struct AiConfig {
  std::string provider;  // one of the kProvider... identifiers
  std::string model;     // the model name as the program wrote it
  std::string api_key;   // empty when none was found
  std::string base_url;  // request paths are appended to it; never ends in "/"
  std::uint32_t max_tokens = 1024;
  // Sent in the provider's own field for it (Anthropic's and the local server's "system", a
  // first "system" message for OpenAI-style endpoints, Google's "systemInstruction"); empty
  // sends none. The rules of the agent whose job makes the call.
  std::string system_instruction{};
  // How long the call already waited for its turn under a rate limit; its time limit is
  // shortened by as much.
  std::chrono::milliseconds time_already_spent{0};
  // When set, the call fills it in, whether it succeeds or fails; it must outlive the call.
  CallOutcome* outcome = nullptr;
  // The user's own price (PELLIX_PRICE_INPUT, PELLIX_PRICE_OUTPUT), over the list price.
  std::optional<TokenPrice> price{};
  // The model name is no provider's, and no endpoint was named: the call goes to the local
  // server, and its failure says how to route the name.
  bool is_default_endpoint = false;
  // Why no call can be made with this configuration (a variable with a wrong value); empty
  // when it can.
  std::string problem{};
  // When set, a call under way in this process (a server's) ends once it turns true: the run
  // that made it was stopped.
  const std::atomic<bool>* stop = nullptr;

  // Yields the configuration for `model` from the process environment; never fails (a missing
  // key leaves `api_key` empty and a wrong value sets `problem`, which a model call reports).
  static AiConfig from_env(std::string_view model);

  // Yields the configuration for `model`, reading variables through `environment` (which must
  // be callable); never fails.
  static AiConfig from_env(std::string_view model, const EnvironmentLookup& environment);
};

// What the environment sets up for one provider, for a report that never shows a key.
struct ProviderSetup {
  std::string_view provider;  // as PELLIX_PROVIDER names it
  bool needs_key = true;
  std::string key_variable;  // the variable a key comes from; empty when none is set
  std::string base_url;      // where its calls go
  std::string url_variable;  // the variable that names it; empty for the default
};

// Yields the setup of each provider, in the order PELLIX_PROVIDER lists them.
std::vector<ProviderSetup> provider_setups(const EnvironmentLookup& environment);

// ---------------------------------------------------------------------------------------------
// Model calls.

// The answer to one model call.
struct AiResponse {
  std::string text;   // the model's whole reply
  std::string model;  // the configured model name
  double confidence = 0.0;
  double cost = 0.0;  // US dollars
  std::optional<std::uint64_t> input_tokens{};
  std::optional<std::uint64_t> output_tokens{};
  std::string warning{};  // a line for the user about a reply kept despite a flaw; empty if none
};

// Makes one model call with `prompt` as the single user message, retrying while the provider
// is busy; yields the answer or the error text of whatever failed. Prints nothing but the
// answer's warning, as one line on standard error.
Result<AiResponse> call_ai(const AiConfig& config, const std::string& prompt);

// Yields the URL a model call with `config` posts to; empty for an unknown provider.
std::string model_endpoint(const AiConfig& config);

// The shape of `call_ai`, so that callers can be given another (tests answer without a
// network).
using AiCaller = std::function<Result<AiResponse>(const AiConfig&, const std::string&)>;

}  // namespace pellix
