// Request bodies are assembled from fixed texts; only the prompt is escaped, every other value
// (the model name among them) is inserted as the program wrote it.
#include "ai/request.h"

#include <string>
#include <utility>

namespace pellix {
namespace {

constexpr std::string_view kAnthropicPath = "/v1/messages";
constexpr std::string_view kAnthropicVersion = "2023-06-01";
constexpr std::string_view kChatPath = "/v1/chat/completions";
constexpr std::string_view kGooglePath = "/v1beta/models/";
constexpr std::string_view kGoogleMethod = ":generateContent";
constexpr std::string_view kGoogleKeyHeader = "x-goog-api-key";
// OpenAI's reasoning models refuse max_tokens.
constexpr std::string_view kReasoningPrefixes[] = {"o1", "o3", "o4", "gpt-5"};
constexpr std::string_view kGeneratePath = "/api/generate";
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";

// Where a system instruction goes in the messages body: Anthropic's has a field of its own,
// the OpenAI-style endpoints take a first message of the "system" role.
enum class SystemPlace { Field, Message };

// The messages body shared by Anthropic and the OpenAI-style endpoints; a configuration
// without a system instruction sends the user's message alone.
std::string messages_body(const AiConfig& config, std::string_view prompt,
                          std::string_view limit_field, SystemPlace place) {
  const std::string& system = config.system_instruction;
  std::string body = R"({"model":")" + escape_prompt(config.model) + R"(",")" + std::string(limit_field) +
                     R"(":)" + std::to_string(config.max_tokens);
  if (!system.empty() && place == SystemPlace::Field) {
    body += R"(,"system":")" + escape_prompt(system) + '"';
  }
  body += R"(,"messages":[)";
  if (!system.empty() && place == SystemPlace::Message) {
    body += R"({"role":"system","content":")" + escape_prompt(system) + R"("},)";
  }
  return body + R"({"role":"user","content":")" + escape_prompt(prompt) + R"("}]})";
}

// `text` as one segment of a URL path: every byte but the unreserved ones percent-encoded, so
// that a model name cannot add a segment, a query or a fragment to the address.
std::string path_segment(std::string_view text) {
  std::string segment;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~';
    if (unreserved) {
      segment += c;
    } else {
      segment += '%';
      segment += kUpperHexDigits[byte >> 4];
      segment += kUpperHexDigits[byte & 0xF];
    }
  }
  return segment;
}

// The base URL followed by `path`, less the path's first segment when the base already ends
// in it: providers and gateways document bases such as "https://openrouter.ai/api/v1".
std::string endpoint(const std::string& base_url, std::string_view path) {
  const std::size_t second = path.find('/', 1);
  const std::string_view first_segment = path.substr(0, second);
  if (second != std::string_view::npos && base_url.ends_with(first_segment)) {
    return base_url + std::string(path.substr(second));
  }
  return base_url + std::string(path);
}

}  // namespace

std::string escape_prompt(std::string_view prompt) {
  std::string escaped;
  escaped.reserve(prompt.size() + prompt.size() / 8);
  for (const char c : prompt) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '"':
        escaped += "\\\"";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\b':
        escaped += "\\b";
        break;
      case '\f':
        escaped += "\\f";
        break;
      default:
        // JSON forbids every other character below U+0020 inside a string.
        if (static_cast<unsigned char>(c) < 0x20) {
          escaped += "\\u00";
          escaped += kHexDigits[static_cast<unsigned char>(c) >> 4];
          escaped += kHexDigits[static_cast<unsigned char>(c) & 0xF];
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

bool is_reasoning_model(std::string_view model) {
  // A gateway's "openai/o3-mini" is the same model.
  const std::size_t slash = model.rfind('/');
  if (slash != std::string_view::npos) model.remove_prefix(slash + 1);
  for (const std::string_view prefix : kReasoningPrefixes) {
    if (model.starts_with(prefix)) return true;
  }
  return false;
}

ProviderRequest anthropic_request(const AiConfig& config, std::string_view prompt) {
  return {endpoint(config.base_url, kAnthropicPath),
          {{"x-api-key", config.api_key},
           {"anthropic-version", std::string(kAnthropicVersion)},
           {"content-type", std::string(kJson)}},
          messages_body(config, prompt, "max_tokens", SystemPlace::Field)};
}

ProviderRequest openai_style_request(const AiConfig& config, std::string_view prompt) {
  ProviderRequest request{
      endpoint(config.base_url, kChatPath),
      {{"Content-Type", std::string(kJson)}},
      messages_body(config, prompt,
                    is_reasoning_model(config.model) ? "max_completion_tokens" : "max_tokens",
                    SystemPlace::Message)};
  if (!config.api_key.empty())
    request.headers.emplace_back("Authorization", "Bearer " + config.api_key);
  return request;
}

ProviderRequest google_request(const AiConfig& config, std::string_view prompt) {
  std::string body = "{";
  if (!config.system_instruction.empty()) {
    body += R"("systemInstruction":{"parts":[{"text":")" +
            escape_prompt(config.system_instruction) + R"("}]},)";
  }
  body += R"("contents":[{"parts":[{"text":")" + escape_prompt(prompt) + R"("}]}]})";
  return {endpoint(config.base_url, kGooglePath) + path_segment(config.model) +
              std::string(kGoogleMethod),
          {{"Content-Type", std::string(kJson)}, {std::string(kGoogleKeyHeader), config.api_key}},
          std::move(body)};
}

ProviderRequest local_server_request(const AiConfig& config, std::string_view prompt) {
  std::string body =
      R"({"model":")" + escape_prompt(config.model) + R"(","prompt":")" + escape_prompt(prompt);
  if (!config.system_instruction.empty()) {
    body += R"(","system":")" + escape_prompt(config.system_instruction);
  }
  body += R"(","stream":false})";
  return {config.base_url + std::string(kGeneratePath), {{"Content-Type", std::string(kJson)}},
          std::move(body)};
}

}  // namespace pellix
