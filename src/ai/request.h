// The HTTP requests sent to each model provider: URL, header list and JSON body, built from
// fixed texts around the configuration and the prompt.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/provider.h"

namespace pellix {

struct ProviderRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // (name, value), sent in order
  std::string body;
};

// Yields `prompt` escaped for a JSON string: backslash, double quote and every character below
// U+0020 (a short form where JSON has one, else \u00XX); all other bytes are copied as they
// stand.
std::string escape_prompt(std::string_view prompt);

// Yields whether `model` (or the part after a gateway's "vendor/" prefix) is one of OpenAI's
// reasoning models, which take max_completion_tokens in place of max_tokens.
bool is_reasoning_model(std::string_view model);

// The request for Anthropic's messages endpoint.
ProviderRequest anthropic_request(const AiConfig& config, std::string_view prompt);

// The request for an OpenAI-style chat completions endpoint; the key is sent only when there
// is one, and reasoning models get max_completion_tokens.
ProviderRequest openai_style_request(const AiConfig& config, std::string_view prompt);

// The request for Google's generateContent endpoint, whose key travels in a header.
ProviderRequest google_request(const AiConfig& config, std::string_view prompt);

// The request for a local model server's generate endpoint, asking for one whole answer.
ProviderRequest local_server_request(const AiConfig& config, std::string_view prompt);

}  // namespace pellix
