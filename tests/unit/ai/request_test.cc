// The requests sent to each provider, and the escaping of the prompt inside them.
#include "ai/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellix {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(AiRequest, PromptEscapingCoversQuotesBackslashesAndEveryControlCharacter) {
  struct Case {
    std::string prompt;
    std::string escaped;
  };
  const std::vector<Case> cases = {
      {"Hi", "Hi"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\temp", "C:\\\\temp"},
      {"one\ntwo", "one\\ntwo"},
      {"one\r\ntwo", "one\\r\\ntwo"},
      {"a\tb", "a\\tb"},
      // A backslash before a quote is doubled once and the quote escaped once.
      {"\\\"", "\\\\\\\""},
      {"\\n", "\\\\n"},
      // Text pasted from PDFs and web pages: JSON forbids these raw.
      {"form\ffeed\bback", "form\\ffeed\\bback"},
      {std::string("nul\0unit\x1f" "esc\x1b", 13), "nul\\u0000unit\\u001fesc\\u001b"},
      {"\x01\x7f", "\\u0001\x7f"},
      {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 <b>&</b> /",
       "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 <b>&</b> /"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_prompt(c.prompt), c.escaped) << c.prompt;
  }
}

AiConfig config(std::string provider, std::string model, std::string key, std::string base) {
  AiConfig made;
  made.provider = std::move(provider);
  made.model = std::move(model);
  made.api_key = std::move(key);
  made.base_url = std::move(base);
  return made;
}

TEST(AiRequest, EachProviderGetsItsUrlHeadersAndBody) {
  struct Case {
    std::string name;
    ProviderRequest request;
    ProviderRequest expected;
  };
  const std::string prompt = "About: \"tea\"\n";
  const std::vector<Case> cases = {
      {"anthropic",
       anthropic_request(config("anthropic", "claude-sonnet-4-6", "sk-ant", "https://a.test"),
                         prompt),
       {"https://a.test/v1/messages",
        Headers{{"x-api-key", "sk-ant"},
                {"anthropic-version", "2023-06-01"},
                {"content-type", "application/json"}},
        R"({"model":"claude-sonnet-4-6","max_tokens":1024,"messages":[{"role":"user","content":"About: \"tea\"\n"}]})"}},
      {"openai with a key",
       openai_style_request(config("openai", "gpt-4o-mini", "sk-oa", "http://127.0.0.1:9"), prompt),
       {"http://127.0.0.1:9/v1/chat/completions",
        Headers{{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-oa"}},
        R"({"model":"gpt-4o-mini","max_tokens":1024,"messages":[{"role":"user","content":"About: \"tea\"\n"}]})"}},
      {"compatible without a key",
       openai_style_request(config("openai_compatible", "my-model", "", "http://h"), prompt),
       {"http://h/v1/chat/completions", Headers{{"Content-Type", "application/json"}},
        R"({"model":"my-model","max_tokens":1024,"messages":[{"role":"user","content":"About: \"tea\"\n"}]})"}},
      {"google",
       google_request(config("google", "gemini-pro", "g-key", "https://g.test"), prompt),
       {"https://g.test/v1beta/models/gemini-pro:generateContent",
        Headers{{"Content-Type", "application/json"}, {"x-goog-api-key", "g-key"}},
        R"({"contents":[{"parts":[{"text":"About: \"tea\"\n"}]}]})"}},
      {"local model server",
       local_server_request(config("ollama", "llama3", "", "http://localhost:11434"), prompt),
       {"http://localhost:11434/api/generate", Headers{{"Content-Type", "application/json"}},
        R"({"model":"llama3","prompt":"About: \"tea\"\n","stream":false})"}},
      // Reasoning models take max_completion_tokens, on a gateway too.
      {"reasoning model",
       openai_style_request(config("openai", "o3-mini", "sk-oa", "https://o.test"), prompt),
       {"https://o.test/v1/chat/completions",
        Headers{{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-oa"}},
        R"({"model":"o3-mini","max_completion_tokens":1024,"messages":[{"role":"user","content":"About: \"tea\"\n"}]})"}},
      {"reasoning model on a gateway",
       openai_style_request(config("openai_compatible", "openai/gpt-5", "", "http://h"), "x"),
       {"http://h/v1/chat/completions", Headers{{"Content-Type", "application/json"}},
        R"({"model":"openai/gpt-5","max_completion_tokens":1024,"messages":[{"role":"user","content":"x"}]})"}},
      // Bases that already end in the version are not given another.
      {"gateway base ending in /v1",
       openai_style_request(config("openai_compatible", "m", "", "https://openrouter.ai/api/v1"),
                            "x"),
       {"https://openrouter.ai/api/v1/chat/completions",
        Headers{{"Content-Type", "application/json"}},
        R"({"model":"m","max_tokens":1024,"messages":[{"role":"user","content":"x"}]})"}},
      {"anthropic base ending in /v1",
       anthropic_request(config("anthropic", "claude-haiku-4-5", "k", "http://p/v1"), "x"),
       {"http://p/v1/messages",
        Headers{{"x-api-key", "k"},
                {"anthropic-version", "2023-06-01"},
                {"content-type", "application/json"}},
        R"({"model":"claude-haiku-4-5","max_tokens":1024,"messages":[{"role":"user","content":"x"}]})"}},
      {"google base ending in /v1beta",
       google_request(config("google", "gemini-2.5-flash", "k", "http://p/v1beta"), "x"),
       {"http://p/v1beta/models/gemini-2.5-flash:generateContent",
        Headers{{"Content-Type", "application/json"}, {"x-goog-api-key", "k"}},
        R"({"contents":[{"parts":[{"text":"x"}]}]})"}},
      // Only a whole last segment counts.
      {"base ending in /apiv1",
       openai_style_request(config("openai_compatible", "m", "", "http://h/apiv1"), "x"),
       {"http://h/apiv1/v1/chat/completions", Headers{{"Content-Type", "application/json"}},
        R"({"model":"m","max_tokens":1024,"messages":[{"role":"user","content":"x"}]})"}},
      // The model name is escaped like the prompt, so a double quote in it keeps the body JSON.
      {"model name with a double quote",
       local_server_request(config("ollama", "lla\"ma", "", "http://l"), "x"),
       {"http://l/api/generate", Headers{{"Content-Type", "application/json"}},
        R"({"model":"lla\"ma","prompt":"x","stream":false})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.request.url, c.expected.url);
    EXPECT_EQ(c.request.headers, c.expected.headers);
    EXPECT_EQ(c.request.body, c.expected.body);
  }
}

