// List prices by model family, and what a call's tokens cost.
#include "ai/price.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellix {
namespace {

TEST(AiPrice, EachFamilyHasItsOwnPriceAndTheLongestNameWins) {
  struct Case {
    std::string model;
    std::optional<double> input;
    std::optional<double> output;
  };
  const std::vector<Case> cases = {
      {"gpt-4o-mini", 0.15, 0.60},
      {"gpt-4o-2024-08-06", 2.5, 10.0},
      {"gpt-5", 1.25, 10.0},
      {"gpt-5-mini-2025-08-07", 0.25, 2.0},
      {"o1", 15.0, 60.0},
      {"o3-mini", 1.10, 4.40},
      {"o3", 2.0, 8.0},
      {"claude-haiku-4-5", 1.0, 5.0},
      {"claude-3-5-haiku-latest", 0.8, 4.0},
      {"claude-sonnet-4-5-20250929", 3.0, 15.0},
      {"claude-opus-4-1-20250805", 15.0, 75.0},
      {"claude-opus-4-20250514", 15.0, 75.0},
      {"claude-opus-4-5", 5.0, 25.0},
      {"gemini-2.5-flash", 0.30, 2.50},
      {"gemini-2.5-flash-lite", 0.10, 0.40},
      {"gemini-2.5-pro", 1.25, 10.0},
      // A gateway's vendor prefix and letter case do not matter.
      {"openai/GPT-4o-mini", 0.15, 0.60},
      {"anthropic/claude-sonnet-4", 3.0, 15.0},
      // Nobody lists these.
      {"llama3", std::nullopt, std::nullopt},
      {"deepseek-chat", std::nullopt, std::nullopt},
      {"my-gpt-5", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const std::optional<TokenPrice> price = listed_price(c.model);
    ASSERT_EQ(price.has_value(), c.input.has_value());
    if (price) {
      EXPECT_DOUBLE_EQ(price->input, *c.input);
      EXPECT_DOUBLE_EQ(price->output, *c.output);
    }
  }
}

TEST(AiPrice, CostIsTokensTimesPricePerMillion) {
  const TokenPrice sonnet{3.0, 15.0};
  EXPECT_DOUBLE_EQ(tokens_cost(sonnet, 1000, 2000), 0.033);
  EXPECT_DOUBLE_EQ(tokens_cost(sonnet, 1000, std::nullopt), 0.003);
  EXPECT_DOUBLE_EQ(tokens_cost(sonnet, std::nullopt, 2000), 0.03);
  EXPECT_DOUBLE_EQ(tokens_cost(sonnet, std::nullopt, std::nullopt), 0.0);
  EXPECT_DOUBLE_EQ(tokens_cost(sonnet, 1'000'000, 1'000'000), 18.0);
  EXPECT_DOUBLE_EQ(tokens_cost(TokenPrice{0.15, 0.60}, 1000, 2000), 0.00135);
}

}  // namespace
}  // namespace pellix
