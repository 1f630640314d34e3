// The `doctor` command: one screen on how model calls are set up (never showing a key), where
// a model name goes, and, with --ping, whether each configured provider answers.
#include <array>
#include <charconv>
#include <chrono>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ai/price.h"
#include "ai/provider.h"
#include "ai/request.h"
#include "cli/cli.h"

namespace pellix {
namespace {

constexpr std::string_view kPingOption = "--ping";
constexpr std::string_view kUsage = "Usage: pellix doctor [model] [--ping]";
constexpr std::string_view kProvidersHeading = "\n  Model providers\n";
constexpr std::string_view kKeySet = "key set (";
constexpr std::string_view kNoKey = "no key";
constexpr std::string_view kNoKeyNeeded = "no key needed";
constexpr std::string_view kOptionalKey = "no key (optional)";
constexpr std::string_view kNoKeySent = "no key sent (no base URL)";
constexpr std::string_view kDefaultUrl = " (default)";
constexpr std::string_view kForcedLine = "\n  PELLIX_PROVIDER: ";
constexpr std::string_view kNotSet = "not set";
constexpr std::string_view kModelHeading = "\n  Model ";
constexpr std::string_view kPingHeading = "\n  Ping\n";
constexpr std::string_view kPingPrompt = "Reply with the word OK.";
constexpr std::string_view kPingNeedsModel =
    "skipped: name a model to ping it (pellix doctor MODEL --ping)";
constexpr std::uint32_t kPingTokens = 64;

// The cheapest current model of each hosted provider, pinged when no model is named.
struct PingModel {
  std::string_view provider;
  std::string_view model;
};
constexpr PingModel kPingModels[] = {
    {"anthropic", "claude-haiku-4-5"},
    {"openai", "gpt-4o-mini"},
    {"google", "gemini-2.5-flash"},
};

constexpr int kNameWidth = 19;
constexpr int kKeyWidth = 30;

// A price as short as it can be written: 10, 1.25, 0.075.
std::string dollars(double value) {
  std::array<char, 32> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (error != std::errc()) return "?";
  return std::string(buffer.data(), end);
}

std::string key_state(const ProviderSetup& setup) {
  // Without a base URL the compatible endpoint is the local server, which gets no key.
  if (setup.provider == "openai_compatible" && setup.url_variable.empty()) {
    return std::string(kNoKeySent);
  }
  if (!setup.key_variable.empty()) return std::string(kKeySet) + setup.key_variable + ")";
  if (setup.provider == "local") return std::string(kNoKeyNeeded);
  return std::string(setup.needs_key ? kNoKey : kOptionalKey);
}

std::string url_state(const ProviderSetup& setup) {
  if (setup.url_variable.empty()) return setup.base_url + std::string(kDefaultUrl);
  return setup.base_url + " (" + setup.url_variable + ")";
}

void write_setups(const std::vector<ProviderSetup>& setups, std::ostream& out) {
  out << kProvidersHeading;
  for (const ProviderSetup& setup : setups) {
    out << "    " << std::left << std::setw(kNameWidth) << setup.provider << std::setw(kKeyWidth)
        << key_state(setup) << url_state(setup) << '\n';
  }
}

std::string price_line(const AiConfig& config) {
  std::optional<TokenPrice> price = config.price;
  std::string source = " (PELLIX_PRICE_INPUT, PELLIX_PRICE_OUTPUT)";
  if (!price && config.provider != kProviderOllama) {
    price = listed_price(config.model);
    source = " (list price)";
  }
  if (!price) return "free: no price listed";
  return "$" + dollars(price->input) + " in, $" + dollars(price->output) +
         " out per million tokens" + source;
}

void write_model(const AiConfig& config, std::ostream& out) {
  out << kModelHeading << config.model << '\n';
  if (!config.problem.empty()) {
    out << "    problem:   " << config.problem << '\n';
    return;
  }
  out << "    provider:  " << config.provider << '\n';
  out << "    endpoint:  " << model_endpoint(config) << '\n';
  const bool needs_key =
      config.provider == kProviderAnthropic || config.provider == kProviderOpenAi ||
      config.provider == kProviderGoogle;
  out << "    key:       "
      << (!config.api_key.empty() ? "set"
          : needs_key             ? "missing: set the provider's API key variable (see above)"
                                  : "none sent")
      << '\n';
  if (config.is_default_endpoint) {
    out << "    note:      no provider claims this name; set PELLIX_PROVIDER or PELLIX_BASE_URL "
           "to route it\n";
  }
  out << "    tokens:    " << (is_reasoning_model(config.model) ? "max_completion_tokens "
                                                                 : "max_tokens ")
      << config.max_tokens << '\n';
  out << "    price:     " << price_line(config) << '\n';
}

// One tiny call; true when it was answered.
bool ping(const AiConfig& configured, std::ostream& out) {
  AiConfig config = configured;
  if (!is_reasoning_model(config.model)) config.max_tokens = kPingTokens;
  const auto started = std::chrono::steady_clock::now();
  const Result<AiResponse> answer = call_ai(config, std::string(kPingPrompt));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  out << "    " << std::left << std::setw(kNameWidth) << config.provider << config.model << ": ";
  if (answer) {
    out << "ok in " << took.count() << " ms\n";
    return true;
  }
  out << "failed: " << answer.error().message << '\n';
  return false;
}

bool is_configured(const ProviderSetup& setup) {
  return !setup.key_variable.empty() ||
         (setup.provider != "openai_compatible" && !setup.needs_key && !setup.url_variable.empty());
}

// Pings the named model, or the cheap model of each hosted provider with a key.
bool ping_all(const std::vector<ProviderSetup>& setups, const std::optional<std::string>& model,
              std::ostream& out) {
  out << kPingHeading;
  if (model) return ping(AiConfig::from_env(*model), out);
  bool all_answered = true;
  for (const ProviderSetup& setup : setups) {
    if (!is_configured(setup)) continue;
    std::string_view chosen;
    for (const PingModel& candidate : kPingModels) {
      if (candidate.provider == setup.provider) chosen = candidate.model;
    }
    if (chosen.empty()) {
      out << "    " << std::left << std::setw(kNameWidth) << setup.provider << kPingNeedsModel
          << '\n';
      continue;
    }
    // The provider's own model, whatever PELLIX_PROVIDER says.
    const EnvironmentLookup environment = process_environment();
    const EnvironmentLookup own = [&](std::string_view name) -> std::optional<std::string> {
      if (name == "PELLIX_PROVIDER") return std::string(setup.provider);
      return environment(name);
    };
    all_answered = ping(AiConfig::from_env(chosen, own), out) && all_answered;
  }
  return all_answered;
}

}  // namespace

int doctor_command(const std::vector<std::string>& args, Console& console) {
  std::optional<std::string> model;
  bool should_ping = false;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == kPingOption) {
      should_ping = true;
    } else if (!model && !args[i].starts_with("-")) {
      model = args[i];
    } else {
      console.err << kUsage << '\n';
      return 1;
    }
  }
  const EnvironmentLookup environment = process_environment();
  const std::vector<ProviderSetup> setups = provider_setups(environment);
  write_setups(setups, console.out);
  const std::optional<std::string> forced = environment("PELLIX_PROVIDER");
  console.out << kForcedLine << (forced && !forced->empty() ? *forced : std::string(kNotSet))
              << '\n';
  if (model) write_model(AiConfig::from_env(*model), console.out);
  const bool answered = !should_ping || ping_all(setups, model, console.out);
  console.out << '\n';
  return answered ? 0 : 1;
}

}  // namespace pellix
