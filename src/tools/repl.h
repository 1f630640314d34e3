// The interactive mode: what is typed runs in a single long-lived interpreter, so variables,
// declarations, remembered facts and costs carry over from one input to the next. A line that
// ends in ":" opens a block, continued line by line until an empty line; a declaration (agent,
// to, flow, record, choices, ...) is loaded for the rest of the session, and anything else runs
// as the body of a throw-away flow.
#pragma once

#include <iosfwd>
#include <memory>
#include <string_view>

#include "ai/provider.h"

#include "interp/runtime.h"

namespace pellix {

// How lines are read: plainly from a stream, or typed at a terminal with line editing and
// history.
enum class LineEditing { Off, On };

// How a session's model calls are made and traced.
struct ReplSetup {
  AiCaller ai_caller;                // empty: the real calls
  std::shared_ptr<TraceFile> trace;  // null: not traced
};

// Runs the interactive mode until "exit", "quit" or the end of input, then prints the total
// cost. With `LineEditing::On` lines come from the process's own terminal and `in` is unused,
// Ctrl+C clears the line (or the block) being typed, and the lines typed are kept in
// ~/.pellix/history for later sessions; everything, errors included, is written to `out`.
void start_repl(std::istream& in, std::ostream& out, LineEditing editing,
                const ReplSetup& setup = {});

// What a line asks of the loop.
enum class Turn { Continue, Leave };

// The interpreter of one interactive session and the handling of each line read, apart from
// the reading.
class ReplSession {
 public:
  explicit ReplSession(std::ostream& out);

  // Takes `line` (as read, without its line break): opens, continues or ends a block, or runs
  // it and prints its outcome or its error; yields `Turn::Leave` when the line is "exit" or
  // "quit" outside a block. Positions in errors count from the first line of the input.
  Turn enter(std::string_view line);

  // The prompt for the next line: "pellix> ", or "... " while a block is open.
  std::string_view prompt() const;

  // Drops the block being typed, if any, without running it.
  void interrupt() {
    block_.clear();
    is_passing_over_ = false;
  }

  // Runs a block still open at the end of input, then prints the closing report: the total
  // cost of the session's model calls.
  void finish();

  Runtime& runtime() { return runtime_; }

 private:
  void run(std::string_view input);
  void print_outcome(const Result<Value>& outcome);

  std::ostream& out_;
  Runtime runtime_;
  std::string block_;  // the lines of the open block, empty when none is open
  bool is_passing_over_ = false;  // dropping the rest of a block that grew too long
};

}  // namespace pellix
