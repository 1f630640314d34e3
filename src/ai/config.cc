// Model configuration: the provider that serves a model name, with its key and endpoint taken
// from the environment.
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/utypes.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "ai/provider.h"
#include "ai/request.h"
#include "base/unicode.h"

namespace pellix {
namespace {

// Model families served by a model server on the local machine. Matched as plain substrings
// of the lowercased name, so any name holding one of these letter runs counts as local.
constexpr std::array<std::string_view, 18> kLocalFamilies = {
    "llama",  "mistral", "codellama", "phi",  "gemma",   "qwen", "deepseek", "vicuna",  "orca",
    "neural", "wizard",  "solar",     "nous", "dolphin", "yi",   "command",  "mixtral", "tinyllama",
};
constexpr std::string_view kAnthropicMarker = "claude";
constexpr std::array<std::string_view, 4> kOpenAiMarkers = {"gpt", "o1", "o3", "o4"};
constexpr std::string_view kGoogleMarker = "gemini";
// Hosted families whose names would otherwise read as local ones; they are served by
// OpenAI-compatible endpoints. Matched at the start of the lowercased name.
constexpr std::array<std::string_view, 6> kHostedCompatibleFamilies = {
    "deepseek", "mistral-large", "mistral-medium", "codestral", "grok", "command-r"};
// OpenAI's own fine-tuned models are named "ft:base:organisation:suffix:id".
constexpr std::string_view kOpenAiFineTune = "ft:";

constexpr std::string_view kProviderVariable = "PELLIX_PROVIDER";
constexpr std::string_view kLocalUrlVariable = "PELLIX_LOCAL_URL";
constexpr std::string_view kAnthropicKeyVariable = "ANTHROPIC_API_KEY";
constexpr std::string_view kAnthropicUrlVariable = "ANTHROPIC_BASE_URL";
constexpr std::string_view kOpenAiKeyVariable = "OPENAI_API_KEY";
constexpr std::string_view kOpenAiUrlVariable = "OPENAI_BASE_URL";
constexpr std::string_view kGoogleKeyVariable = "GOOGLE_API_KEY";
constexpr std::string_view kGeminiKeyVariable = "GEMINI_API_KEY";
constexpr std::string_view kGoogleUrlVariable = "GOOGLE_BASE_URL";
constexpr std::string_view kPellixKeyVariable = "PELLIX_API_KEY";
constexpr std::string_view kPellixUrlVariable = "PELLIX_BASE_URL";
constexpr std::string_view kInputPriceVariable = "PELLIX_PRICE_INPUT";
constexpr std::string_view kOutputPriceVariable = "PELLIX_PRICE_OUTPUT";

constexpr std::string_view kAnthropicUrl = "https://api.anthropic.com";
constexpr std::string_view kOpenAiUrl = "https://api.openai.com";
constexpr std::string_view kGoogleUrl = "https://generativelanguage.googleapis.com";
constexpr std::string_view kLocalServerUrl = "http://localhost:11434";

constexpr std::string_view kUnknownProviderStart = "PELLIX_PROVIDER must be one of ";
constexpr std::string_view kPriceRule = " must be a number of US dollars per million tokens, not \"";

constexpr std::uint32_t kMaxTokens = 1024;
// Reasoning models spend part of the budget thinking before they write a word.
constexpr std::uint32_t kReasoningMaxTokens = 16384;

enum class Family { Local, Anthropic, OpenAi, Google, Other };

// The names PELLIX_PROVIDER accepts, in the order the error message lists them.
struct ForcedProvider {
  std::string_view name;
  Family family;
};
constexpr std::array<ForcedProvider, 5> kForcedProviders = {{
    {"anthropic", Family::Anthropic},
    {"openai", Family::OpenAi},
    {"google", Family::Google},
    {"local", Family::Local},
    {"openai_compatible", Family::Other},
}};

// Full Unicode lowercasing in the root locale, so that the outcome never depends on the
// user's language settings (no Turkic dotless i). Ill-formed bytes pass through unchanged.
std::string lowercase(std::string_view text) {
  if (text.size() > std::numeric_limits<int32_t>::max()) return std::string(text);
  std::string lowered;
  icu::StringByteSink<std::string> sink(&lowered);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return lowered;
}

bool contains(std::string_view text, std::string_view fragment) {
  return text.find(fragment) != std::string_view::npos;
}

// The first rule that matches wins. An Ollama tag ("name:tag") means the local server; a
// gateway's "vendor/name" means the OpenAI-compatible endpoint, whatever the vendor. Only the
// family tests ignore letter case; the vendor markers must appear exactly as written.
Family classify(std::string_view model) {
  const std::string lowered = lowercase(model);
  if (model.starts_with(kOpenAiFineTune)) return Family::OpenAi;
  if (contains(model, ":")) return Family::Local;
  if (contains(model, "/")) return Family::Other;
  for (const std::string_view family : kHostedCompatibleFamilies) {
    if (lowered.starts_with(family)) return Family::Other;
  }
  for (const std::string_view family : kLocalFamilies) {
    if (contains(lowered, family)) return Family::Local;
  }
  if (contains(model, kAnthropicMarker)) return Family::Anthropic;
  for (const std::string_view marker : kOpenAiMarkers) {
    if (contains(model, marker)) return Family::OpenAi;
  }
  if (contains(model, kGoogleMarker)) return Family::Google;
  return Family::Other;
}

// A variable whose value is not well-formed UTF-8 counts as unset.
std::optional<std::string> read_variable(const EnvironmentLookup& environment,
                                         std::string_view name) {
  std::optional<std::string> value = environment(name);
  if (value && find_invalid_utf8(*value)) return std::nullopt;
  return value;
}

// The value of the first variable that is set. A variable set to the empty text ends the
// search with an empty key, which lets a user keep other providers' keys from an endpoint.
std::string first_key(const EnvironmentLookup& environment,
                      std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    if (std::optional<std::string> value = read_variable(environment, name)) return *value;
  }
  return "";
}

// The value of the first variable that names an endpoint, without trailing slashes, since
// request paths are appended with their own; nothing when the user named none. An empty value
// names no server at all (every call would fail), so it counts as unset and the search goes
// on to the next one.
std::optional<std::string> user_base_url(const EnvironmentLookup& environment,
                                         std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    std::optional<std::string> value = read_variable(environment, name);
    if (!value) continue;
    while (!value->empty() && value->back() == '/') value->pop_back();
    if (!value->empty()) return value;
  }
  return std::nullopt;
}