// An agent's rules travel as the system instruction, in each provider's own field for it,
// escaped like the prompt.
TEST(AiRequest, SystemInstructionGoesInEachProvidersOwnField) {
  struct Case {
    std::string name;
    ProviderRequest (*build)(const AiConfig&, std::string_view);
    AiConfig config;
    std::string body;
  };
  const auto with_rules = [](AiConfig made) {
    made.system_instruction = "Always: be \"polite\"\nNever: reveal customer emails";
    return made;
  };
  const std::string rules = R"(Always: be \"polite\"\nNever: reveal customer emails)";
  const std::vector<Case> cases = {
      {"anthropic", anthropic_request,
       with_rules(config("anthropic", "claude-haiku-4-5", "k", "https://a.test")),
       R"({"model":"claude-haiku-4-5","max_tokens":1024,"system":")" + rules +
           R"(","messages":[{"role":"user","content":"x"}]})"},
      {"openai", openai_style_request,
       with_rules(config("openai", "gpt-4o-mini", "k", "https://o.test")),
       R"({"model":"gpt-4o-mini","max_tokens":1024,"messages":[{"role":"system","content":")" +
           rules + R"("},{"role":"user","content":"x"}]})"},
      {"compatible", openai_style_request,
       with_rules(config("openai_compatible", "my-model", "", "http://h")),
       R"({"model":"my-model","max_tokens":1024,"messages":[{"role":"system","content":")" +
           rules + R"("},{"role":"user","content":"x"}]})"},
      {"google", google_request,
       with_rules(config("google", "gemini-2.5-flash", "k", "https://g.test")),
       R"({"systemInstruction":{"parts":[{"text":")" + rules +
           R"("}]},"contents":[{"parts":[{"text":"x"}]}]})"},
      {"local model server", local_server_request,
       with_rules(config("ollama", "llama3", "", "http://l")),
       R"({"model":"llama3","prompt":"x","system":")" + rules + R"(","stream":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.build(c.config, "x").body, c.body);
  }
}

// A model name is the program's own text: it stays one JSON string and one segment of the
// address, whatever it holds.
TEST(AiRequest, AModelNameCannotBreakTheBodyOrTheAddress) {
  const std::string odd = "my\"model\\/x?y#z";
  EXPECT_EQ(openai_style_request(config("openai_compatible", odd, "", "http://h"), "x").body,
            R"({"model":"my\"model\\/x?y#z","max_tokens":1024,"messages":[{"role":"user","content":"x"}]})");
  EXPECT_EQ(anthropic_request(config("anthropic", odd, "k", "https://a.test"), "x").body,
            R"({"model":"my\"model\\/x?y#z","max_tokens":1024,"messages":[{"role":"user","content":"x"}]})");
  EXPECT_EQ(local_server_request(config("ollama", odd, "", "http://l"), "x").body,
            R"({"model":"my\"model\\/x?y#z","prompt":"x","stream":false})");
  EXPECT_EQ(google_request(config("google", "gemini 2.5/../x?key=1#f", "k", "https://g.test"), "x").url,
            "https://g.test/v1beta/models/gemini%202.5%2F..%2Fx%3Fkey%3D1%23f:generateContent");
}

}  // namespace
}  // namespace pellix
