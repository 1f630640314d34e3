// The `test` command: the inline tests of a checked program and their report.
#include "cli/cli.h"

#include <ostream>

#include "ai/allowance.h"
#include "tools/testing.h"

namespace pellix {

int test_command(const std::vector<std::string>& args, Console& console) {
  const Result<std::shared_ptr<Allowance>> allowance = shared_allowance(args);
  if (!allowance) {
    console.err << "\n  error: " << allowance.error().message << "\n\n";
    return 1;
  }
  const Result<TraceTargets> trace = shared_trace(args);
  if (!trace) {
    console.err << "\n  error: " << trace.error().message << "\n\n";
    return 1;
  }
  const std::string path = without_trace(without_budget(args))[2];
  const auto program = load_program(path, console);
  if (!program) return 1;
  if (!print_diagnostics(*program, console)) return 1;
  const Result<RecordedCalls> calls =
      recorded_calls(program_name(path), RecordDefault::Tests, console);
  if (!calls) {
    console.err << "\n  error: " << calls.error().message << "\n\n";
    return 1;
  }
  const ExportUntilEnd exporting(*trace, *program, path, console);
  TestRunner runner(console.out);
  runner.share_allowance(*allowance);
  runner.trace_to(*trace);
  if (calls->caller) runner.set_ai_caller(calls->caller);
  const std::vector<TestResult>& results = runner.run_tests(*program);
  report_lost_trace_lines(*trace, console);
  report_recordings(*calls, console);
  const TestSummary summary = runner.summary();
  console.out << render_test_report(results, summary);
  return summary.failed == 0 ? 0 : 1;
}

}  // namespace pellix
