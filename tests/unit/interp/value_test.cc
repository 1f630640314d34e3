/*
 * Tests of the interpreter's value type, a 16-byte value whose integers, decimals, booleans and
 * nothing sit inline, while text, lists and maps use counted storage that copies share until one
 * of them is written. Small builders at the top turn C++ values into Values, so each case table
 * reads as data. The groups check storage and copy-on-write, insertion-ordered maps with lookup,
 * display text, truthiness, comparison operators, arithmetic by operand kinds, and turning flow
 * argument strings into values. Most groups run a table of cases under SCOPED_TRACE, so a failure
 * names its case.
 */
#include "interp/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellix {
namespace {

// Limits used to reach integer wraparound, the extreme display and parse cases, and non-finite
// decimals.
constexpr std::int64_t kMaxInteger = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinInteger = std::numeric_limits<std::int64_t>::min();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

Value integer(std::int64_t number) { return Value::integer(number); }
Value decimal(double number) { return Value::decimal(number); }
Value text(std::string_view content) { return Value::text(std::string(content)); }
Value boolean(bool truth) { return Value::boolean(truth); }
Value nothing() { return Value::nothing(); }
Value list(std::vector<Value> elements) { return Value::list(std::move(elements)); }

// Entries are set in vector order, so a repeated key would replace the earlier value in its first
// place rather than add a second entry.
Value map(std::vector<std::pair<std::string, Value>> entries) {
  Map table;
  for (auto& [key, value] : entries) table.set(std::move(key), std::move(value));
  return Value::map(std::move(table));
}

// The model defaults to "pretend" so that display and comparison cases need not name one; no
// expected display text shows the model.
Value ai_result(Value answer, double confidence, double cost, std::string model = "pretend") {
  return Value::ai_result(AiResult{std::move(answer), confidence, cost, std::move(model)});
}

// The kind and display text together, so that one comparison checks both.
std::string describe(const Value& value) {
  // For example, integer 5 gives "Integer 5", and text "" gives "Text " with the trailing space
  // kept.
  return std::string(value_kind_name(value.kind())) + " " + display(value);
}

std::string describe(const Result<Value>& result) {
  // An error turns into "error: " plus its message, so error outcomes and values sit in the same
  // string column of a case table.
  return result.has_value() ? describe(result.value()) : "error: " + result.error().message;
}

// ---------------------------------------------------------------------------------------------
// Kinds and storage

TEST(ValueTest, IsATagAndOneSlot) { EXPECT_EQ(sizeof(Value), 16U); }

TEST(ValueTest, DefaultIsNothing) {
  // A default-constructed Value is Nothing, the same kind a moved-from value becomes.
  const Value value;
  EXPECT_EQ(value.kind(), ValueKind::Nothing);
  EXPECT_TRUE(value.is(ValueKind::Nothing));
}

TEST(ValueTest, KindNamesFollowTheKindOrder) {
  std::string names;
  // Walks the enum as integers from 0 up to AiResult, so the expected string pins the order of the
  // kinds. Inserting a kind before AiResult changes this text.
  for (int kind = 0; kind <= static_cast<int>(ValueKind::AiResult); ++kind) {
    names += value_kind_name(static_cast<ValueKind>(kind));
    names += ' ';
  }
  EXPECT_EQ(names, "Integer Decimal Text Bool Nothing List Map AiResult ");
}

TEST(ValueTest, AccessorsGiveThePayload) {
  EXPECT_EQ(integer(-3).as_integer(), -3);
  EXPECT_EQ(decimal(2.5).as_decimal(), 2.5);
  EXPECT_TRUE(boolean(true).as_bool());
  EXPECT_EQ(text("hi").as_text(), "hi");
  EXPECT_EQ(list({integer(1), integer(2)}).as_list().size(), 2U);
  // An AI result keeps its answer as a full Value, next to confidence, cost and model.
  const Value result = ai_result(text("Hello!"), 0.85, 0.002, "gpt-4o");
  EXPECT_EQ(result.as_ai_result().value.as_text(), "Hello!");
  EXPECT_EQ(result.as_ai_result().confidence, 0.85);
  EXPECT_EQ(result.as_ai_result().cost, 0.002);
  EXPECT_EQ(result.as_ai_result().model, "gpt-4o");
}

TEST(ValueTest, InlineKindsHaveNoStorage) {
  // Inline kinds report use_count 0, and their copies never share storage.
  for (const Value& value : {integer(1), decimal(1.0), boolean(true), nothing()}) {
    const Value copy = value;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(value.use_count(), 0U);
    EXPECT_FALSE(copy.shares_storage_with(value));
  }
}

// ---------------------------------------------------------------------------------------------
// Copy-on-write

TEST(CopyOnWriteTest, CopiesShareStorageUntilWritten) {
  // A copy shares the original's storage, which raises the count to 2. The first append on the
  // copy detaches it, so each side ends with a count of 1, and the original still shows its two
  // old elements.
  const Value original = list({integer(1), text("a")});
  Value copy = original;
  EXPECT_TRUE(copy.shares_storage_with(original));
  EXPECT_EQ(original.use_count(), 2U);

  copy.append(integer(3));
  EXPECT_FALSE(copy.shares_storage_with(original));
  EXPECT_EQ(original.use_count(), 1U);
  EXPECT_EQ(copy.use_count(), 1U);
  EXPECT_EQ(display(original), "[1, a]");
  EXPECT_EQ(display(copy), "[1, a, 3]");
  // The elements themselves are still shared: the copy was shallow.
  EXPECT_TRUE(copy.as_list()[1].shares_storage_with(original.as_list()[1]));
}

TEST(CopyOnWriteTest, AnUnsharedValueIsChangedInPlace) {
  // With a count of 1 there is nothing to detach, so both writes land in the same vector, at the
  // same address as before.
  Value value = list({integer(1)});
  const std::vector<Value>* storage = &value.as_list();
  value.append(integer(2));
  value.set_element(0, text("x"));
  EXPECT_EQ(&value.as_list(), storage);
  EXPECT_EQ(display(value), "[x, 2]");
}

TEST(CopyOnWriteTest, EveryListOperationLeavesTheOriginalUnchanged) {
  const Value original = list({integer(1), integer(2), integer(3)});

  // Each copy detaches on its own first write, so all four results differ and the original stays
  // [1, 2, 3].
  Value appended = original;
  appended.append(integer(4));
  Value replaced = original;
  replaced.set_element(1, text("two"));
  Value removed = original;
  removed.remove_element(0);
  Value filtered = original;
  // The predicate picks the elements to remove and the call returns how many went: 1 and 3 satisfy
  // != 2, so 2 is returned and [2] is left.
  EXPECT_EQ(filtered.remove_elements_if([](const Value& v) { return v.as_integer() != 2; }), 2U);

  EXPECT_EQ(display(original), "[1, 2, 3]");
  EXPECT_EQ(display(appended), "[1, 2, 3, 4]");
  EXPECT_EQ(display(replaced), "[1, two, 3]");
  EXPECT_EQ(display(removed), "[2, 3]");
  EXPECT_EQ(display(filtered), "[2]");
}

TEST(CopyOnWriteTest, RemovingNothingDoesNotCopy) {
  const Value original = list({integer(1), integer(2)});
  Value copy = original;
  // When no element matches, the storage is never detached, so the copy still shares with the
  // original.
  EXPECT_EQ(copy.remove_elements_if([](const Value&) { return false; }), 0U);
  EXPECT_TRUE(copy.shares_storage_with(original));
}

TEST(CopyOnWriteTest, RemovalByDisplayTextKeepsTheOrderOfTheRest) {
  Value values = list({integer(1), text("1"), integer(2), decimal(1.0), text("b")});
  // display(integer(1)) is "1". Integer 1, text "1" and decimal 1.0 all display as "1", so three
  // go and [2, b] keeps its order.
  const std::string target = display(integer(1));
  EXPECT_EQ(values.remove_elements_if([&](const Value& v) { return display(v) == target; }), 3U);
  EXPECT_EQ(display(values), "[2, b]");
}

TEST(CopyOnWriteTest, MapEntriesAreCopiedOnWrite) {
  const Value original = map({{"name", text("Alice")}});
  Value copy = original;
  // Replacing a key keeps its place, while a new key is appended at the end. Both writes go to the
  // copy's detached map only.
  copy.set_entry("name", text("Bob"));
  copy.set_entry("age", integer(30));
  EXPECT_EQ(display(original), "{name: Alice}");
  EXPECT_EQ(display(copy), "{name: Bob, age: 30}");
}

TEST(CopyOnWriteTest, NestedValuesChangeOnlyWhereWritten) {
  const Value inner = list({integer(1)});
  Value outer = list({inner, inner});
  // The element copy shares with slot 0 and with inner. Appending detaches it, and set_element
  // writes it back into slot 0 only, so slot 1 and inner still show [1].
  Value element = outer.as_list()[0];
  element.append(integer(2));
  outer.set_element(0, element);
  EXPECT_EQ(display(outer), "[[1, 2], [1]]");
  EXPECT_EQ(display(inner), "[1]");
}

TEST(CopyOnWriteTest, AppendingAValueToItselfAppendsItsOldContent) {
  Value value = list({integer(1)});
  // Each append takes the list as it was before the call: the first gives [1, [1]], and the second
  // appends that two-element list.
  value.append(value);
  value.append(value);
  EXPECT_EQ(display(value), "[1, [1], [1, [1]]]");
}

TEST(CopyOnWriteTest, AssigningAnElementToItsOwnListIsSafe) {
  Value value = list({list({integer(1), integer(2)}), integer(3)});
  // The element on the right is held inside the list that the assignment replaces, so it must be
  // taken before the old list is released. The result is the inner [1, 2].
  value = value.as_list()[0];
  EXPECT_EQ(display(value), "[1, 2]");
  // A self-move keeps the value; through a reference, as it happens in real code, where no
  // compiler warns of it.
  Value& same = value;
  // A self-move leaves the value as it was instead of emptying it.
  value = std::move(same);
  EXPECT_EQ(display(value), "[1, 2]");
}

TEST(CopyOnWriteTest, MovedFromValueIsNothing) {
  Value source = text("moved");
  const Value target = std::move(source);
  // After a move, the source is Nothing and the target holds the only reference, count 1.
  EXPECT_TRUE(source.is(ValueKind::Nothing));  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(display(target), "moved");
  EXPECT_EQ(target.use_count(), 1U);
}

TEST(CopyOnWriteTest, DeeplyNestedListsDisplayAndDieWithoutRecursion) {
  Value value = list({});
  // Builds a million levels of one-element lists. Display and destruction must not recurse, or the
  // stack would run out.
  for (int depth = 0; depth < 1'000'000; ++depth) value = list({std::move(value)});
  const std::string shown = display(value);
  // There are 1,000,001 lists counting the innermost empty one, and each adds "[" and "]", giving
  // 2,000,002 characters.
  EXPECT_EQ(shown.size(), 2U * 1'000'001U);
  EXPECT_EQ(shown.substr(0, 3), "[[[");
  // Assigning nothing drops the outer list, and the whole chain of levels has to be freed with it.
  value = nothing();  // frees the whole chain
}

// ---------------------------------------------------------------------------------------------
// Maps

TEST(MapTest, KeepsInsertionOrderAndReplacementKeepsThePlace) {
  Map table;
  // Keys stay in the order they were first set (b, a, c). Setting "a" again replaces its value but
  // not its position.
  table.set("b", integer(1));
  table.set("a", integer(2));
  table.set("c", integer(3));
  table.set("a", text("replaced"));
  EXPECT_EQ(table.size(), 3U);
  EXPECT_EQ(display(Value::map(table)), "{b: 1, a: replaced, c: 3}");
  std::string keys;
  for (const Map::Entry& entry : table) keys += entry.key;
  EXPECT_EQ(keys, "bac");
}

TEST(MapTest, FindsKeysAndAnswersNullForMissingOnes) {
  Map table;
  // find gives a pointer to the value, or nullptr when the key is absent. The empty key is an
  // ordinary key: absent at first, then found once set.
  EXPECT_EQ(table.find("x"), nullptr);
  table.set("x", integer(7));
  ASSERT_NE(table.find("x"), nullptr);
  EXPECT_EQ(table.find("x")->as_integer(), 7);
  EXPECT_EQ(table.find("y"), nullptr);
  EXPECT_EQ(table.find(""), nullptr);
  table.set("", text("empty key"));
  EXPECT_EQ(table.find("")->as_text(), "empty key");
}

TEST(MapTest, LargeMapsFindEveryKeyAndKeepTheirOrder) {
  Map table;
  constexpr int kCount = 100'000;
  // 100,000 distinct keys, each stored in position i.
  for (int i = 0; i < kCount; ++i) table.set("key" + std::to_string(i), integer(i));
  // Replace every third value; the places stay.
  for (int i = 0; i < kCount; i += 3) table.set("key" + std::to_string(i), integer(-i));
  ASSERT_EQ(table.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    const Value* found = table.find("key" + std::to_string(i));
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(found->as_integer(), i % 3 == 0 ? -i : i);
    // entries() stays indexable in insertion order after the replacements.
    EXPECT_EQ(table.entries()[static_cast<std::size_t>(i)].key, "key" + std::to_string(i));
  }
  // "key100000" is one past the last key, and "key" is a prefix of every key, yet neither is
  // found.
  EXPECT_EQ(table.find("key100000"), nullptr);
  EXPECT_EQ(table.find("key"), nullptr);
}

TEST(MapTest, CopiesOfIndexedMapsStayIndependent) {
  Map table;
  for (int i = 0; i < 20; ++i) table.set(std::to_string(i), integer(i));
  // The copy shares the 20-entry map until set_entry detaches it. After that, the new key and the
  // replaced value exist only in the copy.
  Value shared = Value::map(table);
  Value copy = shared;
  copy.set_entry("20", integer(20));
  copy.set_entry("5", text("five"));
  EXPECT_EQ(shared.as_map().size(), 20U);
  EXPECT_EQ(shared.as_map().find("20"), nullptr);
  EXPECT_EQ(shared.as_map().find("5")->as_integer(), 5);
  EXPECT_EQ(copy.as_map().find("20")->as_integer(), 20);
  EXPECT_EQ(copy.as_map().find("5")->as_text(), "five");
}

// ---------------------------------------------------------------------------------------------
// Display

TEST(DisplayTest, ShowsEveryKind) {
  struct Case {
    Value value;
    std::string_view expected;
  };
  // Whole decimals print without a point (6.0 shows "6"). Other decimals use the shortest digits
  // that read back to the same double, never an exponent, as 1e21 and 1e-7 show. Minus zero keeps
  // its sign. Text prints raw, without quotes. An AI result prints its answer, then the confidence
  // to two places and the cost to four. The double nearest 0.845 lies just below it, so it shows
  // 0.84. A nested AI result prints in the same form inside its list.
  const std::vector<Case> cases = {
      {integer(42), "42"},
      {integer(-7), "-7"},
      {integer(kMinInteger), "-9223372036854775808"},
      {decimal(6.0), "6"},
      {decimal(2.5), "2.5"},
      {decimal(3.5), "3.5"},
      {decimal(0.1 + 0.2), "0.30000000000000004"},
      {decimal(1e21), "1000000000000000000000"},
      {decimal(1e-7), "0.0000001"},
      {decimal(-0.0), "-0"},
      {decimal(kNan), "NaN"},
      {decimal(kInfinity), "inf"},
      {decimal(-kInfinity), "-inf"},
      {text("hello world"), "hello world"},
      {text(""), ""},
      {text("\"quoted\""), "\"quoted\""},
      {boolean(true), "true"},
      {boolean(false), "false"},
      {nothing(), "nothing"},
      {list({}), "[]"},
      {list({text("a"), text("b")}), "[a, b]"},
      {list({integer(1), list({integer(2), text("x")}), nothing()}), "[1, [2, x], nothing]"},
      {list({list({}), list({list({})})}), "[[], [[]]]"},
      {map({}), "{}"},
      {map({{"name", text("Alice")}, {"tags", list({text("a"), decimal(0.5)})}}),
       "{name: Alice, tags: [a, 0.5]}"},
      {map({{"inner", map({{"k", boolean(false)}})}}), "{inner: {k: false}}"},
      {ai_result(text("Hello!"), 0.85, 0.0), "Hello! (confidence: 0.85, cost: $0.0000)"},
      {ai_result(text("x"), 0.845, 0.00005), "x (confidence: 0.84, cost: $0.0001)"},
      {ai_result(text("y"), 1.0, 0.0123456), "y (confidence: 1.00, cost: $0.0123)"},
      {ai_result(list({integer(1), ai_result(text("z"), 0.5, 0.0)}), 0.9, 0.25),
       "[1, z (confidence: 0.50, cost: $0.0000)] (confidence: 0.90, cost: $0.2500)"},
      {list({map({{"r", ai_result(text("a"), 0.7, 0.001)}})}),
       "[{r: a (confidence: 0.70, cost: $0.0010)}]"},
  };
  for (const Case& c : cases) {
    // Tags any failure with the expected text, so the failing case can be found in the table.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(display(c.value), c.expected);
  }
}

TEST(DisplayTest, AppendsToWhatIsThere) {
  std::string out = "result: ";
  // append_display adds to the end of the string and keeps what was already there.
  append_display(out, list({integer(1), text("two")}));
  EXPECT_EQ(out, "result: [1, two]");
}

TEST(DisplayTest, LargeListsDisplayInFull) {
  Value numbers = list({});
  std::string expected = "[";
  // Builds a 200,000-element list together with its expected text. The whole list is shown, with
  // no truncation.
  for (int i = 0; i < 200'000; ++i) {
    numbers.append(integer(i));
    if (i > 0) expected += ", ";
    expected += std::to_string(i);
  }
  expected += ']';
  EXPECT_EQ(display(numbers), expected);
}

// ---------------------------------------------------------------------------------------------
// Truthiness, equality and comparison

TEST(TruthinessTest, FollowsEachKindsRule) {
  struct Case {
    Value value;
    bool truthy;
    std::string_view name;
  };
  // Numbers are false only at zero, including -0.0, and NaN counts as true. Text is false only
  // when empty, so "0" is true. Lists and maps are false only when empty, even if they hold
  // nothing. An AI result goes by its confidence, not its answer: 0.5 is false, and 0.51 is true
  // even for an empty answer.
  const std::vector<Case> cases = {
      {integer(0), false, "0"},
      {integer(-1), true, "-1"},
      {decimal(0.0), false, "0.0"},
      {decimal(-0.0), false, "-0.0"},
      {decimal(0.1), true, "0.1"},
      {decimal(kNan), true, "NaN"},
      {text(""), false, "empty text"},
      {text("0"), true, "text 0"},
      {boolean(true), true, "yes"},
      {boolean(false), false, "no"},
      {nothing(), false, "nothing"},
      {list({}), false, "[]"},
      {list({nothing()}), true, "[nothing]"},
      {map({}), false, "{}"},
      {map({{"k", nothing()}}), true, "{k: nothing}"},
      {ai_result(text(""), 0.85, 0.0), true, "confidence 0.85"},
      {ai_result(text("yes"), 0.5, 0.0), false, "confidence 0.5"},
      {ai_result(text("yes"), 0.51, 0.0), true, "confidence 0.51"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_truthy(c.value), c.truthy);
  }
}

TEST(NumberTest, OnlyIntegersAndDecimalsCount) {
  // Only integers and decimals convert. Text, booleans and even an AI result whose answer is a
  // decimal all give 0.0.
  EXPECT_EQ(to_number(integer(-4)), -4.0);
  EXPECT_EQ(to_number(decimal(2.5)), 2.5);
  EXPECT_EQ(to_number(text("10")), 0.0);
  EXPECT_EQ(to_number(boolean(true)), 0.0);
  EXPECT_EQ(to_number(ai_result(decimal(3.0), 0.9, 0.0)), 0.0);
}

// Unary operators such as Exists and IsEmpty ignore the right operand, so the cases pass nothing()
// there.
struct ComparisonCase {
  ComparisonOperator op;
  Value left;
  Value right;
  bool expected;
  std::string_view name;
};

void check_comparisons(const std::vector<ComparisonCase>& cases) {
  for (const ComparisonCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compare(c.op, c.left, c.right), c.expected);
  }
}

