// Values built from arbitrary bytes, nested and holding any text, written as the server writes
// them: the result always parses as JSON and holds the same things, texts with ill-formed
// UTF-8 replaced and numbers that JSON cannot hold as null.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "interp/value.h"
#include "web/json.h"

namespace pellix::fuzz {
namespace {

using nlohmann::json;

constexpr int kMaxDepth = 8;
constexpr std::size_t kMaxItems = 6;
constexpr std::size_t kMaxText = 24;

Value make_value(FuzzedDataProvider& input, int depth);

double any_double(FuzzedDataProvider& input) {
  // Every bit pattern, so NaNs, infinities and subnormals come up as often as plain numbers.
  const auto bits = input.ConsumeIntegral<std::uint64_t>();
  double number = 0;
  std::memcpy(&number, &bits, sizeof number);
  return number;
}

Value make_container(FuzzedDataProvider& input, int kind, int depth) {
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, kMaxItems);
  if (kind == 0) {
    std::vector<Value> elements;
    for (std::size_t i = 0; i < count; ++i) elements.push_back(make_value(input, depth + 1));
    return Value::list(std::move(elements));
  }
  if (kind == 1) {
    Map map;
    for (std::size_t i = 0; i < count; ++i) {
      std::string key = input.ConsumeRandomLengthString(kMaxText);
      map.set(std::move(key), make_value(input, depth + 1));
    }
    return Value::map(std::move(map));
  }
  AiResult result;
  result.value = make_value(input, depth + 1);
  result.confidence = any_double(input);
  result.cost = any_double(input);
  result.model = input.ConsumeRandomLengthString(kMaxText);
  return Value::ai_result(std::move(result));
}

Value make_value(FuzzedDataProvider& input, int depth) {
  const int kind = input.ConsumeIntegralInRange(0, depth < kMaxDepth ? 7 : 4);
  switch (kind) {
    case 0:
      return Value::integer(input.ConsumeIntegral<std::int64_t>());
    case 1:
      return Value::decimal(any_double(input));
    case 2:
      return Value::text(input.ConsumeRandomLengthString(kMaxText));
    case 3:
      return Value::boolean(input.ConsumeBool());
    case 4:
      return Value::nothing();
    default:
      return make_container(input, kind - 5, depth);
  }
}

void check_same(const Value& value, const json& read);

void check_number(double number, const json& read) {
  if (!std::isfinite(number)) {
    require(read.is_null(), "a number JSON cannot hold is null");
    return;
  }
  require(read.is_number() && read.get<double>() == number, "a decimal reads back as itself");
}

void check_map(const Map& map, const json& read) {
  require(read.is_object(), "a map is an object");
  std::set<std::string> keys;
  for (const Map::Entry& entry : map) keys.insert(replace_invalid_utf8(entry.key));
  if (keys.size() != map.size()) return;  // keys that differ only in ill-formed bytes merge
  require(read.size() == map.size(), "a map keeps every entry");
  for (const Map::Entry& entry : map) {
    const auto member = read.find(replace_invalid_utf8(entry.key));
    require(member != read.end(), "every key is written");
    check_same(entry.value, *member);
  }
}

void check_same(const Value& value, const json& read) {
  switch (value.kind()) {
    case ValueKind::Integer:
      require(read.is_number_integer() && read.get<std::int64_t>() == value.as_integer(),
              "an integer reads back as itself");
      return;
    case ValueKind::Decimal:
      check_number(value.as_decimal(), read);
      return;
    case ValueKind::Text:
      require(read.is_string() && read.get<std::string>() == replace_invalid_utf8(value.as_text()),
              "a text reads back as itself");
      return;
    case ValueKind::Bool:
      require(read.is_boolean() && read.get<bool>() == value.as_bool(), "yes or no reads back");
      return;
    case ValueKind::Nothing:
      require(read.is_null(), "nothing is null");
      return;
    case ValueKind::List: {
      const std::vector<Value>& elements = value.as_list();
      require(read.is_array() && read.size() == elements.size(), "a list keeps its length");
      for (std::size_t i = 0; i < elements.size(); ++i) check_same(elements[i], read[i]);
      return;
    }
    case ValueKind::Map:
      check_map(value.as_map(), read);
      return;
    case ValueKind::AiResult: {
      const AiResult& result = value.as_ai_result();
      require(read.is_object() && read.size() == 4, "an AI result is an object of four");
      check_same(result.value, read["value"]);
      require(read["confidence"].is_number() == std::isfinite(result.confidence),
              "a confidence is a number when it is one");
      require(read["cost"].is_number() == std::isfinite(result.cost),
              "a cost is a number when it is one");
      require(read["model"] == replace_invalid_utf8(result.model), "the model reads back");
      return;
    }
  }
}

}  // namespace
}  // namespace pellix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellix;
  using namespace pellix::fuzz;
  FuzzedDataProvider input(data, size);
  const Value value = make_value(input, 0);
  const std::string written = to_json(value);
  require_utf8(written, "the JSON text");
  const json read = json::parse(written, nullptr, false);
  require(!read.is_discarded(), "what the server writes parses as JSON");
  check_same(value, read);
  return 0;
}
