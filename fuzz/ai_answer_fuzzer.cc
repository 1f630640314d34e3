// Provider answers of arbitrary bytes read as a model call reads them, for every provider's
// fields: a reply or an error text always comes out, well-formed when the answer was, costs
// are finite and never negative, and for an answer that is JSON with the field named once the
// reply and the token counts are what a JSON parser finds there.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ai/answer.h"
#include "ai/price.h"
#include "fuzz_check.h"

namespace pellix::fuzz {
namespace {

using nlohmann::json;

constexpr std::string_view kStringFields[] = {"text", "content", "response", "message", "error"};
constexpr std::string_view kCountFields[] = {"input_tokens", "output_tokens", "prompt_tokens",
                                             "completion_tokens"};

// Every key of a JSON answer, as a parser reads it, with the number of times it is given.
struct ParsedAnswer {
  json document;
  std::map<std::string, std::size_t> keys;
};

ParsedAnswer parse_answer(std::string_view body) {
  ParsedAnswer parsed;
  const json::parser_callback_t count_keys = [&parsed](int, json::parse_event_t event,
                                                       json& parsed_value) {
    if (event == json::parse_event_t::key) ++parsed.keys[parsed_value.get<std::string>()];
    return true;
  };
  parsed.document = json::parse(body, count_keys, false);
  return parsed;
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the text at `at` is a quoted key as written: after "{" or "," and before ":". A quote
// inside a string is always escaped, so it never follows either directly.
bool stands_as_key(std::string_view body, std::size_t at, std::size_t length) {
  std::size_t before = at;
  while (before > 0 && is_json_space(body[before - 1])) --before;
  if (before == 0 || (body[before - 1] != '{' && body[before - 1] != ',')) return false;
  std::size_t after = at + length;
  while (after < body.size() && is_json_space(body[after])) ++after;
  return after < body.size() && body[after] == ':';
}

// The value of the member named `name`, when the answer is JSON that gives that key only once
// and writes it plainly, so that the search and a parser must agree on it.
const json* comparable_member(const ParsedAnswer& parsed, std::string_view body,
                              std::string_view name) {
  if (parsed.document.is_discarded()) return nullptr;
  const auto key = parsed.keys.find(std::string(name));
  if (key == parsed.keys.end() || key->second != 1) return nullptr;
  const std::string quoted = "\"" + std::string(name) + "\"";
  const std::size_t at = body.find(quoted);
  if (at == std::string_view::npos || body.find(quoted, at + 1) != std::string_view::npos ||
      !stands_as_key(body, at, quoted.size())) {
    return nullptr;
  }
  const json* found = nullptr;
  const auto visit = [&](const auto& self, const json& node) -> void {
    if (node.is_object()) {
      if (const auto member = node.find(std::string(name)); member != node.end()) {
        found = &*member;
      }
      for (const auto& [child_key, child] : node.items()) self(self, child);
    } else if (node.is_array()) {
      for (const json& child : node) self(self, child);
    }
  };
  visit(visit, parsed.document);
  return found;
}

void check_string_field(std::string_view body, std::string_view name, const ParsedAnswer& document,
                        bool is_well_formed) {
  const std::optional<std::string> reply = find_string_field(body, name);
  if (reply && is_well_formed) require_utf8(*reply, "a reply from a well-formed answer");
  if (const json* member = comparable_member(document, body, name)) {
    if (member->is_string()) {
      require(reply && *reply == member->get<std::string>(), "the reply is the member's text");
    } else {
      require(!reply, "a member that is not a string gives no reply");
    }
  }
}

void check_count_field(std::string_view body, std::string_view name, const ParsedAnswer& document) {
  const std::optional<std::uint64_t> count = find_count_field(body, name);
  if (const json* member = comparable_member(document, body, name)) {
    if (member->is_number_unsigned()) {
      require(count && *count == member->get<std::uint64_t>(), "a count is the member's number");
    } else if (!member->is_number()) {
      require(!count, "a member that is not a number gives no count");
    }
  }
  // Priced at a dear family's rates, so that a huge count shows any overflow.
  const double cost = tokens_cost(TokenPrice{15.0, 75.0}, count, count);
  require(std::isfinite(cost) && cost >= 0, "a cost is finite and not negative");
}

}  // namespace
}  // namespace pellix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellix;
  using namespace pellix::fuzz;
  const std::string_view body = as_text(data, size);
  const bool is_well_formed = !find_invalid_utf8(body);
  const ParsedAnswer document = parse_answer(body);
  for (const std::string_view name : kStringFields) {
    check_string_field(body, name, document, is_well_formed);
  }
  for (const std::string_view name : kCountFields) check_count_field(body, name, document);
  const std::string error = provider_error_message(body);
  require(!error.empty(), "an answer without a reply still says what went wrong");
  if (is_well_formed) require_utf8(error, "the error from a well-formed answer");
  return 0;
}