TEST(EqualityTest, SameKindAndEqualPayload) {
  using enum ComparisonOperator;
  const Value same_list = list({integer(1)});
  const Value same_map = map({{"a", integer(1)}});
  const Value same_result = ai_result(text("a"), 0.9, 0.0);
  // Is requires the same kind, so 1 is not 1.0. Decimals match within an absolute tolerance: 0.1 +
  // 0.2 matches 0.3, but a gap exactly equal to epsilon does not, and neither does 1e16 + 2
  // against 1e16. NaN never matches, and infinity minus infinity is NaN, so inf does not match
  // inf. Lists match element by element in order and length. Maps match regardless of key order.
  // An AI result compares as its answer on either side, also inside lists, with confidence and
  // cost ignored.
  check_comparisons({
      {Is, integer(1), integer(1), true, "1 is 1"},
      {Is, integer(1), integer(2), false, "1 is 2"},
      {Is, integer(1), decimal(1.0), false, "1 is 1.0"},
      {IsNot, integer(1), decimal(1.0), true, "1 is not 1.0"},
      {Is, text("a"), text("a"), true, "a is a"},
      {Is, text("a"), text("A"), false, "a is A"},
      {Is, text("1"), integer(1), false, "text 1 is 1"},
      {Is, boolean(true), boolean(true), true, "yes is yes"},
      {Is, boolean(true), boolean(false), false, "yes is no"},
      {Is, boolean(false), integer(0), false, "no is 0"},
      {Is, nothing(), nothing(), true, "nothing is nothing"},
      {Is, nothing(), text(""), false, "nothing is empty text"},
      {Is, decimal(0.1 + 0.2), decimal(0.3), true, "0.1 + 0.2 is 0.3"},
      {Is, decimal(1.0000000000000002), decimal(1.0), false, "difference equal to epsilon"},
      {Is, decimal(1e16 + 2.0), decimal(1e16), false, "tolerance is absolute"},
      {Is, decimal(-0.0), decimal(0.0), true, "-0 is 0"},
      {Is, decimal(kNan), decimal(kNan), false, "NaN is NaN"},
      {Is, decimal(kInfinity), decimal(kInfinity), false, "inf - inf is NaN"},
      {IsNot, decimal(kNan), decimal(kNan), true, "NaN is not NaN"},
      {Is, same_list, same_list, true, "a list is itself"},
      {Is, list({integer(1)}), list({integer(1)}), true, "identical lists"},
      {Is, list({integer(1), integer(2)}), list({integer(2), integer(1)}), false, "order counts"},
      {Is, list({integer(1)}), list({integer(1), integer(1)}), false, "longer list"},
      {Is, list({decimal(kNan)}), list({decimal(kNan)}), false, "elements by the rule"},
      {Is, list({list({text("a")}), map({{"k", nothing()}})}),
       list({list({text("a")}), map({{"k", nothing()}})}), true, "nested"},
      {Is, list({}), map({}), false, "empty list is no empty map"},
      {Is, same_map, same_map, true, "a map is itself"},
      {Is, map({{"a", integer(1)}, {"b", integer(2)}}), map({{"b", integer(2)}, {"a", integer(1)}}),
       true, "maps whatever the order"},
      {Is, map({{"a", integer(1)}}), map({{"a", integer(2)}}), false, "a value differs"},
      {Is, map({{"a", integer(1)}}), map({{"b", integer(1)}}), false, "a key differs"},
      {Is, map({{"a", integer(1)}}), map({{"a", integer(1)}, {"b", integer(1)}}), false,
       "a key more"},
      {Is, same_result, same_result, true, "an AI result is itself"},
      {Is, same_result, text("a"), true, "an AI result is its answer"},
      {Is, text("a"), same_result, true, "its answer is an AI result"},
      {Is, ai_result(text("a"), 0.1, 0.5), same_result, true, "confidence and cost aside"},
      {IsNot, same_result, text("b"), true, "an AI result is not another answer"},
      {Is, list({same_result}), list({text("a")}), true, "inside a list"},
      {IsNot, same_list, same_list, false, "a list is not not itself"},
      {IsNot, same_map, same_map, false, "a map is not not itself"},
      {IsNot, text("a"), text("a"), false, "a is not a"},
      {IsNot, nothing(), nothing(), false, "nothing is not nothing"},
      {IsNot, integer(1), text("1"), true, "kinds differ"},
  });
  EXPECT_TRUE(equals(text("x"), text("x")));
  EXPECT_TRUE(equals(same_list, same_list));
  // Nesting as deep as a program can build compares without exhausting the stack.
  Value deep = list({});
  Value other = list({});
  for (int i = 0; i < 200000; ++i) {
    deep = list({deep});
    other = list({other});
  }
  EXPECT_TRUE(equals(deep, other));
}

