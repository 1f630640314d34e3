// The interpreter on short programs: each case is a program, the flow's result (its display
// text, or "error: " and the error) and the lines it printed.
#include "interp/runtime.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "support/parse_program.h"

namespace pellix {
namespace {

struct Outcome {
  std::string result;
  std::string printed;
};

using testing::parse_program;

Outcome run_flow(const std::string& source, const std::string& flow = "main",
                 std::vector<Value> args = {}) {
  std::ostringstream printed;
  Runtime runtime(printed);
  runtime.load(parse_program(source));
  const Result<Value> result = runtime.run_flow(flow, std::move(args));
  return {result ? display(*result) : "error: " + result.error().message, printed.str()};
}

// The value of one expression, returned from a flow that first sets a few variables.
std::string value_of(const std::string& expression) {
  return run_flow(
             "flow main:\n"
             "  x = 5\n"
             "  items = [1, 2, 3]\n"
             "  item = {name: \"Alice\"}\n"
             "  word = \"h\u00e9llo\"\n"
             "  return " +
             expression + "\n")
      .result;
}

TEST(RuntimeExpressions, EvaluateByTheValueRules) {
  struct Case {
    std::string expression;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"1 + 2 * 3", "7"},
      {"7 / 2", "3"},
      {"7.0 / 2", "3.5"},
      {"5 / 0", "error: cannot divide by zero"},
      {"\"ab\" + \"cd\"", "abcd"},
      {"x", "5"},
      {"missing", "nothing"},
      {"today", "2026-04-10"},
      {"now", "2026-04-10T00:00:00Z"},
      {"items.count", "3"},
      {"item.name", "Alice"},
      {"item.age", "nothing"},
      {"word.length", "6"},
      {"x.length", "nothing"},
      {"not x", "false"},
      {"x above 3 and x below 10", "true"},
      {"\"\" and true", "false"},
      {"false or \"x\"", "x"},
      {"0 or 0", "0"},
      {"sum of [1, 2.5, \"x\"]", "3.5"},
      {"sum of []", "0"},
      {"sum of 5", "0"},
      {"x |> _pipe", "5"},
      {"undefined_function(1)", "nothing"},
      {"undefined_function(1 / 0)", "error: cannot divide by zero"},
      {"{a: 1, a: 2, b: 3}", "{a: 2, b: 3}"},
      {"[1, [2, \"x\"], nothing]", "[1, [2, x], nothing]"},
      {"-5", "-5"},
      {"-x", "-5"},
      {"-(x + 1) * 2", "-12"},
      {"2 * -3", "-6"},
      {"x -1", "4"},
      {"- -x", "5"},
      {"-2.5", "-2.5"},
      {"-items.count", "-3"},
      {"-\"a\"", "nothing"},
      {"-9223372036854775807 - 1", "-9223372036854775808"},
      {"-(-9223372036854775807 - 1)", "-9223372036854775808"},
      {"7 mod 3", "1"},
      {"-7 mod 3", "-1"},
      {"7 mod -3", "1"},
      {"-7 / 2 * 2 + -7 mod 2", "-7"},
      {"7.5 mod 2", "1.5"},
      {"1 + 7 mod 4 * 2", "7"},
      {"x mod 0", "error: cannot divide by zero"},
      {"x mod 0.0", "error: cannot divide by zero"},
      {"mod", "nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(value_of(c.expression), c.expected);
  }
}

// A long flat chain evaluates like a short one.
TEST(RuntimeExpressions, LongChainsOfTermsEvaluate) {
  std::string terms = "1";
  for (int i = 1; i < 1000; ++i) terms += " + 1";
  EXPECT_EQ(value_of(terms), "1000");
  std::string big = "x";
  for (std::size_t i = 1; i < kMaxTreeDepth - 10; ++i) big += " - 1";
  EXPECT_EQ(value_of("[" + big + "]"), "[" + std::to_string(5 - static_cast<int>(kMaxTreeDepth - 11)) + "]");
}

TEST(RuntimeExpressions, InterpolateNamesAndKeepWhatDoesNotResolve) {
  struct Case {
    std::string literal;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"x is {x}", "x is 5"},
      {"{y}", "{y}"},
      {"{x", "5"},
      {"{}", "{}"},
      {"{today}", "{today}"},
      {"{item.name}", "Alice"},
      {"{item.age}", "{item.age}"},
      {"{items.count}, {items.first} and {items.last}", "3, 1 and 3"},
      {"{item.name.more}", "Alice"},
      {"{a + b}", "{a + b}"},
      {"{word.length}", "6"},
      {"{missing", "{missing}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    EXPECT_EQ(value_of("\"" + c.literal + "\""), c.expected);
  }
}

