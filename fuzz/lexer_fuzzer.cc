// The lexer on arbitrary bytes: it never fails to end, its token list always closes with one
// Eof, positions stay inside the text and move forward, blocks open and close in pairs, and a
// second pass over the same text gives the same tokens.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_check.h"
#include "syntax/lexer.h"
#include "syntax/token.h"

namespace pellix::fuzz {
namespace {

void check_error(const LexerError& error) {
  require(!error.message.empty(), "a lexer error has a message");
  require(error.line >= 1 && error.column >= 1, "a lexer error has a 1-based position");
  require_utf8(error.text(), "the lexer error");
}

void check_tokens(const TokenList& tokens, std::string_view source) {
  require(!tokens.empty() && tokens.back().token.kind() == TokenKind::Eof,
          "the token list ends with Eof");
  const std::size_t lines =
      static_cast<std::size_t>(std::count(source.begin(), source.end(), '\n')) + 1;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const SpannedToken& spanned = tokens[i];
    const TokenKind kind = spanned.token.kind();
    require(kind != TokenKind::Eof || i + 1 == tokens.size(), "Eof comes only last");
    require(spanned.line >= 1 && spanned.line <= lines, "a token's line is in the text");
    require(spanned.column >= 1 && spanned.column <= source.size() + 1,
            "a token's column is in the text");
    if (i > 0) {
      const SpannedToken& before = tokens[i - 1];
      require(before.line < spanned.line ||
                  (before.line == spanned.line && before.column <= spanned.column),
              "tokens come in the order of the text");
    }
    if (kind == TokenKind::Newline) {
      require(i > 0 && tokens[i - 1].token.kind() != TokenKind::Newline,
              "no Newline first or twice in a row");
    }
    if (kind == TokenKind::Indent) ++depth;
    if (kind == TokenKind::Dedent) {
      require(depth > 0, "a Dedent closes an open Indent");
      --depth;
    }
    if (kind == TokenKind::Identifier) {
      require(!spanned.token.text().empty(), "a name is not empty");
      require(!keyword_from_str(spanned.token.text()), "a keyword is never a name");
    }
    if (kind == TokenKind::StringLit) {
      require(spanned.token.text().find('"') == std::string_view::npos,
              "a text holds no double quote");
    }
    require_utf8(spanned.token.text(), "a token's text");
  }
  require(depth == 0, "every Indent is closed by the end");
}

bool same_tokens(const TokenList& left, const TokenList& right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (!(left[i].token == right[i].token) || left[i].line != right[i].line ||
        left[i].column != right[i].column) {
      return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace pellix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellix;
  using namespace pellix::fuzz;
  const std::string source(as_text(data, size));
  auto first = Lexer(source).tokenize();
  auto second = Lexer(source).tokenize();
  require(first.has_value() == second.has_value(), "tokenizing is deterministic");
  if (!first) {
    check_error(first.error());
    require(first.error().text() == second.error().text(), "the same text fails the same way");
    return 0;
  }
  check_tokens(*first, source);
  require(same_tokens(*first, *second), "tokenizing twice gives the same tokens");
  std::ostringstream dump;
  write_token_dump(dump, std::span<const SpannedToken>(first->begin(), first->end()));
  const std::string text = dump.str();
  require(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= first->size(),
          "the dump has a line per token");
  return 0;
}