// An AI result takes part in comparisons through its answer, but is a value of its own for
// exists, is empty and is nothing.
TEST(ComparisonTest, AiResultsCompareByTheirAnswers) {
  using enum ComparisonOperator;
  // For these operators an AI result is replaced by its answer. IsEmpty, IsNothing and Exists
  // instead look at the result itself, so an AI result with an empty or nothing answer is neither
  // empty nor nothing, and it exists.
  const Value approve = ai_result(text("approve it"), 0.9, 0.001);
  const Value number = ai_result(integer(7), 0.9, 0.001);
  check_comparisons({
      {Contains, approve, text("approve"), true, "contains"},
      {Contains, list({text("approve it")}), approve, true, "a list contains it"},
      {StartsWith, approve, text("approve"), true, "starts with"},
      {EndsWith, approve, text("it"), true, "ends with"},
      {Above, number, integer(5), true, "above"},
      {Below, number, integer(5), false, "below"},
      {Below, integer(5), number, true, "on the right"},
      {IsEmpty, ai_result(text(""), 0.9, 0.0), nothing(), false, "is empty"},
      {IsNothing, ai_result(nothing(), 0.9, 0.0), nothing(), false, "is nothing"},
      {Exists, ai_result(nothing(), 0.9, 0.0), nothing(), true, "exists"},
  });
}