TEST(RuntimeStatements, ControlFlowYieldsTheSpecifiedResults) {
  struct Case {
    std::string body;  // the flow's body, indented by two spaces per line
    std::string result;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {"if true:\n    return 1\n  return 2\n", "1", ""},
      {"return 1\n  stop\n", "1", ""},
      {"match 1.0:\n    1 -> return \"int\"\n    otherwise -> return \"other\"\n", "other", ""},
      {"match 2:\n    otherwise -> return \"first\"\n    2 -> return \"two\"\n", "first", ""},
      {"match confidence of 5:\n    certain -> return \"certain\"\n", "certain", ""},
      {"for each x in [1, 2]:\n    y = x\n  return x\n", "2", ""},
      {"for each x in 5:\n    y = 1\n  return y\n", "nothing", ""},
      {"total = 0\n  for each x in [1, 2, 3, 4] where x above 2:\n    total = total + x\n"
       "  return total\n",
       "7", ""},
      {"n = 0\n  repeat 3 times:\n    n = n + 1\n  return n\n", "3", ""},
      {"n = 0\n  repeat 3.0 times:\n    n = n + 1\n  return n\n", "0", ""},
      {"n = 0\n  repeat 0 - 2 times:\n    n = n + 1\n  return n\n", "0", ""},
      {"need false\n", "error: precondition failed", ""},
      {"need 0 otherwise \"x is required\"\n", "error: x is required", ""},
      {"try:\n    stop\n  if it fails:\n    return \"caught\"\n", "caught", ""},
      {"try:\n    x = 1 / 0\n", "nothing", ""},
      {"stop\n", "error: stopped", ""},
      {"assume false\n  but if wrong:\n    y = 1\n  return y\n", "1",
       "  assumption failed \u2014 running recovery\n"},
      {"pretend:\n    pretend:\n      y = 1\n  return y\n", "1",
       "  [pretend mode \u2014 no real actions]\n  [pretend mode \u2014 no real actions]\n"},
      {"order = {total: 5}\n  check order:\n    has total\n    has tax\n    total above 10\n"
       "    confidence above 0.9\n    prove with receipt, ledger\n    otherwise y = 1\n",
       "false",
       "  check failed: missing field \"tax\"\n  check failed: condition not met\n"
       "  proof: receipt, ledger\n"},
      {"order = {total: 5}\n  check order:\n    has total\n", "true", "  checked: passed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Outcome outcome = run_flow("flow main:\n  " + c.body);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.printed, c.printed);
  }
}

// A `return` at any depth ends the flow with its value; `try` does not catch it, and the
// blocks it leaves put back what they changed.
TEST(RuntimeStatements, ReturnEndsTheWholeBodyFromAnyDepth) {
  struct Case {
    std::string body;
    std::string result;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {"match 2:\n    2 -> return \"two\"\n  return \"after\"\n", "two", ""},
      {"match confidence of 5:\n    certain -> return \"sure\"\n  return \"after\"\n", "sure",
       ""},
      {"for each x in [1, 2, 3]:\n    if x is 2:\n      return x\n  return 0\n", "2", ""},
      {"n = 0\n  repeat 10 times:\n    n = n + 1\n    if n is 3:\n      return n\n  return 0\n",
       "3", ""},
      {"try:\n    return \"body\"\n  if it fails:\n    return \"caught\"\n  return \"after\"\n",
       "body", ""},
      {"try:\n    stop\n  if it fails:\n    return \"caught\"\n  return \"after\"\n", "caught",
       ""},
      {"pretend:\n    return \"inside\"\n  return \"after\"\n", "inside",
       "  [pretend mode \u2014 no real actions]\n"},
      {"together:\n    return 1\n  return 2\n", "1", ""},
      {"assume false\n  but if wrong:\n    return \"recovered\"\n  return \"after\"\n",
       "recovered", "  assumption failed \u2014 running recovery\n"},
      {"check 1:\n    1 above 2\n    otherwise return \"rejected\"\n  return \"after\"\n",
       "rejected", "  check failed: condition not met\n"},
      {"if false:\n    return 1\n  else if true:\n    if true:\n      return 2\n  return 3\n", "2",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Outcome outcome = run_flow("flow main:\n  " + c.body);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.printed, c.printed);
  }
  const std::string size =
      "flow size given x:\n  if x above 10:\n    return \"big\"\n  return \"small\"\n";
  EXPECT_EQ(run_flow(size, "size", {Value::integer(50)}).result, "big");
  EXPECT_EQ(run_flow(size, "size", {Value::integer(5)}).result, "small");
  // A return inside a function ends the function only; the caller's loop goes on.
  EXPECT_EQ(run_flow("to first_big given items:\n  for each x in items:\n    if x above 1:\n"
                     "      return x\n  return nothing\n"
                     "flow main:\n  found = []\n  repeat 2 times:\n"
                     "    add first_big([1, 5, 7]) to found\n  return found\n")
                .result,
            "[5, 5]");
  // A pretend block left by a return turns pretend mode off again.
  std::ostringstream printed;
  Runtime runtime(printed);
  runtime.load(parse_program("flow main:\n  pretend:\n    return 1\n"));
  ASSERT_TRUE(runtime.run_flow("main", {}).has_value());
  EXPECT_FALSE(runtime.pretend);
}

// Each call of a function has its own parameters and variables; what it only reads comes from
// the shared table, which flows and jobs keep using.
TEST(Runtime, FunctionsHaveAFrameOfTheirOwn) {
  const std::string fib =
      "to fib given n:\n  if n below 2:\n    return n\n  return fib(n - 1) + fib(n - 2)\n";
  EXPECT_EQ(run_flow(fib + "flow main:\n  return [fib(2), fib(10), fib(20)]\n").result,
            "[1, 55, 6765]");
  struct Case {
    std::string program;
    std::string result;
  };
  const std::vector<Case> cases = {
      // The function's assignments and parameters vanish with the call.
      {"to f given a:\n  b = a * 2\n  return b\nflow main:\n  a = 1\n  b = 2\n"
       "  c = f(10)\n  return [a, b, c]\n",
       "[1, 2, 20]"},
      // A name the function only reads is the shared table's.
      {"to f:\n  return limit + 1\nflow main:\n  limit = 4\n  return f()\n", "5"},
      // Before the function sets it, its own variable reads the shared one.
      {"to f:\n  before = total\n  total = 0\n  return [before, total]\n"
       "flow main:\n  total = 9\n  return [f(), total]\n",
       "[[9, 0], 9]"},
      // A parameter without an argument is the shared table's variable.
      {"to f given a, b:\n  return [a, b]\nflow main:\n  b = \"shared\"\n  return f(1)\n",
       "[1, shared]"},
      // Loop variables, texts and changes of a list the function made are its own.
      {"to f given n:\n  items = []\n  for each i in [1, 2]:\n    add i * n to items\n"
       "  change label to \"n={n}\"\n  return [items, label, i]\n"
       "flow main:\n  i = 0\n  return [f(3), i, label]\n",
       "[[[3, 6], n=3, 2], 0, nothing]"},
      // Adding to a list it never assigns changes the shared one.
      {"to f:\n  add 1 to seen\nflow main:\n  seen = []\n  f()\n  f()\n  return seen\n",
       "[1, 1]"},
      // A flow run from a job shares the table with the caller.
      {"flow inner:\n  shared = \"set\"\nflow main:\n  run helper inner\n  return shared\n",
       "set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(run_flow(c.program).result, c.result);
  }
}

// `name = a op b` on variables and constants is made in the variable's own place: it reads
// both operands first, follows the value rules for every kind, and leaves the variable as it
// was when it fails.
TEST(RuntimeStatements, ArithmeticAssignmentsFollowTheValueRules) {
  struct Case {
    std::string program;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"flow main:\n  x = 3\n  x = x * x\n  y = x - 10\n  return [x, y]\n", "[9, -1]"},
      {"flow main:\n  x = 2.5\n  x = x + 1\n  return x\n", "3.5"},
      {"flow main:\n  x = \"ab\"\n  x = x + x\n  return x\n", "abab"},
      {"flow main:\n  x = [1]\n  x = x + 1\n  return x\n", "nothing"},
      {"flow main:\n  x = 7\n  try:\n    x = x / 0\n  if it fails:\n    return [x, \"caught\"]\n",
       "[7, caught]"},
      // In a function: its own variable reads the shared one until set, and vanishes after.
      {"to f given n:\n  total = total + n\n  total = total * 2\n  return total\n"
       "flow main:\n  total = 1\n  return [f(4), total]\n",
       "[10, 1]"},
      {"to f given n:\n  n = n mod 3\n  return n\nflow main:\n  return [f(10), f(-4)]\n",
       "[1, -1]"},
      // Counting steps: wrapping at the end of the integers, a function's own variable that
      // reads the shared one until set, a variable that was never set.
      {"flow main:\n  x = 9223372036854775807\n  x = x + 1\n  y = x\n  y = y - 1\n"
       "  return [x, y]\n",
       "[-9223372036854775808, 9223372036854775807]"},
      {"to f given n:\n  total = total + 1\n  total = total + n\n  return total\n"
       "flow main:\n  total = 5\n  return [f(2), total]\n",
       "[8, 5]"},
      {"flow main:\n  count = count + 1\n  return count\n", "nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(run_flow(c.program).result, c.result);
  }
}

// An `if` on a comparison of variables and constants, and `name = name + constant`, are run
// by nodes of their own; on every kind of value they must agree with the comparison's value
// and with the same arithmetic written into another variable.
TEST(RuntimeStatements, BranchesAndStepsAgreeWithTheValueRules) {
  const std::vector<std::string> values = {"3",
                                           "3.0",
                                           "-1",
                                           "\"3\"",
                                           "\"abc\"",
                                           "nothing",
                                           "true",
                                           "[3]",
                                           "9007199254740993",
                                           "9007199254740992",
                                           "9223372036854775807"};
  const std::vector<std::string> comparisons = {"is", "is not", "above", "below"};
  for (const std::string& a : values) {
    for (const std::string& op : comparisons) {
      for (const std::string& b : {std::string("b"), std::string("3")}) {
        for (const std::string& negation : {std::string(""), std::string("not ")}) {
          const std::string condition = negation + "a " + op + " " + b;
          SCOPED_TRACE(a + ": " + condition);
          const Outcome outcome =
              run_flow("flow main:\n  a = " + a +
                       "\n  b = 9007199254740992\n  held = " + condition + "\n  if " + condition +
                       ":\n    went = \"yes\"\n  otherwise:\n"
                       "    went = \"no\"\n  return [held, went]\n");
          const bool held = outcome.result.starts_with("[true,");
          EXPECT_EQ(outcome.result, std::string(held ? "[true, yes]" : "[false, no]"));
        }
      }
    }
    for (const std::string_view step : {"+ 1", "- 1", "+ 40", "- 7"}) {
      SCOPED_TRACE(a + " " + std::string(step));
      const Outcome outcome =
          run_flow("flow main:\n  a = " + a + "\n  other = a " + std::string(step) + "\n  a = a " +
                   std::string(step) + "\n  return [a, other]\n");
      const std::size_t comma = outcome.result.find(", ");
      ASSERT_NE(comma, std::string::npos) << outcome.result;
      EXPECT_EQ(outcome.result.substr(1, comma - 1),
                outcome.result.substr(comma + 2, outcome.result.size() - comma - 3));
    }
  }
}

// Lists, maps and AI results compare by what they hold; `remove` and match patterns too.
TEST(RuntimeExpressions, EqualValuesAreEqual) {
  EXPECT_EQ(value_of("[items is [1, 2, 3], items is [3, 2, 1], item is {name: \"Alice\"}]"),
            "[true, false, true]");
  EXPECT_EQ(run_flow("flow main:\n  match [1, 2]:\n    [1, 2] -> return \"pair\"\n"
                     "    otherwise -> return \"other\"\n")
                .result,
            "pair");
}

TEST(Runtime, EntryPointsBindParametersAndShareOneVariableTable) {
  const std::string program =
      "to add_one given n:\n  return n + 1\n"
      "flow main given a, b:\n  c = add_one(a)\n  return [a, b, c, n]\n"
      "job tidy:\n  return \"tidy\"\n"
      "agent writer uses \"gpt-4o\":\n  job greet:\n    return \"hello\"\n";
  std::ostringstream printed;
  Runtime runtime(printed);
  runtime.load(parse_program(program));
  const auto result = runtime.run_flow("main", {Value::integer(1)});
  ASSERT_TRUE(result.has_value());
  // b was never bound; the function's parameter n lived in its own frame.
  EXPECT_EQ(display(*result), "[1, nothing, 2, nothing]");
  EXPECT_EQ(display(*runtime.run_job("tidy", {})), "tidy");
  EXPECT_EQ(display(*runtime.run_job("writer.greet", {})), "hello");
  EXPECT_EQ(runtime.run_job("greet", {}).error().message, "job \"greet\" not found");
  EXPECT_EQ(runtime.run_flow("missing", {}).error().message, "flow \"missing\" not found");
  EXPECT_EQ(runtime.run_function("nope", {}).error().message, "function \"nope\" not found");
  ASSERT_TRUE(runtime.ai_config.has_value());
  EXPECT_EQ(runtime.ai_config->model, "gpt-4o");
}

// Operands are read left to right, so a call on the right that changes the variable on the
// left does not change what the left side read.
TEST(RuntimeExpressions, OperandsAreReadInOrderAroundCalls) {
  const std::string program =
      "to bump:\n  change x.n to 10\n  return 1\n"
      "flow main:\n"
      "  x = {n: 1}\n  a = x.n + bump()\n"
      "  x = {n: 1}\n  b = bump() + x.n\n"
      "  x = {n: 1}\n  c = x is bump()\n"
      "  x = {n: 1}\n  d = bump() is x\n"
      "  return [a, b, c, d]\n";
  EXPECT_EQ(run_flow(program).result, "[2, 11, false, false]");
  EXPECT_EQ(run_flow("to bump:\n  change x.n to 10\n  return {n: 1}\n"
                     "flow main:\n  x = {n: 1}\n  return [x is bump(), x]\n")
                .result,
            "[true, {n: 10}]");
}

// What the runtime made of a tree is kept with the tree but belongs to one runtime: another
// runtime, or a copy of the tree, makes its own.
TEST(Runtime, CompiledTreesBelongToOneRuntimeAndOneTree) {
  const Program program = parse_program("flow main:\n  return x + y.count\n");
  const auto& flow = std::get<FlowDecl>(program.declarations.front().node);
  const Expression& expression = std::get<stmt::Return>(flow.body.front().node).value;
  std::ostringstream printed;
  {
    Runtime first(printed);
    first.set_variable("y", Value::list({Value::integer(1)}));
    first.set_variable("x", Value::integer(1));
    EXPECT_EQ(display(*first.evaluate(expression)), "2");
  }
  Runtime second(printed);
  second.set_variable("x", Value::integer(5));
  second.set_variable("y", Value::list());
  EXPECT_EQ(display(*second.evaluate(expression)), "5");
  const auto copy = std::make_unique<Expression>(expression);
  EXPECT_EQ(display(*second.evaluate(*copy)), "5");
}

// A call keeps the function it found, yet a later load of the same name takes its place.
TEST(Runtime, LoadingAgainReplacesFunctionsForCallersAlreadyRun) {
  std::ostringstream printed;
  Runtime runtime(printed);
  runtime.load(parse_program("to f:\n  return 1\nflow main:\n  return f()\n"));
  EXPECT_EQ(display(*runtime.run_flow("main", {})), "1");
  runtime.load(parse_program("to f:\n  return 2\n"));
  EXPECT_EQ(display(*runtime.run_flow("main", {})), "2");
}

// Untrusted programs run with a budget: loop rounds and calls each take a step, and running
// out is an ordinary error.
TEST(Runtime, AStepBudgetEndsLongRunsWithAnError) {
  struct Case {
    std::string program;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"flow main:\n  repeat 1000000000 times:\n    x = 1\n", "error: step limit exceeded"},
      {"flow main:\n  for each x in [1, 2, 3, 4]:\n    y = x\n  return y\n", "4"},
      {"flow main:\n  for each x in [1, 2, 3, 4, 5, 6]:\n    y = x\n  return y\n",
       "error: step limit exceeded"},
      {"to f given n:\n  return f(n + 1)\nflow main:\n  try:\n    f(0)\n  if it fails:\n"
       "    return \"caught\"\n",
       "caught"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::ostringstream printed;
    Runtime runtime(printed);
    runtime.load(parse_program(c.program));
    runtime.limit_steps(5);
    const Result<Value> result = runtime.run_flow("main", {});
    EXPECT_EQ(result ? display(*result) : "error: " + result.error().message, c.result);
  }
}

TEST(Runtime, EndlessRecursionFailsWithACatchableError) {
  const std::string program =
      "to down given n:\n  return down(n + 1)\n"
      "flow main:\n  return down(0)\n"
      "flow guarded:\n  try:\n    down(0)\n  if it fails:\n    return \"caught\"\n";
  EXPECT_EQ(run_flow(program).result, "error: call depth limit exceeded");
  EXPECT_EQ(run_flow(program, "guarded").result, "caught");
}

// `delete` and `find` read each stored row's fields by name; only the rows for which the
// condition holds go or come back, and the variables of those names are left as they were.
TEST(RuntimeRecords, ConditionsAreEvaluatedForEachRow) {
  const std::string records =
      "record Task:\n  title is text\n  done is yes or no\n"
      "flow fill:\n"
      "  create Task:\n    title is \"a\"\n    done is true\n"
      "  create Task:\n    title is \"b\"\n    done is false\n"
      "  create Task:\n    title is \"c\"\n    done is true\n";
  struct Case {
    std::string body;
    std::string result;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {"delete Task where done is true\n  return find Task\n",
       "[{title: b, done: false}]", "  deleted 2 record(s) from Task\n"},
      {"delete Task\n  return find Task\n", "[]", "  deleted 3 record(s) from Task\n"},
      {"delete Task where title is \"zzz\"\n  return (find Task).count\n", "3",
       "  deleted 0 record(s) from Task\n"},
      {"return find Task where done is false\n", "[{title: b, done: false}]", ""},
      {"return find Task\n",
       "[{title: a, done: true}, {title: b, done: false}, {title: c, done: true}]", ""},
      {"title = \"mine\"\n  found = find Task where title is not \"b\"\n"
       "  return [found.count, title, done]\n",
       "[2, mine, nothing]", ""},
      {"return find Ghost where true\n", "[]", ""},
      {"delete Task where 1 / 0\n", "error: cannot divide by zero", ""},
      {"try:\n    delete Task where title is \"c\" or 1 / 0\n  if it fails:\n    x = 1\n"
       "  return (find Task).count\n",
       "3", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::ostringstream printed;
    Runtime runtime(printed);
    runtime.load(parse_program(records + "flow main:\n  " + c.body));
    ASSERT_TRUE(runtime.run_flow("fill", {}).has_value());
    printed.str("");
    const Result<Value> result = runtime.run_flow("main", {});
    EXPECT_EQ(result ? display(*result) : "error: " + result.error().message, c.result);
    EXPECT_EQ(printed.str(), c.printed);
  }
}

// A program's own function named like a search is called as any function.
TEST(RuntimeRecords, AFunctionOfTheSameNameIsCalledInstead) {
  EXPECT_EQ(run_flow("to find_Task given x:\n  return \"own\"\nflow main:\n"
                     "  return find Task where 1\n")
                .result,
            "own");
}

}  // namespace
}  // namespace pellix
