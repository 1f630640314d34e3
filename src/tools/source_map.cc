#include "tools/source_map.h"

#include <algorithm>

#include "base/unicode.h"

namespace pellix {
namespace {

bool is_number_byte(char c) { return (c >= '0' && c <= '9') || c == '.'; }

std::size_t utf8_length(char lead) {
  const auto byte = static_cast<unsigned char>(lead);
  return byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
}

// The bytes a written token takes from `begin`, following the lexer's rules for each form.
std::size_t token_length(const Token& token, std::string_view text, std::size_t begin) {
  switch (token.kind()) {
    case TokenKind::StringLit:
      return token.text().size() + 2;
    case TokenKind::Identifier:
      return token.text().size();
    case TokenKind::Integer:
    case TokenKind::Decimal: {
      // "$" before a number, then digits and dots, then a "%" making a percentage.
      std::size_t end = begin;
      if (end < text.size() && text[end] == '$') ++end;
      while (end < text.size() && is_number_byte(text[end])) ++end;
      if (end < text.size() && text[end] == '%') ++end;
      return end - begin;
    }
    case TokenKind::Arrow:
    case TokenKind::Pipe:
      return 2;
    default:
      break;
  }
  if (token.kind() >= TokenKind::App && token.kind() < TokenKind::Eof) {
    return token_kind_name(token.kind()).size();
  }
  if (token.kind() == TokenKind::True || token.kind() == TokenKind::False ||
      token.kind() == TokenKind::Nothing) {
    return token_kind_name(token.kind()).size();
  }
  return 1;  // the one-character punctuation and operators
}

}  // namespace

bool is_written_token(TokenKind kind) {
  return kind != TokenKind::Indent && kind != TokenKind::Dedent && kind != TokenKind::Newline &&
         kind != TokenKind::Eof;
}

SourceMap::SourceMap(std::string_view text) : text_(text) {
  line_starts_.push_back(0);
  for (std::size_t i = 0; i < text_.size(); ++i) {
    if (text_[i] == '\n') line_starts_.push_back(i + 1);
  }
}

std::size_t SourceMap::line_start(std::size_t line) const {
  return line < line_starts_.size() ? line_starts_[line] : text_.size();
}

std::string_view SourceMap::line_text(std::size_t line) const {
  const std::size_t start = line_start(line);
  std::size_t end = line + 1 < line_starts_.size() ? line_starts_[line + 1] - 1 : text_.size();
  if (line >= line_starts_.size()) end = start;
  return text_.substr(start, end - start);
}

std::size_t SourceMap::offset_of(std::uint32_t line, std::uint32_t column) const {
  if (line == 0) return 0;
  std::size_t offset = line_start(line - 1);
  for (std::uint32_t c = 1; c < column && offset < text_.size(); ++c) {
    offset += utf8_length(text_[offset]);
  }
  return std::min(offset, text_.size());
}

std::vector<TokenRange> SourceMap::token_ranges(const TokenList& tokens) const {
  std::vector<TokenRange> ranges;
  ranges.reserve(tokens.size());
  for (const SpannedToken& spanned : tokens) {
    const std::size_t begin = offset_of(spanned.line, spanned.column);
    std::size_t end = begin;
    if (is_written_token(spanned.token.kind())) {
      end = std::min(text_.size(), begin + token_length(spanned.token, text_, begin));
    }
    ranges.push_back({begin, end});
  }
  return ranges;
}

std::size_t SourceMap::offset_of_utf16(std::size_t line, std::size_t column) const {
  if (line >= line_starts_.size()) return text_.size();
  const std::string_view content = line_text(line);
  std::size_t offset = 0;
  std::size_t units = 0;
  while (offset < content.size() && units < column) {
    const std::size_t length = utf8_length(content[offset]);
    units += length == 4 ? 2 : 1;
    offset += length;
  }
  return line_start(line) + std::min(offset, content.size());
}

SourceMap::Utf16Position SourceMap::utf16_position(std::size_t offset) const {
  offset = std::min(offset, text_.size());
  const auto after = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  const auto line = static_cast<std::size_t>(after - line_starts_.begin()) - 1;
  std::size_t units = 0;
  for (std::size_t i = line_starts_[line]; i < offset;) {
    const std::size_t length = utf8_length(text_[i]);
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return {line, units};
}

}  // namespace pellix