TEST(ComparisonTest, AboveAndBelowCompareNumbers) {
  using enum ComparisonOperator;
  // Other kinds count as 0 through to_number: text "10" is below 9, and true and nothing are below
  // 1. An AI result is first replaced by its answer. NaN is neither above nor below 0. The largest
  // integer becomes a finite double, so infinity is above it.
  check_comparisons({
      {Above, integer(3), integer(2), true, "3 above 2"},
      {Above, integer(2), integer(2), false, "2 above 2"},
      {Below, integer(2), decimal(2.5), true, "2 below 2.5"},
      {Above, decimal(2.5), integer(2), true, "2.5 above 2"},
      {Above, text("10"), integer(9), false, "text 10 above 9"},
      {Below, text("10"), integer(9), true, "text 10 below 9"},
      {Below, boolean(true), integer(1), true, "yes below 1"},
      {Above, ai_result(decimal(5.0), 0.9, 0.0), integer(1), true, "an AI result by its answer"},
      {Above, decimal(kNan), integer(0), false, "NaN above 0"},
      {Below, decimal(kNan), integer(0), false, "NaN below 0"},
      {Above, decimal(kInfinity), integer(kMaxInteger), true, "inf above max"},
      {Below, nothing(), integer(1), true, "nothing below 1"},
  });
}

