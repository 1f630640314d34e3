// One table of list prices, per model family, for every place that prices a model call.
#include "ai/price.h"

#include <array>
#include <cctype>
#include <string>

namespace pellix {
namespace {

struct FamilyPrice {
  std::string_view prefix;
  TokenPrice price;
};

// Standard (not batch, not cached, short prompt) prices in US dollars per million tokens, as
// the providers' pricing pages listed them on 2026-12-13:
//   https://platform.claude.com/docs/en/about-claude/pricing
//   https://platform.openai.com/docs/pricing
//   https://ai.google.dev/gemini-api/docs/pricing
// The first prefix that matches wins, so a longer name comes before the shorter one it starts
// with. Thinking and reasoning tokens are billed as output, and the providers count them so.
constexpr std::array<FamilyPrice, 35> kFamilyPrices = {{
    // Anthropic: Opus 4 and 4.1 kept the old price; Opus 4.5 and later cost a third of it.
    {"claude-opus-4-1", {15.0, 75.0}},
    {"claude-opus-4-0", {15.0, 75.0}},
    {"claude-opus-4-2025", {15.0, 75.0}},
    {"claude-3-opus", {15.0, 75.0}},
    {"claude-opus", {5.0, 25.0}},
    {"claude-sonnet", {3.0, 15.0}},
    {"claude-3-7-sonnet", {3.0, 15.0}},
    {"claude-3-5-sonnet", {3.0, 15.0}},
    {"claude-3-5-haiku", {0.8, 4.0}},
    {"claude-3-haiku", {0.25, 1.25}},
    {"claude-haiku", {1.0, 5.0}},
    // OpenAI.
    {"gpt-5-nano", {0.05, 0.40}},
    {"gpt-5-mini", {0.25, 2.0}},
    {"gpt-5-pro", {15.0, 120.0}},
    {"gpt-5", {1.25, 10.0}},
    {"gpt-4.1-nano", {0.10, 0.40}},
    {"gpt-4.1-mini", {0.40, 1.60}},
    {"gpt-4.1", {2.0, 8.0}},
    {"gpt-4o-mini", {0.15, 0.60}},
    {"gpt-4o", {2.5, 10.0}},
    {"gpt-4-turbo", {10.0, 30.0}},
    {"gpt-4", {30.0, 60.0}},
    {"gpt-3.5-turbo", {0.50, 1.50}},
    {"o1-pro", {150.0, 600.0}},
    {"o1-mini", {1.10, 4.40}},
    {"o1", {15.0, 60.0}},
    {"o3-pro", {20.0, 80.0}},
    {"o3-mini", {1.10, 4.40}},
    {"o3", {2.0, 8.0}},
    {"o4-mini", {1.10, 4.40}},
    // Google.
    {"gemini-2.5-flash-lite", {0.10, 0.40}},
    {"gemini-2.5-flash", {0.30, 2.50}},
    {"gemini-2.5-pro", {1.25, 10.0}},
    {"gemini-2.0-flash-lite", {0.075, 0.30}},
    {"gemini-2.0-flash", {0.10, 0.40}},
}};

constexpr double kTokensPerMillion = 1'000'000.0;

std::string lowercase_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

}  // namespace

std::optional<TokenPrice> listed_price(std::string_view model) {
  // "openai/gpt-4o" on a gateway is priced as gpt-4o at its provider.
  const std::size_t slash = model.rfind('/');
  if (slash != std::string_view::npos) model.remove_prefix(slash + 1);
  const std::string name = lowercase_ascii(model);
  for (const FamilyPrice& family : kFamilyPrices) {
    if (name.starts_with(family.prefix)) return family.price;
  }
  return std::nullopt;
}

double tokens_cost(const TokenPrice& price, std::optional<std::uint64_t> input_tokens,
                   std::optional<std::uint64_t> output_tokens) {
  return (static_cast<double>(input_tokens.value_or(0)) * price.input +
          static_cast<double>(output_tokens.value_or(0)) * price.output) /
         kTokensPerMillion;
}

}  // namespace pellix
