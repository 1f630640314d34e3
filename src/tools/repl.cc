// The interactive loop: the banner, a prompt per line, each line wrapped into a flow of its
// own, lexed, parsed, loaded and run, its outcome after an arrow, and the total at the end.
#include "tools/repl.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "base/text_format.h"
#include "ai/provider.h"
#include "base/unicode.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"
#include "tools/repl_input.h"

namespace pellix {
namespace {

constexpr std::string_view kBanner =
    "\n"
    "  Pellix 0.1.0 \u2014 interactive mode\n"
    "  Type expressions, assignments, or .plx code.\n"
    "  Type \"exit\" or Ctrl+D to quit.\n"
    "\n";
constexpr std::string_view kPrompt = "pellix> ";
constexpr std::string_view kErrorPrefix = "  error: ";
constexpr std::string_view kArrow = "  \u2192 ";
constexpr std::string_view kTotalCost = "\n  total cost: $";
constexpr std::string_view kLineTooLong = "the line is longer than 1 MiB and was passed over";
static_assert(kMaxLineBytes == std::size_t{1} << 20, "the message names the limit");
constexpr std::string_view kInvalidUtf8 = "invalid UTF-8";
constexpr std::string_view kNulCharacter = "unexpected character '\\u{0}'";

constexpr std::string_view kContinuationPrompt = "... ";
// As much as a program file may hold; a longer block is dropped, so that input without an empty
// line cannot take all memory.
constexpr std::size_t kMaxBlockBytes = std::size_t{64} << 20;
constexpr std::string_view kBlockTooLong = "the block is longer than 64 MiB and was passed over";
constexpr std::string_view kHistoryFile = "/.pellix/history";

constexpr std::string_view kExit = "exit";
constexpr std::string_view kQuit = "quit";
// The error a stop statement ends its run with: leaving on purpose, so nothing is shown.
constexpr std::string_view kStopped = "stopped";

// Statements become the body of this flow, replacing the one before. Each of their lines moves
// down one line and right two columns in the wrapped text; errors are moved back, so that they
// point into what was typed.
constexpr std::string_view kWrapperFlow = "__repl";
constexpr std::string_view kWrapperHead = "flow __repl:\n";
constexpr std::string_view kWrapperIndent = "  ";

// The words that open a declaration: such input is loaded as it is, for the rest of the session.
constexpr std::string_view kDeclarationWords[] = {"app",  "record", "agent", "team",   "to",
                                                  "job",  "flow",   "page",  "use",    "always",
                                                  "choices"};

bool is_declaration(std::string_view input) {
  const std::size_t end = input.find_first_of(" \t:\n");
  const std::string_view word = input.substr(0, end);
  return std::find(std::begin(kDeclarationWords), std::end(kDeclarationWords), word) !=
         std::end(kDeclarationWords);
}

// A NUL byte or ill-formed UTF-8 cannot be part of the input: texts made of them would reach
// the terminal and the model providers cut short or garbled. Yields the error for the first one.
std::optional<std::string> find_unreadable_byte(std::string_view input) {
  const std::size_t nul = input.find('\0');
  const std::optional<std::size_t> invalid = find_invalid_utf8(input.substr(0, nul));
  if (!invalid && nul == std::string_view::npos) return std::nullopt;
  const std::size_t offset = invalid ? *invalid : nul;
  // The bytes before it are well-formed, so each one that is not a continuation starts a
  // character, and columns count characters.
  std::size_t line = 1;
  std::size_t column = 1;
  for (const char byte : input.substr(0, offset)) {
    if (byte == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return format_positioned(line, column, invalid ? kInvalidUtf8 : kNulCharacter);
}

// Where to move an error's position back by: none for a declaration, one line and the indent
// for wrapped statements.
struct Shift {
  std::size_t lines = 0;
  std::size_t columns = 0;

  std::string text(const std::string& message, std::size_t line, std::size_t column) const {
    return format_positioned(line > lines ? line - lines : 1,
                             column > columns ? column - columns : 1, message);
  }
};

std::string wrap_statements(std::string_view input) {
  std::string source(kWrapperHead);
  while (true) {
    const std::size_t end = input.find('\n');
    source.append(kWrapperIndent).append(input.substr(0, end));
    if (end == std::string_view::npos) break;
    source += '\n';
    input.remove_prefix(end + 1);
  }
  return source;
}

// Where the lines typed are kept between sessions: ~/.pellix/history, or nowhere without a home.
std::string history_file() {
  const std::optional<std::string> home = process_environment()("HOME");
  if (!home || home->empty()) return {};
  return *home + std::string(kHistoryFile);
}

}  // namespace

ReplSession::ReplSession(std::ostream& out) : out_(out), runtime_(out) {}

std::string_view ReplSession::prompt() const {
  return block_.empty() && !is_passing_over_ ? kPrompt : kContinuationPrompt;
}

Turn ReplSession::enter(std::string_view line) {
  if (is_passing_over_) {
    // The rest of a block too long to keep, up to its empty line.
    if (trim_unicode_white_space(line).empty()) is_passing_over_ = false;
    return Turn::Continue;
  }
  if (!block_.empty()) {
    if (!trim_unicode_white_space(line).empty()) {
      if (block_.size() + line.size() >= kMaxBlockBytes) {
        block_.clear();
        is_passing_over_ = true;
        out_ << kErrorPrefix << kBlockTooLong << '\n';
        return Turn::Continue;
      }
      block_.append("\n").append(line);
      return Turn::Continue;
    }
    const std::string block = std::exchange(block_, {});
    run(block);
    return Turn::Continue;
  }
  const std::string_view input = trim_unicode_white_space(line);
  if (input.empty()) return Turn::Continue;
  if (input == kExit || input == kQuit) return Turn::Leave;
  if (input.ends_with(':')) {
    block_ = input;
    return Turn::Continue;
  }
  run(input);
  return Turn::Continue;
}

void ReplSession::run(std::string_view input) {
  if (const auto error = find_unreadable_byte(input)) {
    out_ << kErrorPrefix << *error << '\n';
    return;
  }
  const bool declaration = is_declaration(input);
  const Shift shift = declaration ? Shift{} : Shift{1, kWrapperIndent.size()};
  auto tokens = Lexer(declaration ? std::string(input) : wrap_statements(input)).tokenize();
  if (!tokens) {
    out_ << kErrorPrefix
         << shift.text(tokens.error().message, tokens.error().line, tokens.error().column) << '\n';
    return;
  }
  auto program = Parser(*tokens).parse();
  if (!program) {
    out_ << kErrorPrefix
         << shift.text(program.error().message, program.error().line, program.error().column)
         << '\n';
    return;
  }
  runtime_.load(*program);
  if (!declaration) print_outcome(runtime_.run_flow(kWrapperFlow, {}));
}

void ReplSession::print_outcome(const Result<Value>& outcome) {
  if (!outcome) {
    if (outcome.error().message != kStopped) {
      out_ << kErrorPrefix << outcome.error().message << '\n';
    }
    return;
  }
  const Value& value = *outcome;
  if (value.is(ValueKind::Nothing)) return;
  std::string text(kArrow);
  if (value.is(ValueKind::AiResult)) {
    const AiResult& answer = value.as_ai_result();
    append_display(text, answer.value);
    text += " (confidence: ";
    append_confidence(text, answer.confidence);
    text += ", cost: $";
    append_money(text, answer.cost);
    text.append(", model: ").append(answer.model).append(")");
  } else {
    append_display(text, value);
  }
  text += '\n';
  out_ << text;
}

void ReplSession::finish() {
  if (!block_.empty()) run(std::exchange(block_, {}));
  std::string text(kTotalCost);
  append_money(text, runtime_.total_cost);
  text += "\n\n";
  out_ << text;
}

void start_repl(std::istream& in, std::ostream& out, LineEditing editing,
                const ReplSetup& setup) {
  out << kBanner;
  const std::unique_ptr<LineReader> reader =
      editing == LineEditing::On ? make_terminal_reader(in, out, history_file())
                                 : make_stream_reader(in, out);
  ReplSession session(out);
  if (setup.ai_caller) session.runtime().set_ai_caller(setup.ai_caller);
  session.runtime().trace_to(setup.trace);
  std::string line;
  while (true) {
    const ReadStatus status = reader->read(session.prompt(), line);
    if (status == ReadStatus::End) break;
    if (status == ReadStatus::Interrupted) {
      session.interrupt();
      continue;
    }
    if (status == ReadStatus::TooLong) {
      out << kErrorPrefix << kLineTooLong << '\n';
      continue;
    }
    if (session.enter(line) == Turn::Leave) break;
  }
  session.finish();
}

}  // namespace pellix
