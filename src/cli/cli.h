// The command line: picks the command by the first argument, checks its operand, does or
// hands on its work, and is the one place that turns outcomes into exit statuses.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/provider.h"
#include "base/result.h"
#include "observe/trace_targets.h"
#include "syntax/ast.h"

namespace pellix {

class Allowance;
class Cassette;
class TraceFile;
struct ServerOptions;

// The process's standard streams, passed down so that tests can capture them.
struct Console {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  // Whether the error stream is a terminal, where a long task may show its progress.
  bool err_is_terminal = false;
  // Whether input and output are both a terminal, where lines are typed and can be edited.
  bool in_and_out_are_terminals = false;
  // Whether the process ends as soon as the command returns, so that what a run built up
  // (every value a program made) need not be taken apart piece by piece first.
  bool process_ends_after = false;
};

// Runs one command line (`args[0]` is the program's path) and yields the exit status.
int run_command_line(const std::vector<std::string>& args, Console& console);

// Yields the whole file as UTF-8 text, or the error "Could not read {path}: {reason}"; a FIFO,
// a device or a file larger than 64 MiB is refused before it is read.
Result<std::string> read_source(const std::string& path);

// A parsed program with the text it was read from, where the checker finds the line and column
// of what it reports.
struct LoadedProgram : Program {
  std::string source;
};

// Reads, tokenizes and parses a file. Every failure is reported on the error stream here (a
// read failure as its message, a lexical or syntax error as "\n  error at {path}:\n  {error}\n\n"),
// so callers only end with status 1 when nothing comes back.
std::optional<LoadedProgram> load_program(const std::string& path, Console& console);

// Checks `program` and writes its warnings and errors to the error stream; yields whether it
// is free of errors (warnings never count).
bool print_diagnostics(const LoadedProgram& program, Console& console);

// The `check` command: the diagnostics, then the report of the file's declarations. Status 1
// when the file does not load or the checker found errors; warnings alone keep status 0.
int check_command(const std::string& path, Console& console);

// The `show` command: the app, records, agents, flows and page routes of the file, without
// checking it. Status 1 when the file does not load.
int show_command(const std::string& path, Console& console);

// The `new` command: writes the sample program to `path`, which must not exist yet (nothing
// already there is ever replaced), and says how to try it. Status 1 when something is
// already at the path or the file cannot be written.
int new_command(const std::string& path, Console& console);

// The `watch` command: the check report whenever the file changes, polled twice a second.
// Runs until the process is stopped; errors are reported and the watching goes on.
[[noreturn]] void watch_command(const std::string& path, Console& console);

// The `trace` command: the summary of a trace file (calls, cost and latency per flow and per
// model, the slowest and costliest prompts, failures). Status 1 when the file cannot be read.
int trace_command(const std::string& path, Console& console);

// The `install`, `uninstall` and `list` commands over the capabilities of the user's home
// folder. Status 1, with the registry's message, when installing or removing fails.
int install_command(const std::string& name, Console& console);
int uninstall_command(const std::string& name, Console& console);
int list_command(Console& console);

// The interactive mode (`args` is the whole command line, the program's path alone), its model
// calls recorded, replayed and traced as the environment says. Status 1 when a variable has a
// wrong value.
int repl_command(const std::vector<std::string>& args, Console& console);

// The `test` command (`args` is the whole command line): runs the inline tests and reports
// each; their model calls replay the program's cassette when it exists and PELLIX_RECORD is
// not set. Status 1 when the program does not load, has checker errors, or a test failed.
int test_command(const std::vector<std::string>& args, Console& console);

// The limits that every run of a command (`args` is the whole command line) shares: the budget
// of `--budget USD` (else PELLIX_BUDGET, when set) over all its model calls, and the spend
// ledger ".pellix/spend.db", opened when an agent first needs it. Fails with a message naming a
// budget that is not an amount of dollars.
Result<std::shared_ptr<Allowance>> shared_allowance(const std::vector<std::string>& args);

// Yields `args` without "--budget" and the value after it.
std::vector<std::string> without_budget(std::vector<std::string> args);

// Where every run of a command (`args` is the whole command line) sends its spans: the trace
// file of `--trace FILE`, else of PELLIX_TRACE when it is set and not empty; and an
// OpenTelemetry exporter, started when OTEL_EXPORTER_OTLP_ENDPOINT (or _TRACES_ENDPOINT) is
// set. Fails with a message naming a file that cannot be opened for appending, or a variable
// that does not hold what it must.
Result<TraceTargets> shared_trace(const std::vector<std::string>& args);

// Yields `args` without "--trace" and the file after it.
std::vector<std::string> without_trace(std::vector<std::string> args);

// Warns on standard error when lines of the trace could not be written; says nothing else.
void report_lost_trace_lines(const TraceTargets& trace, Console& console);

// Names the exported service after the program's app (else its file), and when the command
// ends sends what is left to export, waiting a second or two at most, and warns on standard
// error of spans that were dropped. Does nothing when nothing is exported.
class ExportUntilEnd {
 public:
  ExportUntilEnd(const TraceTargets& trace, const Program& program, const std::string& path,
                 Console& console);
  ExportUntilEnd(const ExportUntilEnd&) = delete;
  ExportUntilEnd& operator=(const ExportUntilEnd&) = delete;
  ~ExportUntilEnd();