std::string first_base_url(const EnvironmentLookup& environment,
                           std::initializer_list<std::string_view> names,
                           std::string_view fallback) {
  return user_base_url(environment, names).value_or(std::string(fallback));
}

// The family PELLIX_PROVIDER forces, the name's own when it is unset or empty, or nothing
// when it names no provider.
std::optional<Family> chosen_family(std::string_view model, const EnvironmentLookup& environment) {
  const std::optional<std::string> forced = read_variable(environment, kProviderVariable);
  if (!forced || forced->empty()) return classify(model);
  for (const ForcedProvider& provider : kForcedProviders) {
    if (provider.name == *forced) return provider.family;
  }
  return std::nullopt;
}

std::string unknown_provider(const EnvironmentLookup& environment) {
  std::string message(kUnknownProviderStart);
  for (std::size_t i = 0; i < kForcedProviders.size(); ++i) {
    if (i > 0) message += ", ";
    message += kForcedProviders[i].name;
  }
  return message + ", not \"" +
         replace_invalid_utf8(environment(kProviderVariable).value_or("")) + "\"";
}

// A price in dollars per million tokens: a plain decimal number, not negative.
std::optional<double> price_value(std::string_view text) {
  double value = 0.0;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, value);
  if (text.empty() || error != std::errc() || end != last || !(value >= 0.0) ||
      value > 1e9) {
    return std::nullopt;
  }
  return value;
}

// The user's own price, when either variable is set; an unset one counts as $0.
Result<std::optional<TokenPrice>> user_price(const EnvironmentLookup& environment) {
  std::optional<TokenPrice> price;
  for (const std::string_view name : {kInputPriceVariable, kOutputPriceVariable}) {
    const std::optional<std::string> value = environment(name);
    if (!value || value->empty()) continue;
    const std::optional<double> dollars = price_value(*value);
    if (!dollars) {
      return fail(std::string(name) + std::string(kPriceRule) + replace_invalid_utf8(*value) +
                  "\"");
    }
    if (!price) price = TokenPrice{};
    (name == kInputPriceVariable ? price->input : price->output) = *dollars;
  }
  return price;
}

// A name no provider claims goes to the endpoint the user named, with the user's key; with no
// endpoint named, to the local model server's OpenAI-compatible endpoint without any key, since a
// key sent there in clear text may reach whoever listens on that port.
void set_compatible_endpoint(AiConfig& config, const EnvironmentLookup& environment) {
  const std::optional<std::string> named =
      user_base_url(environment, {kPellixUrlVariable, kOpenAiUrlVariable});
  if (!named) {
    config.base_url = first_base_url(environment, {kLocalUrlVariable}, kLocalServerUrl);
    config.is_default_endpoint = true;
    return;
  }
  config.base_url = *named;
  // An Anthropic key is good only at Anthropic's own host (its OpenAI-style endpoint);
  // sent anywhere else it would hand the user's secret to a server it was never meant for.
  config.api_key =
      config.base_url == kAnthropicUrl
          ? first_key(environment,
                      {kPellixKeyVariable, kOpenAiKeyVariable, kAnthropicKeyVariable})
          : first_key(environment, {kPellixKeyVariable, kOpenAiKeyVariable});
}

}  // namespace

EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

AiConfig AiConfig::from_env(std::string_view model) {
  return from_env(model, process_environment());
}

AiConfig AiConfig::from_env(std::string_view model, const EnvironmentLookup& environment) {
  AiConfig config;
  config.model = std::string(model);
  config.max_tokens = is_reasoning_model(model) ? kReasoningMaxTokens : kMaxTokens;
  Result<std::optional<TokenPrice>> price = user_price(environment);
  if (price) {
    config.price = *price;
  } else {
    config.problem = price.error().message;
  }
  const std::optional<Family> family = chosen_family(model, environment);
  if (!family) {
    config.problem = unknown_provider(environment);
    return config;
  }
  // Each outcome reads its own provider's variables and no others. A key goes only to its
  // provider's own https host or to an address the user named.
  switch (*family) {
    case Family::Local:
      config.provider = kProviderOllama;
      config.base_url = first_base_url(environment, {kLocalUrlVariable}, kLocalServerUrl);
      break;
    case Family::Anthropic:
      config.provider = kProviderAnthropic;
      config.api_key = first_key(environment, {kAnthropicKeyVariable});
      config.base_url = first_base_url(environment, {kAnthropicUrlVariable}, kAnthropicUrl);
      break;
    case Family::OpenAi:
      config.provider = kProviderOpenAi;
      config.api_key = first_key(environment, {kOpenAiKeyVariable});
      config.base_url = first_base_url(environment, {kOpenAiUrlVariable}, kOpenAiUrl);
      break;
    case Family::Google:
      config.provider = kProviderGoogle;
      config.api_key = first_key(environment, {kGoogleKeyVariable, kGeminiKeyVariable});
      config.base_url = first_base_url(environment, {kGoogleUrlVariable}, kGoogleUrl);
      break;
    case Family::Other:
      config.provider = kProviderOpenAiCompatible;
      set_compatible_endpoint(config, environment);
      break;
  }
  return config;
}

}  // namespace pellix

namespace pellix {
namespace {

// The variables each provider reads, in their order of precedence.
struct SetupVariables {
  std::string_view provider;
  std::array<std::string_view, 2> keys;  // empty entries are unused
  std::array<std::string_view, 2> urls;
};

constexpr std::array<SetupVariables, 5> kSetupVariables = {{
    {"anthropic", {kAnthropicKeyVariable, ""}, {kAnthropicUrlVariable, ""}},
    {"openai", {kOpenAiKeyVariable, ""}, {kOpenAiUrlVariable, ""}},
    {"google", {kGoogleKeyVariable, kGeminiKeyVariable}, {kGoogleUrlVariable, ""}},
    {"local", {"", ""}, {kLocalUrlVariable, ""}},
    {"openai_compatible", {kPellixKeyVariable, kOpenAiKeyVariable},
     {kPellixUrlVariable, kOpenAiUrlVariable}},
}};

std::string first_set(const EnvironmentLookup& environment,
                      const std::array<std::string_view, 2>& names) {
  for (const std::string_view name : names) {
    if (name.empty()) continue;
    const std::optional<std::string> value = read_variable(environment, name);
    if (value && !value->empty()) return std::string(name);
  }
  return "";
}

}  // namespace

std::vector<ProviderSetup> provider_setups(const EnvironmentLookup& environment) {
  std::vector<ProviderSetup> setups;
  for (const SetupVariables& variables : kSetupVariables) {
    // The provider's own configuration, as a call forced to it would have.
    const EnvironmentLookup forced = [&](std::string_view name) -> std::optional<std::string> {
      if (name == kProviderVariable) return std::string(variables.provider);
      return environment(name);
    };
    const AiConfig config = AiConfig::from_env("", forced);
    ProviderSetup setup;
    setup.provider = variables.provider;
    setup.needs_key = !variables.keys[0].empty() && variables.provider != "openai_compatible";
    setup.key_variable = first_set(environment, variables.keys);
    setup.base_url = config.base_url;
    setup.url_variable = first_set(environment, variables.urls);
    setups.push_back(std::move(setup));
  }
  return setups;
}

}  // namespace pellix
