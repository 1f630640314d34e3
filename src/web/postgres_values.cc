// The file converts by column type ("affinity"): a number column keeps a number text as the
// number and anything else as it is. PostgreSQL columns are typed, so the conversion happens
// here, before the value is sent.
#include "web/postgres_values.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>

#include "base/text_format.h"
#include "base/unicode.h"
#include "web/stored_text.h"

namespace pellix {
namespace {

constexpr std::string_view kNulCharacter =
    "text holds a NUL character, which PostgreSQL cannot store";

// Type numbers of PostgreSQL's built-in types, fixed across versions.
constexpr unsigned kInt8 = 20;
constexpr unsigned kInt2 = 21;
constexpr unsigned kInt4 = 23;
constexpr unsigned kFloat4 = 700;
constexpr unsigned kFloat8 = 701;

// 2^63: whole decimals below it in size fit a 64-bit integer.
constexpr double kTwoToThe63 = 9223372036854775808.0;

std::string integer_text(std::int64_t number) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  static_cast<void>(error);  // 24 characters hold every 64-bit integer
  return std::string(digits, end);
}

// The text the file binds for `value`: numbers as digits, yes/no as 1 or 0, lists, maps and
// AI results as their display text.
std::string bound_text(const Value& value) {
  std::string text;
  switch (value.kind()) {
    case ValueKind::Integer:
      return integer_text(value.as_integer());
    case ValueKind::Decimal:
      append_plain_decimal(text, value.as_decimal());
      return text;
    case ValueKind::Bool:
      return value.as_bool() ? "1" : "0";
    case ValueKind::Nothing:
      return "NULL";
    case ValueKind::Text:
      return value.as_text();
    case ValueKind::List:
    case ValueKind::Map:
    case ValueKind::AiResult:
      append_display(text, value);
      return text;
  }
  return text;
}

// `number` as a column of `kind` holds it; none for NULL; the number unchanged when an integer
// column cannot hold it (the engine then refuses it).
std::optional<std::string> numeric_form(ColumnKind kind, const Value& number) {
  if (number.is(ValueKind::Integer)) return integer_text(number.as_integer());
  const double decimal = number.as_decimal();
  if (std::isnan(decimal)) return std::nullopt;
  if (kind == ColumnKind::Integer && std::trunc(decimal) == decimal &&
      std::fabs(decimal) < kTwoToThe63) {
    return integer_text(static_cast<std::int64_t>(decimal));
  }
  if (std::isinf(decimal)) return decimal < 0 ? "-Infinity" : "Infinity";
  std::string text;
  append_plain_decimal(text, decimal);
  return text;
}

}  // namespace

std::string_view postgres_column_type(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Integer:
      return "BIGINT";
    case ColumnKind::Real:
      return "DOUBLE PRECISION";
    case ColumnKind::Text:
      return "TEXT COLLATE \"C\"";
  }
  return "TEXT";
}

Result<std::optional<std::string>> postgres_form(ColumnKind kind, const Value& value) {
  if (value.is(ValueKind::Nothing)) return std::optional<std::string>();
  std::string text = bound_text(value);
  if (text.find('\0') != std::string::npos) return fail(std::string(kNulCharacter));
  if (find_invalid_utf8(text)) return std::optional<std::string>();
  if (kind == ColumnKind::Text) return std::optional<std::string>(std::move(text));
  if (text.empty() || text == "NULL") return std::optional<std::string>();
  const std::optional<Value> number = number_from_text(text);
  if (!number) return std::optional<std::string>(std::move(text));
  return numeric_form(kind, *number);
}

std::optional<std::string> postgres_filter_form(ColumnKind kind, std::string_view text) {
  if (text.find('\0') != std::string_view::npos || find_invalid_utf8(text)) return std::nullopt;
  if (kind == ColumnKind::Text) return std::string(text);
  const std::optional<Value> number = number_from_text(text);
  if (!number) return std::nullopt;
  std::optional<std::string> form = numeric_form(kind, *number);
  // A fraction never equals what an integer column holds.
  if (form && kind == ColumnKind::Integer && number->is(ValueKind::Decimal) &&
      form->find_first_not_of("-0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return form;
}

Value value_from_postgres(unsigned type_oid, std::string_view text) {
  switch (type_oid) {
    case kInt8:
    case kInt2:
    case kInt4: {
      std::int64_t number = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
      if (error == std::errc() && end == text.data() + text.size()) return Value::integer(number);
      return value_from_stored_text(text);
    }
    case kFloat4:
    case kFloat8: {
      // PostgreSQL writes the shortest text that reads back exactly, and Infinity, -Infinity
      // and NaN, which from_chars reads too.
      double number = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
      if (error != std::errc() || end != text.data() + text.size()) {
        return value_from_stored_text(text);
      }
      if (std::isnan(number)) return Value::nothing();
      return Value::decimal(number);
    }
    default:
      return value_from_stored_text(text);
  }
}

}  // namespace pellix
