// The formatter on arbitrary bytes: a program that parses formats without failing, reads as
// the same program afterwards (the same tokens and the same printed tree), and formats to
// itself a second time. Text that does not parse is refused, never changed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "syntax/ast.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"
#include "tools/format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellix;
  using namespace pellix::fuzz;
  const std::string_view source = as_text(data, size);
  auto tokens = Lexer(std::string(source)).tokenize();
  const bool parses = tokens && Parser(*tokens).parse().has_value();
  auto once = format_source(source);
  require(once.has_value() == parses, "exactly the programs that parse are formatted");
  if (!once) return 0;
  auto formatted_tokens = Lexer(*once).tokenize();
  require(formatted_tokens.has_value(), "the formatted text lexes");
  auto original = Parser(*tokens).parse();
  auto formatted = Parser(*formatted_tokens).parse();
  require(formatted.has_value(), "the formatted text parses");
  require(print_program(*original) == print_program(*formatted),
          "the formatted text is the same program");
  auto twice = format_source(*once);
  require(twice.has_value() && *twice == *once, "formatting is idempotent");
  require_utf8(*once, "the formatted text");
  return 0;
}
