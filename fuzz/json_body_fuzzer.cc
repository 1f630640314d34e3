// Request bodies of arbitrary bytes through both body readers: keys come out once each, a body
// that is a JSON object gives back its members as a JSON parser reads them, and the answer the
// server writes from the pairs (a record as it is listed) is JSON that holds them all.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "fuzz_check.h"
#include "interp/value.h"
#include "web/json.h"

namespace pellix::fuzz {
namespace {

using nlohmann::json;

void check_unique_keys(const BodyPairs& pairs) {
  std::set<std::string> keys;
  for (const auto& [key, value] : pairs) {
    require(keys.insert(key).second, "a key gives one pair");
  }
}

// Members as a JSON parser reads them: a string is its text, anything else its JSON text.
void check_members(const json& object, const BodyPairs& pairs) {
  require(pairs.size() <= object.size(), "no more pairs than members");
  for (const auto& [key, value] : pairs) {
    const auto member = object.find(key);
    require(member != object.end(), "every pair is a member");
    if (member->is_null()) continue;  // a later null of the same key gives no pair
    if (member->is_string()) {
      require(value == member->get<std::string>(), "a string member gives its text");
    } else {
      const json read = json::parse(value, nullptr, false);
      require(!read.is_discarded() && read == *member, "a member gives its own JSON text");
    }
  }
  for (const auto& [key, member] : object.items()) {
    if (member.is_null()) continue;
    bool found = false;
    for (const auto& pair : pairs) found = found || pair.first == key;
    require(found, "every member that is not null gives a pair");
  }
}

// The answer of a record list: the pairs as a map of texts.
void check_answer(const BodyPairs& pairs) {
  Map map;
  for (const auto& [key, value] : pairs) map.set(key, Value::text(value));
  std::string answer;
  append_json(answer, map);
  const json read = json::parse(answer, nullptr, false);
  require(!read.is_discarded() && read.is_object(), "the answer is a JSON object");
  require_utf8(answer, "the answer");
  std::set<std::string> keys;
  for (const auto& pair : pairs) keys.insert(replace_invalid_utf8(pair.first));
  if (keys.size() != pairs.size()) return;  // keys that differ only in ill-formed bytes merge
  require(read.size() == pairs.size(), "the answer holds every pair");
  for (const auto& [key, value] : pairs) {
    const auto member = read.find(replace_invalid_utf8(key));
    require(member != read.end() && member->is_string() &&
                member->get<std::string>() == replace_invalid_utf8(value),
            "the answer holds each value as its text");
  }
}

}  // namespace
}  // namespace pellix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellix;
  using namespace pellix::fuzz;
  const std::string body(as_text(data, size));
  const BodyPairs pairs = read_body_pairs(body);
  check_unique_keys(pairs);
  check_answer(pairs);
  const BodyPairs split = split_pairs(body);
  check_unique_keys(split);
  check_answer(split);

  const std::size_t first = body.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || body[first] != '{') return 0;
  const json object = json::parse(body, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return 0;
  check_members(object, pairs);
  return 0;
}
