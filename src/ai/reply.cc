// Answers are parsed whole, since a reply may come in several blocks or parts. An answer that
// is not valid JSON (a server's plain-text error page, a string with a broken escape) is
// searched for its reply field instead, as far as it can be read.
#include "ai/reply.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "ai/answer.h"

namespace pellix {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kApiError = "API error: ";
constexpr std::string_view kRefused = "model refused: ";
constexpr std::string_view kBlocked = "blocked by the provider: ";
constexpr std::string_view kEmptyAtLimit =
    "the model stopped at its output limit before answering";

// Google's reasons for ending a candidate early because of what it says.
constexpr std::string_view kGoogleBlockingEnds[] = {"SAFETY", "RECITATION", "BLOCKLIST",
                                                    "PROHIBITED_CONTENT", "SPII"};

const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> string_member(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint64_t> count_member(const Json* object, std::string_view name) {
  if (object == nullptr) return std::nullopt;
  const Json* value = member(*object, name);
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

const Json* first_element(const Json* array) {
  if (array == nullptr || !array->is_array() || array->empty()) return nullptr;
  return &(*array)[0];
}

Unexpected<Error> api_error(std::string_view body) {
  return fail(std::string(kApiError) + provider_error_message(body));
}

std::optional<std::uint64_t> sum(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (!a) return b;
  return *a + b.value_or(0);
}

// The text of a "text" block or part; thinking blocks and thought parts are the model's
// working, not its answer.
Result<ModelReply> read_anthropic(const Json& answer, std::string_view body) {
  const Json* content = member(answer, "content");
  if (content == nullptr || !content->is_array()) return api_error(body);
  ModelReply reply;
  for (const Json& block : *content) {
    if (string_member(block, "type") != "text") continue;
    reply.text += string_member(block, "text").value_or("");
  }
  reply.stopped_at_limit = string_member(answer, "stop_reason") == "max_tokens";
  const Json* usage = member(answer, "usage");
  reply.input_tokens = count_member(usage, "input_tokens");
  reply.output_tokens = count_member(usage, "output_tokens");
  return reply;
}

Result<ModelReply> read_openai(const Json& answer, std::string_view body) {
  const Json* choice = first_element(member(answer, "choices"));
  const Json* message = choice == nullptr ? nullptr : member(*choice, "message");
  if (message == nullptr) return api_error(body);
  if (const std::optional<std::string> refusal = string_member(*message, "refusal")) {
    return fail(std::string(kRefused) + *refusal);
  }
  ModelReply reply;
  reply.text = string_member(*message, "content").value_or("");
  reply.stopped_at_limit = string_member(*choice, "finish_reason") == "length";
  const Json* usage = member(answer, "usage");
  reply.input_tokens = count_member(usage, "prompt_tokens");
  reply.output_tokens = count_member(usage, "completion_tokens");
  return reply;
}

Result<ModelReply> read_google(const Json& answer, std::string_view body) {
  if (const Json* feedback = member(answer, "promptFeedback")) {
    if (const std::optional<std::string> reason = string_member(*feedback, "blockReason")) {
      return fail(std::string(kBlocked) + *reason);
    }
  }
  const Json* candidate = first_element(member(answer, "candidates"));
  if (candidate == nullptr) return api_error(body);
  ModelReply reply;
  const Json* content = member(*candidate, "content");
  const Json* parts = content == nullptr ? nullptr : member(*content, "parts");
  if (parts != nullptr && parts->is_array()) {
    for (const Json& part : *parts) {
      const Json* thought = member(part, "thought");
      if (thought != nullptr && thought->is_boolean() && thought->get<bool>()) continue;
      reply.text += string_member(part, "text").value_or("");
    }
  }
  const std::string finish = string_member(*candidate, "finishReason").value_or("");
  if (reply.text.empty()) {
    for (const std::string_view blocking : kGoogleBlockingEnds) {
      if (finish == blocking) return fail(std::string(kBlocked) + finish);
    }
  }
  reply.stopped_at_limit = finish == "MAX_TOKENS";
  // Thinking is billed as output, and Google counts it apart from the candidates.
  const Json* usage = member(answer, "usageMetadata");
  reply.input_tokens = count_member(usage, "promptTokenCount");
  reply.output_tokens =
      sum(count_member(usage, "candidatesTokenCount"), count_member(usage, "thoughtsTokenCount"));
  return reply;
}

Result<ModelReply> read_local_server(const Json& answer, std::string_view body) {
  std::optional<std::string> text = string_member(answer, "response");
  if (!text) return api_error(body);
  ModelReply reply;
  reply.text = std::move(*text);
  reply.stopped_at_limit = string_member(answer, "done_reason") == "length";
  reply.input_tokens = count_member(&answer, "prompt_eval_count");
  reply.output_tokens = count_member(&answer, "eval_count");
  return reply;
}

std::string_view reply_field(AnswerShape shape) {
  switch (shape) {
    case AnswerShape::Anthropic:
    case AnswerShape::Google:
      return "text";
    case AnswerShape::OpenAi:
      return "content";
    case AnswerShape::LocalServer:
      return "response";
  }
  return "text";
}

// An answer that does not parse keeps the reading by key it always had.
Result<ModelReply> read_unparsed(AnswerShape shape, std::string_view body) {
  std::optional<std::string> text = find_string_field(body, reply_field(shape));
  if (!text) return api_error(body);
  ModelReply reply;
  reply.text = std::move(*text);
  return reply;
}

Result<ModelReply> read_parsed(AnswerShape shape, const Json& answer, std::string_view body) {
  switch (shape) {
    case AnswerShape::Anthropic:
      return read_anthropic(answer, body);
    case AnswerShape::OpenAi:
      return read_openai(answer, body);
    case AnswerShape::Google:
      return read_google(answer, body);
    case AnswerShape::LocalServer:
      return read_local_server(answer, body);
  }
  return api_error(body);
}

}  // namespace

Result<ModelReply> read_reply(AnswerShape shape, std::string_view body) {
  const Json answer = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  PX_TRY(ModelReply reply,
         answer.is_discarded() ? read_unparsed(shape, body) : read_parsed(shape, answer, body));
  if (reply.stopped_at_limit && reply.text.empty()) return fail(std::string(kEmptyAtLimit));
  return reply;
}

}  // namespace pellix