 private:
  std::shared_ptr<SpanExporter> exporter_;
  Console& console_;
};

// Yields the name a program's cassette is named after: its file's name without the folder
// and the extension (an app's own name is often the sample's "My App", so it would be shared).
std::string program_name(const std::string& path);

// What a command's model calls do with no PELLIX_RECORD: nothing new, or, for tests, replay
// an existing cassette and make no real call under CI.
enum class RecordDefault { Off, Tests };

// The model calls of a command's runs.
struct RecordedCalls {
  AiCaller caller;                     // empty: real calls, nothing recorded or replayed
  std::shared_ptr<Cassette> cassette;  // null when `caller` is empty
  bool is_recording = false;           // whether calls may be recorded into it
};

// The model calls as PELLIX_RECORD and PELLIX_CASSETTE (else the default cassette of
// `program_name`) say, after `defaults` when PELLIX_RECORD is not set. Warns on the error
// stream of lines of the cassette passed over. Fails with a message naming a mode that is none
// of the four, or a cassette that cannot be read.
Result<RecordedCalls> recorded_calls(std::string_view program_name, RecordDefault defaults,
                                     Console& console);

// Rewrites the cassette of a recording command without the recordings its calls replaced;
// warns on standard error of recordings that could not be written, and says how many calls
// were replayed; says nothing when calls were neither.
void report_recordings(const RecordedCalls& calls, Console& console);

// The `cost` command: the estimated cost of one run, without running anything and without the
// checker. Status 1 only when the program does not load.
int cost_command(const std::string& path, Console& console);

// The `doctor` command (`args` as given to `run_command_line`): how each model provider is set
// up, never showing a key; where a named model goes; with --ping, one tiny call per configured
// provider. Status 1 on a wrong argument or when a ping fails.
int doctor_command(const std::vector<std::string>& args, Console& console);

// The `bench` command (`args` is the whole command line): the table of timings and costs of
// every flow without parameters, run `--runs` times each. Status 1 when the program does not
// load or has checker errors.
int bench_command(const std::vector<std::string>& args, Console& console);

// The `run` command (`args` is the whole command line): the named flow, or the first flow
// without parameters, with its result, cost and time. Status 1 when the program does not load,
// has checker errors, or the flow fails.
int run_command(const std::vector<std::string>& args, Console& console);

// The program file of `serve` or `bench` (`args` is the whole command line), whose options, each
// with a value, may come before it as well as after: the first argument after the command that
// is neither an option nor an option's value; empty when there is none.
std::string file_operand(const std::vector<std::string>& args);

// The value of `bench --runs N`: 10 unless a valid unsigned 64-bit count follows "--runs".
std::uint64_t runs_option(const std::vector<std::string>& args);

// The `serve` command (`args` is the whole command line): the API server on `--port` (at
// `--host`, with its token), until the process is stopped. Status 1 when the program does not
// load, has checker errors, or the server cannot start or fails.
int serve_command(const std::vector<std::string>& args, Console& console);

// The `fmt` command (`args` is the whole command line): writes each file in the canonical
// layout and names it, or with `--check` names the files not in it; "-" formats standard input
// to standard output. Status 1 when a file does not load or cannot be written, or when checking
// found a file to change.
int fmt_command(const std::vector<std::string>& args, Console& console);

// The `lsp` command: the language server over standard input and output until the editor
// says "exit" or closes the input. Status 0 after an orderly shutdown, else 1.
int lsp_command(Console& console);

// Reads `serve --host ADDRESS` (`args` is the whole command line) into `options`, with the
// token of PELLIX_SERVE_TOKEN in `environment`; nothing without --host. Fails with a message
// naming a missing or unreadable address, a host beyond the loopback without a token, or a
// token too short or not fit for a header.
Result<void> host_option(const std::vector<std::string>& args, const EnvironmentLookup& environment,
                         ServerOptions& options);

// The value of `serve --port N`: 3000 unless a valid port (0 to 65535) follows "--port".
std::uint16_t port_option(const std::vector<std::string>& args);

}  // namespace pellix
