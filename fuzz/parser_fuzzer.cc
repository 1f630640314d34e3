// The parser, and every pass that reads a parsed program without running it, on arbitrary
// bytes: parsing is deterministic, an error points at a line of the text, the printed tree of
// a program is the same for a second parse and for a copy of the tree, and the checker, the
// cost estimate and the web page never fail on what the parser accepts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "syntax/ast.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"
#include "tools/checker.h"
#include "tools/cost.h"
#include "web/html.h"

namespace pellix::fuzz {
namespace {

std::int64_t fixed_clock() { return 1'700'000'000'000'000'000; }

void check_passes(const Program& program, std::string_view source) {
  const CheckReport report = Checker().check(program, source);
  const CheckReport again = Checker().check(program, source);
  require(report.errors == again.errors && report.warnings == again.warnings,
          "checking is deterministic");
  require_utf8(render_diagnostics(report), "the diagnostics");

  const CostReport cost = analyze_cost(program);
  require(cost.estimated_total >= 0, "a cost estimate is never negative");
  require_utf8(render_cost_report(cost, "app.plx"), "the cost report");

  const HtmlGenerator generator(program, "http://localhost:3000", fixed_clock);
  require_utf8(generator.generate_shell(program), "the web page");
}

}  // namespace
}  // namespace pellix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellix;
  using namespace pellix::fuzz;
  const std::string_view source = as_text(data, size);
  auto tokens = Lexer(std::string(source)).tokenize();
  if (!tokens) return 0;
  auto first = Parser(*tokens).parse();
  auto second = Parser(*tokens).parse();
  require(first.has_value() == second.has_value(), "parsing is deterministic");
  if (!first) {
    const ParseError& error = first.error();
    require(!error.message.empty(), "a syntax error has a message");
    require(error.text() == second.error().text(), "the same tokens fail the same way");
    require(error.line >= 1 && error.line <= tokens->back().line,
            "a syntax error points at a line of the text");
    require(error.column >= 1, "a syntax error has a 1-based column");
    require_utf8(error.text(), "the syntax error");
    return 0;
  }
  const std::string dump = print_program(*first);
  require(dump == print_program(*second), "the same program prints the same");
  const Program copy = *first;
  require(dump == print_program(copy), "a copy of the tree prints as the tree");
  require_utf8(dump, "the printed tree");
  check_passes(*first, source);
  return 0;
}
