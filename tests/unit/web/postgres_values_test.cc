// Values sent to PostgreSQL as the SQLite file stores them, and read back the same.
#include "web/postgres_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace pellix {
namespace {

// A value's kind and display text, which together tell values apart here.
std::string shown(const Value& value) {
  std::string text = std::to_string(static_cast<int>(value.kind())) + ":";
  append_display(text, value);
  return text;
}

struct FormCase {
  const char* name;
  ColumnKind kind;
  Value value;
  std::optional<std::string> sent;  // none: NULL
};

TEST(PostgresValues, ValuesAreSentAsTheFileStoresThem) {
  const std::vector<FormCase> cases = {
      {"integer into integer", ColumnKind::Integer, Value::integer(-7), "-7"},
      {"number text into integer", ColumnKind::Integer, Value::text("25"), "25"},
      {"whole decimal into integer", ColumnKind::Integer, Value::decimal(3.0), "3"},
      {"fraction into integer stays a fraction", ColumnKind::Integer, Value::decimal(2.5), "2.5"},
      {"word into integer is left for the engine", ColumnKind::Integer, Value::text("abc"), "abc"},
      {"yes into integer", ColumnKind::Integer, Value::boolean(true), "1"},
      {"empty text into integer", ColumnKind::Integer, Value::text(""), std::nullopt},
      {"the text NULL into integer", ColumnKind::Integer, Value::text("NULL"), std::nullopt},
      {"nothing", ColumnKind::Integer, Value::nothing(), std::nullopt},
      {"integer into real", ColumnKind::Real, Value::integer(5), "5"},
      {"decimal into real", ColumnKind::Real, Value::decimal(0.1), "0.1"},
      {"infinity into real", ColumnKind::Real,
       Value::decimal(-std::numeric_limits<double>::infinity()), "-Infinity"},
      {"not-a-number into real", ColumnKind::Real,
       Value::decimal(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
      {"number text into text stays text", ColumnKind::Text, Value::text("007"), "007"},
      {"decimal into text", ColumnKind::Text, Value::decimal(2.5), "2.5"},
      {"list into text", ColumnKind::Text, Value::list({Value::integer(1), Value::text("a")}),
       "[1, a]"},
      {"invalid UTF-8 reads back as nothing", ColumnKind::Text, Value::text("a\xff"), std::nullopt},
  };
  for (const FormCase& test : cases) {
    SCOPED_TRACE(test.name);
    const Result<std::optional<std::string>> sent = postgres_form(test.kind, test.value);
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ(*sent, test.sent);
  }
}

// libpq sends a text parameter up to its first NUL, so such a text would be cut short
// without a word; it is refused instead.
TEST(PostgresValues, TextWithANulCharacterIsRefusedRatherThanCut) {
  const Result<std::optional<std::string>> sent =
      postgres_form(ColumnKind::Text, Value::text(std::string("a\0b", 3)));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "text holds a NUL character, which PostgreSQL cannot store");
}

TEST(PostgresValues, FiltersThatNoStoredValueCanEqualMatchNothing) {
  struct Case {
    ColumnKind kind;
    const char* text;
    std::optional<std::string> compared;
  };
  const std::vector<Case> cases = {
      {ColumnKind::Integer, "7", "7"},
      {ColumnKind::Integer, "7.0", "7"},
      {ColumnKind::Integer, "7.5", std::nullopt},
      {ColumnKind::Integer, "abc", std::nullopt},
      {ColumnKind::Integer, "", std::nullopt},
      {ColumnKind::Real, "2", "2"},
      {ColumnKind::Text, "abc", "abc"},
      {ColumnKind::Text, "a\xff", std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    EXPECT_EQ(postgres_filter_form(test.kind, test.text), test.compared);
  }
}

TEST(PostgresValues, FieldsReadBackByTheirColumnType) {
  constexpr unsigned kInt8 = 20;
  constexpr unsigned kFloat8 = 701;
  constexpr unsigned kText = 25;
  EXPECT_EQ(shown(value_from_postgres(kInt8, "-9223372036854775808")),
            shown(Value::integer(std::numeric_limits<std::int64_t>::min())));
  EXPECT_EQ(shown(value_from_postgres(kFloat8, "5")), shown(Value::decimal(5.0)));
  EXPECT_EQ(shown(value_from_postgres(kFloat8, "1e+16")), shown(Value::decimal(1e16)));
  EXPECT_EQ(shown(value_from_postgres(kFloat8, "-Infinity")),
            shown(Value::decimal(-std::numeric_limits<double>::infinity())));
  EXPECT_EQ(shown(value_from_postgres(kFloat8, "NaN")), shown(Value::nothing()));
  // Text columns read as the file's do: number texts as numbers, empty as nothing.
  EXPECT_EQ(shown(value_from_postgres(kText, "007")), shown(Value::integer(7)));
  EXPECT_EQ(shown(value_from_postgres(kText, "")), shown(Value::nothing()));
  EXPECT_EQ(shown(value_from_postgres(kText, "2026-01-31 12:00:00")),
            shown(Value::text("2026-01-31 12:00:00")));
}

}  // namespace
}  // namespace pellix