TEST(ComparisonTest, ContainsLooksInTextsAndLists) {
  using enum ComparisonOperator;
  // Text in text is a case-sensitive substring test, and empty text is in every text. List
  // membership uses Is, so [1, 2] does not contain 2.0, and only top-level elements count. Maps
  // and integers contain nothing.
  check_comparisons({
      {Contains, text("hello"), text("ell"), true, "substring"},
      {Contains, text("hello"), text(""), true, "empty text in every text"},
      {Contains, text(""), text(""), true, "empty in empty"},
      {Contains, text("hello"), text("Hell"), false, "case matters"},
      {Contains, text("a1"), integer(1), false, "integer in text"},
      {Contains, list({integer(1), integer(2)}), integer(2), true, "[1, 2] contains 2"},
      {Contains, list({integer(1), integer(2)}), decimal(2.0), false, "[1, 2] contains 2.0"},
      {Contains, list({text("a"), nothing()}), nothing(), true, "list contains nothing"},
      {Contains, list({list({integer(1)})}), list({integer(1)}), true, "[[1]] contains [1]"},
      {Contains, list({list({integer(1)})}), integer(1), false, "[[1]] contains 1"},
      {Contains, list({}), nothing(), false, "empty list"},
      {Contains, map({{"a", integer(1)}}), text("a"), false, "maps contain nothing"},
      {Contains, integer(12), integer(1), false, "integer contains"},
  });
}

