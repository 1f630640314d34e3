// The spend limits held against real model calls: random flows, prices, limits and answer
// sizes through real curl to the loopback provider stand-in. Whatever happens, the money
// spent never passes a limit, and a call is refused only when its worst case did not fit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ai/allowance.h"
#include "interp/runtime.h"
#include "support/parse_program.h"
#include "support/provider_server.h"
#include "support/subprocess.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for the life of the object and restores them afterwards.
class ScopedEnvironment {
 public:
  void set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

constexpr std::size_t kOutputCeiling = 1024;                // gpt-4o-mini's request ceiling
constexpr std::size_t kPromptStart = 24;                   // "Summarize this briefly: "
constexpr std::size_t kFraming = 64;                       // the margin for the provider's framing
constexpr int kAnswers = 240;

// The stand-in's answers, in order: each used as many input tokens as the shortest prompt can
// hold and up to the output ceiling.
std::vector<testing::ServerRoute> random_answers(const fs::path& folder, std::mt19937& random) {
  std::vector<testing::ServerRoute> routes;
  for (int i = 0; i < kAnswers; ++i) {
    const auto input = std::uniform_int_distribution<std::size_t>(1, kPromptStart + 1)(random);
    const auto output = std::uniform_int_distribution<std::size_t>(0, kOutputCeiling)(random);
    const fs::path file = folder / ("answer-" + std::to_string(i) + ".json");
    testing::write_file(file, R"({"choices":[{"message":{"role":"assistant","content":"ok"},)"
                              R"("finish_reason":"stop"}],"usage":{"prompt_tokens":)" +
                                  std::to_string(input) + R"(,"completion_tokens":)" +
                                  std::to_string(output) + "}}");
    routes.push_back({"/v1/chat/completions", 200, file});
  }
  return routes;
}

enum class Limit { PerRun, PerDay, Budget };

TEST(AgentLimits, RandomFlowsNeverPassALimitAndFittingCallsAreNeverRefused) {
  std::mt19937 random(20261213);
  testing::TempDir folder;
  testing::ProviderServer server({random_answers(folder.path(), random)});
  ScopedEnvironment environment;
  environment.set("OPENAI_API_KEY", "sk-test");
  environment.set("OPENAI_BASE_URL", server.url());
  environment.set("PELLIX_AI_RETRIES", "0");
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int refusals = 0;
  int answers = 0;
  for (int scenario = 0; scenario < 16 && answers < kAnswers - 12; ++scenario) {
    SCOPED_TRACE("scenario " + std::to_string(scenario));
    const double input_price = 0.1 + 20 * unit(random);
    const double output_price = 0.1 + 80 * unit(random);
    environment.set("PELLIX_PRICE_INPUT", std::to_string(input_price));
    environment.set("PELLIX_PRICE_OUTPUT", std::to_string(output_price));
    const auto limit_kind = static_cast<Limit>(scenario % 3);
    // From less than one call's worst case to several calls' worth.
    const double typical_call = (1500 * input_price + kOutputCeiling * output_price) / 1e6;
    const double limit = typical_call * (0.3 + 6 * unit(random));
    std::ostringstream amount;
    amount.precision(17);
    amount << limit;
    std::string source = "agent helper uses \"gpt-4o-mini\":\n  can reason\n";
    if (limit_kind == Limit::PerRun) source += "  costs at most " + amount.str() + " per run\n";
    if (limit_kind == Limit::PerDay) source += "  costs at most " + amount.str() + " per day\n";
    source += "flow query given words:\n  return summarize words\n";
    const Program program = testing::parse_program(source);
    // The price goes through the same text the program and the environment hold.
    const double input = std::strtod(std::to_string(input_price).c_str(), nullptr);
    const double output = std::strtod(std::to_string(output_price).c_str(), nullptr);
    const double held_limit = std::strtod(amount.str().c_str(), nullptr);

    std::ostringstream out;
    Runtime runtime(out);
    AllowanceOptions options;
    if (limit_kind == Limit::Budget) options.budget = held_limit;
    options.ledger_path = folder.path() / ("ledger-" + std::to_string(scenario) + ".db");
    runtime.share_allowance(std::make_shared<Allowance>(options));
    runtime.load(program);
    double spent = 0.0;
    const int calls = std::uniform_int_distribution<int>(3, 10)(random);
    for (int call = 0; call < calls; ++call) {
      const std::size_t length = std::uniform_int_distribution<std::size_t>(1, 3000)(random);
      const double worst =
          (static_cast<double>(kPromptStart + length + kFraming) * input +
           static_cast<double>(kOutputCeiling) * output) / 1e6;
      const Result<Value> result = runtime.run_flow("query", {Value::text(std::string(length, 'x'))});
      if (result) {
        ++answers;
        spent += result->as_ai_result().cost;
        EXPECT_LE(spent, held_limit + 1e-9) << "overshoot";
      } else {
        ++refusals;
        EXPECT_TRUE(result.error().message.starts_with("budget exceeded: ")) << result.error().message;
        EXPECT_GT(spent + worst, held_limit - 1e-9) << "a call that fitted was refused";
      }
    }
  }
  // Both outcomes were seen, so the property was tested from both sides.
  EXPECT_GT(refusals, 10);
  EXPECT_GT(answers, 10);
}

}  // namespace
}  // namespace pellix
