#include "tools/format.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "base/unicode.h"
#include "syntax/ast.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"
#include "syntax/token.h"
#include "tools/source_map.h"

namespace pellix {
namespace {

constexpr std::string_view kChangesMeaning =
    "the formatted text would not read as the same program, so it is left as it is (a fault in "
    "the formatter; please report it with the file)";

constexpr std::size_t kIndentWidth = 2;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The leading spaces of a line, counted as the lexer counts indentation (a tab ends the count).
std::size_t indentation_width(std::string_view line) {
  std::size_t width = 0;
  while (width < line.size() && line[width] == ' ') ++width;
  return width;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trim_start(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  return text;
}

bool is_operand_end(TokenKind kind) {
  switch (kind) {
    case TokenKind::Integer:
    case TokenKind::Decimal:
    case TokenKind::StringLit:
    case TokenKind::True:
    case TokenKind::False:
    case TokenKind::Nothing:
    case TokenKind::Identifier:
    case TokenKind::RightParen:
    case TokenKind::RightBracket:
    case TokenKind::RightBrace:
      return true;
    default:
      return false;
  }
}

bool is_number(TokenKind kind) { return kind == TokenKind::Integer || kind == TokenKind::Decimal; }

// The one rule per pair of neighbours on a line: whether a space stands between them.
// `was_spaced` says whether the source had one, which decides the pairs where either spelling
// reads well ("f(x)" and "run f [1, 2]"; "-x" and "a - b").
bool space_between(TokenKind before, TokenKind after, TokenKind before_before, bool was_spaced) {
  // Pairs whose spelling decides the tokens: "5 %" is not "5%", "5 .x" not "5.x", "- -" not "--".
  if (is_number(before) && (after == TokenKind::Percent || after == TokenKind::Dot)) return true;
  if (before == TokenKind::Minus && after == TokenKind::Minus) return true;
  if (before == TokenKind::DollarSign || after == TokenKind::DollarSign) return was_spaced;
  switch (after) {
    case TokenKind::Comma:
    case TokenKind::Colon:
    case TokenKind::RightParen:
    case TokenKind::RightBracket:
    case TokenKind::RightBrace:
    case TokenKind::Dot:
      return false;
    default:
      break;
  }
  switch (before) {
    case TokenKind::LeftParen:
    case TokenKind::LeftBracket:
    case TokenKind::LeftBrace:
    case TokenKind::Dot:
      return false;
    default:
      break;
  }
  if (before == TokenKind::Minus) {
    // A minus after an operand subtracts; elsewhere it may negate and keeps its spelling.
    return is_operand_end(before_before) || was_spaced;
  }
  if (after == TokenKind::LeftParen || after == TokenKind::LeftBracket) {
    if (is_operand_end(before)) return was_spaced;
  }
  return true;
}

// Builds the formatted text line by line while walking the tokens.
class Layout {
 public:
  Layout(const SourceMap& map, const TokenList& tokens,
         const std::vector<Parser::TokenRun>& free_text)
      : map_(map), tokens_(tokens), ranges_(map.token_ranges(tokens)), free_text_(free_text) {}

  std::string run() {
    std::size_t depth = 0;
    std::size_t previous_end = 0;
    std::optional<std::size_t> previous;  // the index of the last written token
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      const TokenKind kind = tokens_[i].token.kind();
      if (kind == TokenKind::Indent) {
        ++depth;
      } else if (kind == TokenKind::Dedent) {
        depth = depth > 0 ? depth - 1 : 0;
      } else if (is_written_token(kind)) {
        const std::string_view gap =
            map_.text().substr(previous_end, ranges_[i].begin - previous_end);
        if (!previous || gap.find('\n') != std::string_view::npos) {
          start_line(gap, depth, !previous);
        } else if (is_inside_free_text(i)) {
          out_.append(gap);  // the words of free text are the program's, spacing included
        } else {
          const TokenKind before_before = previous_written_before(*previous);
          if (space_between(tokens_[*previous].token.kind(), kind, before_before,
                            !gap.empty())) {
            out_ += ' ';
          }
        }
        out_.append(map_.text().substr(ranges_[i].begin, ranges_[i].end - ranges_[i].begin));
        previous_end = ranges_[i].end;
        previous = i;
      }
    }
    finish(map_.text().substr(previous_end), previous.has_value());
    return std::move(out_);
  }

 private:
  // Whether the token at `index` follows another of the same run of free text. The runs come
  // in order, as the tokens do, so one pass over them serves the whole walk.
  bool is_inside_free_text(std::size_t index) {
    while (next_run_ < free_text_.size() && free_text_[next_run_].end <= index) ++next_run_;
    return next_run_ < free_text_.size() && free_text_[next_run_].begin < index;
  }

  TokenKind previous_written_before(std::size_t index) const {
    for (std::size_t i = index; i-- > 0;) {
      const TokenKind kind = tokens_[i].token.kind();
      if (kind == TokenKind::Newline) break;
      if (is_written_token(kind)) return kind;
    }
    return TokenKind::Newline;
  }

  // The gap between two lines of code: the end of the last one (a comment after it), then
  // blank lines and comment lines, then the indentation of the next.
  void start_line(std::string_view gap, std::size_t depth, bool is_first) {
    std::vector<std::string_view> lines = split_lines(gap);
    std::size_t first_own_line = 0;
    if (!is_first) {
      end_code_line(lines.front());
      first_own_line = 1;
    }
    const std::size_t next_width = is_first ? 0 : indentation_width(lines.back());
    for (std::size_t l = first_own_line; l + 1 < lines.size(); ++l) {
      own_line(lines[l], depth, next_width);
    }
    begin_line(depth, LineKind::Code);
    widths_.resize(depth + 1, 0);
    widths_[depth] = next_width;
    code_depth_ = depth;
  }

  void finish(std::string_view tail, bool has_code) {
    std::vector<std::string_view> lines = split_lines(tail);
    std::size_t first_own_line = 0;
    if (has_code) {
      end_code_line(lines.front());
      first_own_line = 1;
    }
    for (std::size_t l = first_own_line; l < lines.size(); ++l) own_line(lines[l], 0, 0);
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
  }

  static std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == '\n') {
        lines.push_back(text.substr(start, i - start));
        start = i + 1;
      }
    }
    return lines;
  }

  // The rest of a line of code after its last token: nothing, or a comment.
  void end_code_line(std::string_view rest) {
    const std::string_view comment = trim_end(trim_start(rest));
    if (!comment.empty()) out_.append(" ").append(comment);
    out_ += '\n';
  }

  // A line between lines of code: blank, or a comment placed at the level its indentation
  // points to among the blocks open around it.
  void own_line(std::string_view line, std::size_t next_depth, std::size_t next_width) {
    const std::string_view comment = trim_end(trim_start(line));
    if (comment.empty()) {
      blank_pending_ = has_lines_;
      return;
    }
    const std::size_t width = indentation_width(line);
    // The widths of the blocks open around the line: those of the code above, and the block the
    // next line of code opens, if it opens one.
    const auto block_width = [&](std::size_t d) -> std::optional<std::size_t> {
      if (next_depth > code_depth_ && d == next_depth) return next_width;
      if (d <= code_depth_ && d < widths_.size()) return widths_[d];
      return std::nullopt;
    };
    std::size_t level = 0;
    for (std::size_t d = 0; d <= std::max(code_depth_, next_depth); ++d) {
      const auto known = block_width(d);
      if (known && *known <= width) level = d;
    }
    begin_line(level, LineKind::Comment);
    out_.append(comment);
    out_ += '\n';
  }

  enum class LineKind { Code, Comment };

  void begin_line(std::size_t level, LineKind) {
    // A declaration after a block stands apart from it.
    const bool leaves_block = has_lines_ && level == 0 && last_level_ > 0;
    if (has_lines_ && (blank_pending_ || leaves_block)) out_ += '\n';
    blank_pending_ = false;
    out_.append(level * kIndentWidth, ' ');
    last_level_ = level;
    has_lines_ = true;
  }

  const SourceMap& map_;
  const TokenList& tokens_;
  std::vector<TokenRange> ranges_;
  const std::vector<Parser::TokenRun>& free_text_;
  std::size_t next_run_ = 0;  // the first run of free text that may hold the token at hand
  std::string out_;
  std::vector<std::size_t> widths_{0};  // the source's indentation of each open block
  std::size_t code_depth_ = 0;           // the depth of the last line of code
  std::size_t last_level_ = 0;           // the level of the last line written
  bool has_lines_ = false;
  bool blank_pending_ = false;
};