TEST(ComparisonTest, PresenceAndEmptiness) {
  using enum ComparisonOperator;
  // Exists fails only for nothing. IsEmpty holds for empty text, list or map and for nothing, but
  // not for 0, 0.0, false or an AI result.
  check_comparisons({
      {Exists, integer(0), nothing(), true, "0 exists"},
      {Exists, text(""), nothing(), true, "empty text exists"},
      {Exists, nothing(), integer(1), false, "nothing exists"},
      {IsNothing, nothing(), integer(1), true, "nothing is nothing"},
      {IsNothing, list({}), nothing(), false, "[] is nothing"},
      {IsEmpty, text(""), nothing(), true, "empty text"},
      {IsEmpty, text(" "), nothing(), false, "space"},
      {IsEmpty, list({}), nothing(), true, "empty list"},
      {IsEmpty, list({nothing()}), nothing(), false, "[nothing]"},
      {IsEmpty, map({}), nothing(), true, "empty map"},
      {IsEmpty, map({{"k", nothing()}}), nothing(), false, "one entry"},
      {IsEmpty, nothing(), nothing(), true, "nothing"},
      {IsEmpty, integer(0), nothing(), false, "0"},
      {IsEmpty, decimal(0.0), nothing(), false, "0.0"},
      {IsEmpty, boolean(false), nothing(), false, "no"},
      {IsEmpty, ai_result(text(""), 0.0, 0.0), nothing(), false, "AI result"},
  });
}

