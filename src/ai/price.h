// What model calls cost: the providers' list prices per model family, and the cost of the
// tokens one call used.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pellix {

// US dollars per million tokens.
struct TokenPrice {
  double input = 0.0;
  double output = 0.0;
};

// Yields the list price of the family `model` belongs to (its name, or the part after a
// gateway's "vendor/" prefix, starts with the family's name; letter case is ignored);
// nothing for a model no provider lists.
std::optional<TokenPrice> listed_price(std::string_view model);

// Yields the cost in US dollars of the tokens one call used at `price`; a missing count adds
// nothing.
double tokens_cost(const TokenPrice& price, std::optional<std::uint64_t> input_tokens,
                   std::optional<std::uint64_t> output_tokens);

}  // namespace pellix