struct ReadProgram {
  TokenList tokens;
  std::string dump;
  std::vector<Parser::TokenRun> free_text;
};

Result<ReadProgram> read_program(std::string source) {
  auto tokens = Lexer(std::move(source)).tokenize();
  if (!tokens) return fail(tokens.error().text());
  Parser parser(*tokens);
  auto program = parser.parse();
  if (!program) return fail(program.error().text());
  return ReadProgram{std::move(*tokens), print_program(*program), parser.free_text()};
}

// The tokens that carry meaning: a Newline before a Dedent or the end is only the last line's
// end, which a file may lack and the formatted text always has.
std::vector<Token> meaningful_tokens(const TokenList& tokens) {
  std::vector<Token> kept;
  kept.reserve(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const TokenKind kind = tokens[i].token.kind();
    const TokenKind next = i + 1 < tokens.size() ? tokens[i + 1].token.kind() : TokenKind::Eof;
    if (kind == TokenKind::Newline && (next == TokenKind::Dedent || next == TokenKind::Eof)) {
      continue;
    }
    kept.push_back(tokens[i].token);
  }
  return kept;
}

bool same_tokens(const TokenList& left, const TokenList& right) {
  return meaningful_tokens(left) == meaningful_tokens(right);
}

}  // namespace

Result<std::string> format_source(std::string_view source) {
  const std::string text =
      find_invalid_utf8(source) ? replace_invalid_utf8(source) : std::string(source);
  PX_TRY(ReadProgram original, read_program(text));
  const SourceMap map(text);
  std::string formatted = Layout(map, original.tokens, original.free_text).run();
  // The layout moves only spaces, line breaks and comments; reading the result again proves it.
  auto again = read_program(formatted);
  if (!again || !same_tokens(original.tokens, again->tokens) || again->dump != original.dump) {
    return fail(std::string(kChangesMeaning));
  }
  return formatted;
}

}  // namespace pellix
