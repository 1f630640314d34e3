// The parser's shared steps and the top-level loop.
#include "syntax/parser.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/text_format.h"

namespace pellix {
namespace {

constexpr std::string_view kExpectedIndentedBlock = "expected indented block";
constexpr std::string_view kExpectedIdentifierInList = "expected identifier";
constexpr std::string_view kExpectedNumberAfterDollar = "expected number after $";
constexpr std::string_view kNestingTooDeep = "nesting too deep";
constexpr std::string_view kExpressionTooLong = "expression too long";

// Keeps a parser on an empty token list at a well-defined end.
constexpr std::array<SpannedToken, 1> kOnlyEof = {SpannedToken{Token(TokenKind::Eof), 1, 1}};

// The keywords that a name list accepts as names.
std::optional<std::string_view> keyword_as_name(TokenKind kind) {
  if (kind == TokenKind::Reason) return "reason";
  if (kind == TokenKind::Read) return "read";
  if (kind == TokenKind::Send) return "send";
  if (kind == TokenKind::Call) return "call";
  return std::nullopt;
}

// How a keyword is written ("ask" for Ask), or empty for a kind that is no keyword: keywords
// are spelled as their kind's name in lower case.
std::string keyword_spelling(TokenKind kind) {
  std::string spelling(token_kind_name(kind));
  std::transform(spelling.begin(), spelling.end(), spelling.begin(), [](char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  if (keyword_from_str(spelling) != kind) spelling.clear();
  return spelling;
}

}  // namespace

std::string ParseError::text() const { return format_positioned(line, column, message); }

Parser::Parser(std::span<const SpannedToken> tokens)
    : tokens_(tokens.empty() || tokens.back().token.kind() != TokenKind::Eof
                  ? std::span<const SpannedToken>(kOnlyEof)
                  : tokens) {}

Parser::Parser(const TokenList& tokens)
    : Parser(std::span<const SpannedToken>(tokens.data(), tokens.size())) {
  source_ = tokens.source();
}

// program -> { Newline } { declaration { Newline } } Eof
Parsed<Program> Parser::parse() {
  Program program;
  while (true) {
    skip_newlines();
    if (at(TokenKind::Eof)) return program;
    PX_TRY(auto declaration, parse_declaration());
    program.declarations.push_back(std::move(declaration));
  }
}

const Token& Parser::peek_next() const {
  return tokens_[std::min(pos_ + 1, tokens_.size() - 1)].token;
}

bool Parser::at_word(std::string_view word) const {
  return at(TokenKind::Identifier) && current().text() == word;
}

// Never moves past the final Eof, so a construct cut short by the end of input fails there.
void Parser::advance() {
  if (pos_ + 1 < tokens_.size()) ++pos_;
}

void Parser::skip_newlines() {
  while (at(TokenKind::Newline)) advance();
}

Unexpected<ParseError> Parser::fail(std::string message) const {
  const SpannedToken& spanned = tokens_[pos_];
  return unexpected(ParseError{std::move(message), spanned.line, spanned.column});
}

Unexpected<ParseError> Parser::fail_found(std::string_view what) const {
  std::string message = "expected ";
  message += what;
  message += ", found ";
  append_debug_text(message, current());
  // A name the user chose that happens to be a keyword reads as a riddle without this: where a
  // name is expected, or where a keyword is assigned to as if it were a variable.
  if (what == "an identifier" ||
      (what == "a value" && peek_next().kind() == TokenKind::Equals)) {
    const std::string spelling = keyword_spelling(current().kind());
    if (!spelling.empty()) {
      message.append(" (\"").append(spelling).append("\" is a reserved word and cannot be a name)");
    }
  }
  return fail(std::move(message));
}

Parsed<void> Parser::expect(const Token& token) {
  if (current() == token) {
    advance();
    return {};
  }
  return fail_found(debug_text(token));
}

Parsed<std::string> Parser::expect_string() {
  if (!at(TokenKind::StringLit)) return fail_found("a string");
  std::string text(current().text());
  advance();
  return text;
}

Parsed<std::string> Parser::expect_identifier() {
  if (!at(TokenKind::Identifier)) return fail_found("an identifier");
  std::string text(current().text());
  advance();
  return text;
}

Parsed<void> Parser::expect_indent() {
  skip_newlines();
  if (!at(TokenKind::Indent)) return fail(std::string(kExpectedIndentedBlock));
  advance();
  return {};
}

bool Parser::at_block_end() const { return at(TokenKind::Dedent) || at(TokenKind::Eof); }

void Parser::end_block() {
  if (at(TokenKind::Dedent)) advance();
}

bool Parser::at_line_end() const {
  return at(TokenKind::Newline) || at(TokenKind::Dedent) || at(TokenKind::Eof);
}

// Free text keeps its source spelling: from the first token to the end of its line (past a
// string that runs over line ends), up to a comment, trimmed.
std::string Parser::rest_of_line() {
  if (at_line_end()) return {};
  if (source_.empty()) {
    std::string text;
    while (!at_line_end()) {
      append_debug_text(text, current());
      text += ' ';
      advance();
    }
    text.pop_back();
    return text;
  }
  const std::size_t start = std::min(offset_of(tokens_[pos_]), source_.size());
  const std::size_t first_token = pos_;
  skip_line();
  free_text_.push_back({first_token, pos_});
  bool in_string = false;
  std::size_t end = start;
  for (; end < source_.size(); ++end) {
    const char c = source_[end];
    if (c == '"') in_string = !in_string;
    if (in_string) continue;
    if (c == '\n') break;
    const std::string_view rest = source_.substr(end);
    if (rest.starts_with("--") || rest.starts_with("\u2014\u2014") ||
        rest.starts_with("\u2500")) {
      break;
    }
  }
  std::string_view text = source_.substr(start, end - start);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

// Lines are counted from the last place found, so reading every line once costs one pass over
// the source; columns count code points.
std::size_t Parser::offset_of(const SpannedToken& token) {
  if (token.line < mark_line_) {
    mark_line_ = 1;
    mark_offset_ = 0;
  }
  while (mark_line_ < token.line && mark_offset_ < source_.size()) {
    const std::size_t feed = source_.find('\n', mark_offset_);
    if (feed == std::string_view::npos) return source_.size();
    mark_offset_ = feed + 1;
    ++mark_line_;
  }
  std::size_t offset = mark_offset_;
  for (std::uint32_t column = 1; column < token.column && offset < source_.size(); ++column) {
    ++offset;
    while (offset < source_.size() && (static_cast<unsigned char>(source_[offset]) & 0xC0) == 0x80) {
      ++offset;
    }
  }
  return offset;
}

void Parser::skip_line() {
  while (!at_line_end()) advance();
}

// name_list -> name { "," name }, a name being an identifier or reason, read, send, call
Parsed<std::vector<std::string>> Parser::name_list() {
  std::vector<std::string> names;
  while (true) {
    if (at(TokenKind::Identifier)) {
      names.emplace_back(current().text());
    } else if (const auto keyword = keyword_as_name(current().kind())) {
      names.emplace_back(*keyword);
    } else if (names.empty()) {
      return fail(std::string(kExpectedIdentifierInList));
    } else {
      return names;  // a trailing comma stays consumed
    }
    advance();
    if (!at(TokenKind::Comma)) return names;
    advance();
  }
}

// number -> Decimal | Integer | "$" ( Decimal | Integer )
Parsed<double> Parser::number() {
  if (at(TokenKind::DollarSign)) {
    advance();
    if (!at(TokenKind::Integer) && !at(TokenKind::Decimal)) {
      return fail(std::string(kExpectedNumberAfterDollar));
    }
  }
  if (at(TokenKind::Decimal)) {
    const double value = current().decimal_value();
    advance();
    return value;
  }
  if (at(TokenKind::Integer)) {
    const auto value = static_cast<double>(current().integer_value());
    advance();
    return value;
  }
  return fail_found("a number");
}

Parsed<void> Parser::deeper(NestingScope& scope) {
  if (depth_.nesting >= kMaxNesting || depth_.tree >= kMaxTreeDepth) {
    return fail(std::string(kNestingTooDeep));
  }
  ++depth_.nesting;
  ++scope.nesting_;
  return longer(scope);
}

Parsed<void> Parser::longer(NestingScope& scope) {
  if (depth_.tree >= kMaxTreeDepth) return fail(std::string(kExpressionTooLong));
  ++depth_.tree;
  ++scope.tree_;
  return {};
}

}  // namespace pellix