TEST(ComparisonTest, StartsAndEndsWithCompareTextBytes) {
  using enum ComparisonOperator;
  // Both operands must be text. The match is on raw bytes, so a multi-byte character at the end
  // matches byte for byte, and an empty prefix always holds.
  check_comparisons({
      {StartsWith, text("hello"), text("he"), true, "starts with he"},
      {StartsWith, text("hello"), text(""), true, "starts with empty"},
      {StartsWith, text("hello"), text("lo"), false, "starts with lo"},
      {StartsWith, text("he"), text("hello"), false, "longer prefix"},
      {StartsWith, text("1x"), integer(1), false, "integer prefix"},
      {StartsWith, list({text("a")}), text("a"), false, "list"},
      {EndsWith, text("hello"), text("lo"), true, "ends with lo"},
      {EndsWith, text("h\u00e9"), text("\u00e9"), true, "multi-byte ending"},
      {EndsWith, text("hello"), text("he"), false, "ends with he"},
      {EndsWith, nothing(), text(""), false, "nothing"},
  });
}

TEST(ComparisonTest, DateOperatorsNeverHold) {
  using enum ComparisonOperator;
  // These three operators give false for every value tried, text or not.
  for (const ComparisonOperator op : {IsPast, IsFuture, IsWeekend}) {
    for (const Value& value :
         {text("2026-04-10"), text("2026-04-11"), text("2020-01-01"), integer(0), nothing()}) {
      EXPECT_FALSE(compare(op, value, nothing())) << display(value);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Arithmetic

TEST(ArithmeticTest, FollowsTheKindsOfBothOperands) {
  using enum BinaryOperator;
  struct Case {
    BinaryOperator op;
    Value left;
    Value right;
    std::string_view expected;
  };
  // Two integers stay integers. Division truncates toward zero, so -7 / 2 is -3. Overflow wraps:
  // max + 1 gives min, max * 2 gives -2, and both min * -1 and min / -1 give min. Any zero
  // divisor, -0.0 included, is an error. With a decimal on either side, the other side goes
  // through to_number, so text, nothing, lists and AI results count as 0: 2.5 + "ab" is 2.5, and
  // dividing by text reaches the zero error. Text + text joins the two. Every other mix gives
  // nothing, even text divided by 0, because the kinds are checked before the divisor.
  const std::vector<Case> cases = {
      {Add, integer(2), integer(3), "Integer 5"},
      {Subtract, integer(2), integer(3), "Integer -1"},
      {Multiply, integer(-4), integer(3), "Integer -12"},
      {Divide, integer(7), integer(2), "Integer 3"},
      {Divide, integer(-7), integer(2), "Integer -3"},
      {Divide, integer(7), integer(-2), "Integer -3"},
      {Divide, integer(0), integer(5), "Integer 0"},
      {Add, integer(kMaxInteger), integer(1), "Integer -9223372036854775808"},
      {Subtract, integer(kMinInteger), integer(1), "Integer 9223372036854775807"},
      {Multiply, integer(kMaxInteger), integer(2), "Integer -2"},
      {Multiply, integer(kMinInteger), integer(-1), "Integer -9223372036854775808"},
      {Divide, integer(kMinInteger), integer(-1), "Integer -9223372036854775808"},
      {Divide, integer(kMaxInteger), integer(-1), "Integer -9223372036854775807"},
      {Divide, integer(5), integer(0), "error: cannot divide by zero"},
      {Divide, integer(0), integer(0), "error: cannot divide by zero"},
      {Divide, decimal(7.0), integer(2), "Decimal 3.5"},
      {Divide, integer(7), decimal(2.0), "Decimal 3.5"},
      {Add, decimal(0.1), decimal(0.2), "Decimal 0.30000000000000004"},
      {Add, integer(1), decimal(0.5), "Decimal 1.5"},
      {Multiply, decimal(2.0), integer(3), "Decimal 6"},
      {Subtract, decimal(1.0), decimal(1.0), "Decimal 0"},
      {Divide, decimal(5.0), integer(0), "error: cannot divide by zero"},
      {Divide, decimal(5.0), decimal(0.0), "error: cannot divide by zero"},
      {Divide, decimal(5.0), decimal(-0.0), "error: cannot divide by zero"},
      {Divide, integer(5), decimal(0.0), "error: cannot divide by zero"},
      {Divide, decimal(5.0), text("x"), "error: cannot divide by zero"},
      {Divide, decimal(1.0), decimal(1e-320), "Decimal inf"},
      {Multiply, decimal(1e308), decimal(10.0), "Decimal inf"},
      {Add, decimal(2.5), text("ab"), "Decimal 2.5"},
      {Subtract, text("x"), decimal(2.5), "Decimal -2.5"},
      {Add, decimal(1.0), nothing(), "Decimal 1"},
      {Add, decimal(1.0), ai_result(decimal(5.0), 0.9, 0.0), "Decimal 1"},
      {Add, decimal(1.0), list({integer(1)}), "Decimal 1"},
      {Add, text("ab"), text("cd"), "Text abcd"},
      {Add, text(""), text(""), "Text "},
      {Subtract, text("ab"), text("b"), "Nothing nothing"},
      {Multiply, text("ab"), text("ab"), "Nothing nothing"},
      {Divide, text("ab"), text("ab"), "Nothing nothing"},
      {Add, text("ab"), integer(1), "Nothing nothing"},
      {Add, integer(1), text("ab"), "Nothing nothing"},
      {Add, integer(1), boolean(true), "Nothing nothing"},
      {Add, nothing(), nothing(), "Nothing nothing"},
      {Add, list({integer(1)}), list({integer(2)}), "Nothing nothing"},
      {Add, map({}), integer(1), "Nothing nothing"},
      {Add, ai_result(integer(1), 0.9, 0.0), integer(1), "Nothing nothing"},
      {Divide, text("x"), integer(0), "Nothing nothing"},
      {Divide, nothing(), integer(0), "Nothing nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expected));
    EXPECT_EQ(describe(arithmetic(c.op, c.left, c.right)), c.expected);
  }
}

TEST(ArithmeticTest, ConcatenationLeavesTheOperandsAlone) {
  const Value left = text("ab");
  const Value right = text("cd");
  // The joined text gets storage of its own, and both operands keep their content.
  const Result<Value> joined = arithmetic(BinaryOperator::Add, left, right);
  ASSERT_TRUE(joined.has_value());
  EXPECT_FALSE(joined->shares_storage_with(left));
  EXPECT_EQ(left.as_text(), "ab");
  EXPECT_EQ(right.as_text(), "cd");
}

// ---------------------------------------------------------------------------------------------
// Flow arguments

TEST(ArgumentTest, IntegersThenDecimalsThenTruthWordsThenText) {
  struct Case {
    std::string_view argument;
    std::string_view expected;
  };
  // The parser tries integers first, then decimals, then true or false, then falls back to text.
  // Integers take one optional sign and leading zeros; beyond int64 they become decimals, which
  // display rounded digits padded with zeros. Decimals allow a bare leading or trailing point, an
  // exponent in either case with an optional sign, and inf, infinity or nan in any case with a
  // sign. Overflow gives inf, and underflow gives a zero that keeps its sign. Only lowercase true
  // and false become booleans. Anything not consumed whole stays text, including spaces, doubled
  // signs, hex, underscores and a trailing "e".
  const std::vector<Case> cases = {
      {"42", "Integer 42"},
      {"-7", "Integer -7"},
      {"+5", "Integer 5"},
      {"0", "Integer 0"},
      {"-0", "Integer 0"},
      {"007", "Integer 7"},
      {"9223372036854775807", "Integer 9223372036854775807"},
      {"-9223372036854775808", "Integer -9223372036854775808"},
      {"9223372036854775808", "Decimal 9223372036854776000"},
      {"12345678901234567890", "Decimal 12345678901234567000"},
      {"-99999999999999999999", "Decimal -100000000000000000000"},
      {"3.5", "Decimal 3.5"},
      {"-3.5", "Decimal -3.5"},
      {"+3.5", "Decimal 3.5"},
      {"1e3", "Decimal 1000"},
      {"1E3", "Decimal 1000"},
      {"1e+3", "Decimal 1000"},
      {"2.5e-3", "Decimal 0.0025"},
      {".5", "Decimal 0.5"},
      {"5.", "Decimal 5"},
      {"1e400", "Decimal inf"},
      {"-1e400", "Decimal -inf"},
      {"1e-400", "Decimal 0"},
      {"-1e-400", "Decimal -0"},
      {"0.0000000000000000000000000001e-300", "Decimal 0"},
      {"100000000000000000000000000000e300", "Decimal inf"},
      {"inf", "Decimal inf"},
      {"+inf", "Decimal inf"},
      {"-Infinity", "Decimal -inf"},
      {"INFINITY", "Decimal inf"},
      {"NaN", "Decimal NaN"},
      {"nan", "Decimal NaN"},
      {"-nan", "Decimal NaN"},
      {"true", "Bool true"},
      {"false", "Bool false"},
      {"False", "Text False"},
      {"TRUE", "Text TRUE"},
      {"hello", "Text hello"},
      {"", "Text "},
      {"--pretend", "Text --pretend"},
      {"+", "Text +"},
      {"-", "Text -"},
      {"+-5", "Text +-5"},
      {"-+5", "Text -+5"},
      {"++5", "Text ++5"},
      {"--5", "Text --5"},
      {" 5", "Text  5"},
      {"5 ", "Text 5 "},
      {"1e", "Text 1e"},
      {"e5", "Text e5"},
      {".", "Text ."},
      {"0x10", "Text 0x10"},
      {"1_000", "Text 1_000"},
      {"nan(1)", "Text nan(1)"},
      {"infinit", "Text infinit"},
      {"infinityy", "Text infinityy"},
      {"3.5.1", "Text 3.5.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(describe(value_from_argument(c.argument)), c.expected);
  }
}

}  // namespace
}  // namespace pellix
