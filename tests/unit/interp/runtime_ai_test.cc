// The AI forms: the exact prompt each sends, pretend answers and previews, the no-model error,
// and the running cost.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "interp/runtime.h"
#include "support/parse_program.h"

namespace pellix {
namespace {

using testing::parse_program;

constexpr std::string_view kAgent = "agent helper uses \"gpt-4o\":\n  can reason\n";

// A runtime whose model calls answer "ok" at the given cost and record their prompts.
struct FakeModel {
  std::vector<std::string> prompts;
  double cost = 0.001;
  bool fails = false;

  AiCaller caller() {
    return [this](const AiConfig& config, const std::string& prompt) -> Result<AiResponse> {
      prompts.push_back(prompt);
      if (fails) return fail("API call failed: boom");
      return AiResponse{"ok", config.model, 0.9, cost};
    };
  }
};

TEST(RuntimeAi, EachFormSendsItsPrompt) {
  struct Case {
    std::string expression;
    std::string prompt;
  };
  const std::vector<Case> cases = {
      {"reason about topic", "About: tea\n"},
      {"reason about topic: be brief", "About: tea\nTask: be brief\n"},
      {"reason about topic:   say \"a -- b\",  then stop -- a comment",
       "About: tea\nTask: say \"a -- b\",  then stop\n"},
      {"reason about topic: write a poem \u2014\u2014 in prose", "About: tea\nTask: write a poem\n"},
      {"sense topic", "Classify the tone/mood/intent of this text in one word: tea"},
      {"translate topic to \"French\"", "Translate to French: tea"},
      {"translate topic", "Translate to : tea"},
      {"summarize [1, topic]", "Summarize this briefly: [1, tea]"},
      {"debate \"tabs\": for long",
       "Debate this topic: \"tabs\"\nPresent 3 rounds of arguments.\nFormat:\nFOR: "
       "[argument]\nAGAINST: [argument]\nAfter all rounds, give a VERDICT with your "
       "recommendation and confidence level."},
      {"blend topic, 2",
       "You have 2 different perspectives on a topic:\n\nPerspective 1: tea\n\nPerspective 2: "
       "2\n\nBlend these into one coherent analysis. Find common themes, highlight "
       "disagreements, and produce a single recommendation."},
      {"imagine: rain, then sun (maybe)",
       "Imagine this scenario and predict the outcomes:\n\nrain, then sun (maybe)\n\nProvide:\n1. "
       "Most likely outcome\n2. Best case scenario\n3. Worst case scenario\n4. Key "
       "assumptions\n5. Confidence level in your prediction"},
      {"rethink topic",
       "You previously concluded: tea\n\nNow rethink this conclusion:\nConsider the opposite "
       "conclusion. What if you're wrong?\n\nProvide:\n1. Your original conclusion\n2. The "
       "strongest counter-argument\n3. Whether you still stand by your original "
       "conclusion\n4. What would change your mind"},
      {"compare topic and 2",
       "Compare these two options:\n\nOption A: tea\nOption B: 2\n\nCompare on: all relevant "
       "factors\n\nProvide:\n1. Winner\n2. Key advantages of each\n3. Tradeoffs\n4. "
       "Recommendation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    FakeModel model;
    std::ostringstream printed;
    Runtime runtime(printed);
    runtime.set_ai_caller(model.caller());
    runtime.load(parse_program(std::string(kAgent) + "flow main:\n  topic = \"tea\"\n  return " +
                               c.expression + "\n"));
    const auto result = runtime.run_flow("main", {});
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(display(*result), "ok (confidence: 0.90, cost: $0.0010)");
    ASSERT_EQ(model.prompts.size(), 1U);
    EXPECT_EQ(model.prompts[0], c.prompt);
    EXPECT_EQ(printed.str(), "");
  }
}

// An AI result put into a text or a prompt is its answer alone; printed on its own it keeps its
// confidence and cost.
TEST(RuntimeAi, AResultInsideATextIsItsAnswer) {
  FakeModel model;
  std::ostringstream printed;
  Runtime runtime(printed);
  runtime.set_ai_caller(model.caller());
  runtime.load(parse_program(
      std::string(kAgent) +
      "flow main:\n  verdict = reason about \"refund\"\n  log verdict\n"
      "  again = rethink verdict: are you sure\n  matched = verdict is \"ok\"\n"
      "  remove verdict from seen\n"
      "  return [\"verdict: {verdict}\", matched, verdict contains \"o\", seen]\n"));
  runtime.set_variable("seen", Value::list({Value::text("ok"), Value::text("other")}));
  const auto result = runtime.run_flow("main", {});
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(display(*result), "[verdict: ok, true, true, [other]]");
  EXPECT_EQ(printed.str(), "  [info] ok (confidence: 0.90, cost: $0.0010)\n");
  ASSERT_EQ(model.prompts.size(), 2U);
  EXPECT_TRUE(model.prompts[1].starts_with("You previously concluded: ok\n\nNow rethink this "
                                           "conclusion:\nare you sure\n"))
      << model.prompts[1];
}

// A job that fails hands on its own error; only an agent without the job falls back to the
// flow of that name.
TEST(RuntimeAi, AFailingJobKeepsItsError) {
  struct Case {
    std::string statement;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"run helper answer", "error: no key"},
      {"run helper missing", "error: flow \"missing\" not found"},
      {"run helper fallback", "from the flow"},
      {"run helper ask_model", "error: API call failed: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    FakeModel model;
    model.fails = true;
    std::ostringstream printed;
    Runtime runtime(printed);
    runtime.set_ai_caller(model.caller());
    runtime.load(parse_program(std::string(kAgent) +
                               "  job answer:\n    need false otherwise \"no key\"\n"
                               "  job ask_model:\n    return sense \"x\"\n"
                               "flow answer:\n  return \"from the flow\"\n"
                               "flow fallback:\n  return \"from the flow\"\n"
                               "flow main:\n  " + c.statement + "\n"));
    const auto result = runtime.run_flow("main", {});
    EXPECT_EQ(result ? display(*result) : "error: " + result.error().message, c.result);
  }
}

TEST(RuntimeAi, PretendAnswersWithoutAModelAndShowsAPreview) {
  std::ostringstream printed;
  Runtime runtime(printed);
  runtime.pretend = true;
  std::string letters;
  for (int i = 0; i < 20; ++i) letters += "\u00e9";  // two bytes each
  runtime.load(parse_program("flow main:\n  a = summarize \"abc\"\n  b = summarize \"a" + letters +
                             "\"\n  return a\n"));
  const auto result = runtime.run_flow("main", {});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(display(*result), "[pretend response] (confidence: 0.85, cost: $0.0000)");
  // "Summarize this briefly: a" is 25 bytes, so byte 60 falls inside the 18th letter: the
  // preview stops before it.
  EXPECT_EQ(printed.str(),
            "  [pretend] would call AI: Summarize this briefly: abc...\n"
            "  [pretend] would call AI: Summarize this briefly: a" +
                letters.substr(0, 17 * 2) + "...\n");
  EXPECT_EQ(runtime.total_cost, 0.0);
}

TEST(RuntimeAi, WithoutAModelEveryFormFailsAndCostsAddUpOnlyOnSuccess) {
  std::ostringstream printed;
  Runtime bare(printed);
  bare.load(parse_program("flow main:\n  return sense \"x\"\n"));
  EXPECT_EQ(bare.run_flow("main", {}).error().message,
            "No AI model configured. Add: agent NAME uses \"claude-sonnet-4-6\"");

  FakeModel model;
  Runtime runtime(printed);
  runtime.set_ai_caller(model.caller());
  runtime.load(parse_program(std::string(kAgent) + "flow main:\n  a = sense 1\n  b = sense 2\n"));
  ASSERT_TRUE(runtime.run_flow("main", {}).has_value());
  model.cost = 0.002;
  ASSERT_TRUE(runtime.run_flow("main", {}).has_value());
  EXPECT_DOUBLE_EQ(runtime.total_cost, 0.006);
  model.fails = true;
  EXPECT_EQ(runtime.run_flow("main", {}).error().message, "API call failed: boom");
  EXPECT_DOUBLE_EQ(runtime.total_cost, 0.006);
}

}  // namespace
}  // namespace pellix
