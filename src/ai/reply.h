// Reading a provider's successful answer: the model's whole text, the tokens it used, and
// whether it was refused, blocked or cut off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pellix {

// The shape of a provider's answer.
enum class AnswerShape { Anthropic, OpenAi, Google, LocalServer };

// What a model answered: its text and the tokens it counted. (Named apart from the server's
// `Reply`: two types of one name in one namespace would break the one-definition rule.)
struct ModelReply {
  std::string text;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  bool stopped_at_limit = false;  // the output limit cut the text short
};

// Yields the reply in `body`: every text block (Anthropic) or every text part that is not a
// thought (Google) joined, and the token counts. Fails with "model refused: {refusal}",
// "blocked by the provider: {reason}", "the model stopped at its output limit before
// answering" (an empty answer cut off), or "API error: {message}" when the answer holds no
// reply at all.
Result<ModelReply> read_reply(AnswerShape shape, std::string_view body);

}  // namespace pellix
