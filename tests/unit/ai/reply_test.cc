// Replies as the providers send them: every text block or part joined, the token counts, and
// refusals, blocks and output-limit stops told apart from answers.
#include "ai/reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/os.h"

namespace pellix {
namespace {

std::string fixture(const std::string& name) {
  Result<std::string> content =
      os::read_file(std::string(PELLIX_FIXTURES_DIR) + "/providers/" + name);
  EXPECT_TRUE(content.has_value()) << name;
  return content ? *content : "";
}

TEST(AiReply, ProviderAnswersAreReadWhole) {
  struct Case {
    AnswerShape shape;
    std::string file;
    std::string text_or_error;
    bool is_reply;
    std::optional<std::uint64_t> input;
    std::optional<std::uint64_t> output;
    bool stopped_at_limit;
  };
  const std::vector<Case> cases = {
      {AnswerShape::Anthropic, "anthropic-ok.json",
       "Hello! \"Pellix\" says hi.\nSecond line \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", true, 1000,
       2000, false},
      {AnswerShape::Anthropic, "anthropic-multi-block.json",
       "I'll look that up.The sky is blue because air scatters short wavelengths more.", true,
       1000, 2000, false},
      {AnswerShape::Anthropic, "anthropic-thinking.json", "Rayleigh scattering.", true, 12, 40,
       false},
      {AnswerShape::Anthropic, "anthropic-max-tokens.json", "The sky is blue because", true, 12,
       5, true},
      {AnswerShape::Anthropic, "anthropic-max-tokens-empty.json",
       "the model stopped at its output limit before answering", false, {}, {}, false},
      {AnswerShape::Anthropic, "anthropic-error.json", "API error: invalid x-api-key", false, {},
       {}, false},
      {AnswerShape::Anthropic, "anthropic-overloaded.json", "API error: Overloaded", false, {}, {},
       false},
      {AnswerShape::OpenAi, "openai-ok.json",
       "Hello! How can I assist you today? Use <b>bold</b> & more.", true, 1000, 2000, false},
      {AnswerShape::OpenAi, "openai-refusal.json", "model refused: I'm sorry, I can't help with that.",
       false, {}, {}, false},
      {AnswerShape::OpenAi, "openai-length.json", "The sky is blue because", true, 1000, 2000,
       true},
      {AnswerShape::OpenAi, "openai-length-empty.json",
       "the model stopped at its output limit before answering", false, {}, {}, false},
      {AnswerShape::OpenAi, "openai-quota.json",
       "API error: You exceeded your current quota, please check your plan and billing details.",
       false, {}, {}, false},
      {AnswerShape::Google, "google-ok.json", "Hello there! How can I help you today?\n", true, 4,
       11, false},
      // Thinking is output the user pays for.
      {AnswerShape::Google, "google-multi-part.json",
       "The sky is blue because of Rayleigh scattering.", true, 1000, 2000, false},
      {AnswerShape::Google, "google-blocked.json", "blocked by the provider: SAFETY", false, {},
       {}, false},
      {AnswerShape::Google, "google-max-tokens.json", "The sky is blue because", true, 9, 5, true},
      {AnswerShape::Google, "google-error.json",
       "API error: API key not valid. Please pass a valid API key.", false, {}, {}, false},
      {AnswerShape::LocalServer, "ollama-ok.json",
       "The sky is blue because of Rayleigh scattering: <short> light & long light.", true, 26,
       290, false},
      {AnswerShape::LocalServer, "ollama-length.json", "The sky is blue because", true, 26, 5,
       true},
      {AnswerShape::LocalServer, "ollama-error.json",
       "API error: model \"llama9\" not found, try pulling it first", false, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Result<ModelReply> reply = read_reply(c.shape, fixture(c.file));
    ASSERT_EQ(reply.has_value(), c.is_reply);
    if (!c.is_reply) {
      EXPECT_EQ(reply.error().message, c.text_or_error);
      continue;
    }
    EXPECT_EQ(reply->text, c.text_or_error);
    EXPECT_EQ(reply->input_tokens, c.input);
    EXPECT_EQ(reply->output_tokens, c.output);
    EXPECT_EQ(reply->stopped_at_limit, c.stopped_at_limit);
  }
}

// Not JSON at all, or JSON with a broken escape: the reply field is still found when it is
// there, and otherwise the body is the error.
TEST(AiReply, UnparsedAnswersFallBackToTheReplyField) {
  const Result<ModelReply> broken =
      read_reply(AnswerShape::Anthropic, R"({"content":[{"type":"text","text":"a\ud800b"}])");
  ASSERT_TRUE(broken.has_value());
  EXPECT_EQ(broken->text, "a\xEF\xBF\xBD" "b");
  const Result<ModelReply> page = read_reply(AnswerShape::OpenAi, "404 page not found");
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error().message, "API error: 404 page not found");
}

}  // namespace
}  // namespace pellix
