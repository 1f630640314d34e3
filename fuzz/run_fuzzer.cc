// A program from arbitrary bytes through the whole road of `pellix run --pretend`: load, check,
// and, when the checker finds no error, every flow without parameters in one interpreter, in
// pretend mode and within a step budget. Nothing may call a model, every run ends with a value
// or a non-empty error, everything shown is valid UTF-8, and each value parses as JSON in the
// form the server would send it.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <variant>

#include "fuzz_check.h"
#include "interp/runtime.h"
#include "interp/value.h"
#include "pretend_runtime.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"
#include "tools/checker.h"
#include "web/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellix;
  using namespace pellix::fuzz;
  auto tokens = Lexer(std::string(as_text(data, size))).tokenize();
  if (!tokens) return 0;
  auto program = Parser(*tokens).parse();
  if (!program) return 0;
  if (!Checker().check(*program).errors.empty()) return 0;

  std::ostringstream out;
  Runtime runtime(out);
  confine(runtime);
  runtime.load(*program);
  for (const Declaration& declaration : program->declarations) {
    const auto* flow = std::get_if<FlowDecl>(&declaration.node);
    if (flow == nullptr || !flow->params.empty()) continue;
    const Result<Value> result = runtime.run_flow(flow->name, {});
    if (result) {
      require_utf8(display(*result), "a flow's result");
      // What the server would answer for this flow.
      const auto read = nlohmann::json::parse(to_json(*result), nullptr, false);
      require(!read.is_discarded(), "a flow's result is written as JSON");
    } else {
      require(!result.error().message.empty(), "a failed flow says why");
      require_utf8(result.error().message, "a flow's error");
    }
  }
  require(runtime.pretend, "pretend mode lasts the whole run");
  require(runtime.total_cost == 0, "pretend mode spends nothing");
  require_utf8(out.str(), "what the flows printed");
  return 0;
}
