// Where tokens sit in their source text: byte ranges for the lexer's line-and-column positions,
// and the conversions between byte offsets and the positions editors count in. The formatter and
// the language server read the source around the tokens (comments, original spacing) through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "syntax/token.h"

namespace pellix {

// A token's bytes in the source: `begin` is its first byte, `end` one past its last. Layout
// tokens (Indent, Dedent, Newline, Eof) are empty ranges at their position.
struct TokenRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Whether a token stands for text in the source, unlike Indent, Dedent, Newline and Eof.
bool is_written_token(TokenKind kind);

// The lines of one source text, for turning positions into byte offsets and back. The text must
// be well-formed UTF-8 and outlive the map.
class SourceMap {
 public:
  explicit SourceMap(std::string_view text);

  std::string_view text() const { return text_; }
  std::size_t line_count() const { return line_starts_.size(); }
  // The byte offset of the start of a 0-based line (the text's size past the last line).
  std::size_t line_start(std::size_t line) const;
  // The line's bytes without its line feed.
  std::string_view line_text(std::size_t line) const;

  // The byte offset of a lexer position (1-based line, 1-based column in code points).
  std::size_t offset_of(std::uint32_t line, std::uint32_t column) const;
  // The byte range of each token of `tokens`, which were read from this text.
  std::vector<TokenRange> token_ranges(const TokenList& tokens) const;

  // Editors' positions: a 0-based line and a 0-based column in UTF-16 code units. A column past
  // the line's end means its end; a line past the last means the end of the text.
  std::size_t offset_of_utf16(std::size_t line, std::size_t column) const;
  struct Utf16Position {
    std::size_t line = 0;
    std::size_t column = 0;
  };
  Utf16Position utf16_position(std::size_t offset) const;

 private:
  std::string_view text_;
  std::vector<std::size_t> line_starts_;
};

}  // namespace pellix
