// The interactive mode as a command: `pellix` alone, with its model calls recorded, replayed
// and traced as PELLIX_RECORD, PELLIX_CASSETTE and PELLIX_TRACE say.
#include "cli/cli.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "observe/trace_file.h"
#include "observe/trace_targets.h"
#include "tools/repl.h"

namespace pellix {
namespace {

// A session has no file to name its cassette after.
constexpr std::string_view kSessionName = "repl";

}  // namespace

int repl_command(const std::vector<std::string>& args, Console& console) {
  // The session's runs go to the trace file; OpenTelemetry export is for commands that run a
  // program.
  const Result<TraceTargets> trace = shared_trace(args);
  if (!trace) {
    console.err << "\n  error: " << trace.error().message << "\n\n";
    return 1;
  }
  const Result<RecordedCalls> calls = recorded_calls(kSessionName, RecordDefault::Off, console);
  if (!calls) {
    console.err << "\n  error: " << calls.error().message << "\n\n";
    return 1;
  }
  start_repl(console.in, console.out,
             console.in_and_out_are_terminals ? LineEditing::On : LineEditing::Off,
             ReplSetup{calls->caller, trace->file});
  report_lost_trace_lines(*trace, console);
  report_recordings(*calls, console);
  return 0;
}

}  // namespace pellix
