// The `run` command: load and check the program, run the named flow (or the first flow
// without parameters) and report its result, the cost and the time taken.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "base/text_format.h"
#include "cli/arguments.h"
#include "ai/allowance.h"
#include "cli/cli.h"
#include "interp/runtime.h"
#include "interp/value.h"
#include "web/db.h"
#include "web/record_store.h"

namespace pellix {
namespace {

constexpr std::string_view kPretendOption = "--pretend";
// Keeps the rows of `create` in a database file (as `serve` does) instead of in memory.
constexpr std::string_view kDatabaseOption = "--db";
constexpr std::string_view kDatabaseNeedsPath = "--db needs the path of a database file";
constexpr std::string_view kDatabaseError = "Database error: ";
constexpr std::string_view kBudgetOption = "--budget";
constexpr std::string_view kTraceOption = "--trace";
constexpr std::string_view kRunUsage = "Usage: pellix run <file.plx> [flow] [args]";

// "flow "triage" takes 2 arguments (subject, body); 0 given"
std::string argument_count_message(const FlowDecl& flow, std::size_t given) {
  std::string message = "flow \"" + flow.name + "\" takes ";
  append_unsigned(message, flow.params.size());
  message += flow.params.size() == 1 ? " argument" : " arguments";
  if (!flow.params.empty()) {
    message += " (";
    for (std::size_t i = 0; i < flow.params.size(); ++i) {
      if (i > 0) message += ", ";
      message += flow.params[i].name;
    }
    message += ")";
  }
  message += "; ";
  append_unsigned(message, given);
  message += " given";
  return message;
}

// What the command line of `run` says: "--pretend" is an option wherever it stands (before the
// file too) and never an argument; the other items are the file, the flow and its arguments.
struct RunLine {
  std::optional<std::string> path;
  std::optional<std::string> flow_name;
  std::vector<std::string> arguments;
  bool pretend = false;
  std::optional<std::string> database;  // --db PATH
  bool lacks_database_path = false;     // --db without a path
};

RunLine read_run_line(const std::vector<std::string>& args) {
  RunLine line;
  std::vector<std::string> items;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == kPretendOption) {
      line.pretend = true;
    } else if (args[i] == kDatabaseOption) {
      if (i + 1 < args.size()) {
        line.database = args[++i];
      } else {
        line.lacks_database_path = true;
      }
    } else if (args[i] == kBudgetOption || args[i] == kTraceOption) {
      ++i;  // read with the other limits, or by the trace
    } else {
      items.push_back(args[i]);
    }
  }
  if (items.empty()) return line;
  line.path = items[0];
  // An item after the file that starts with "-" is an option, not a flow name.
  if (items.size() > 1 && !items[1].starts_with('-')) {
    line.flow_name = items[1];
    line.arguments.assign(items.begin() + 2, items.end());
  }
  return line;
}

// The error for a flow of the program given more or fewer arguments than it declares; nothing
// when the counts agree or no flow has that name (running it then says so).
std::optional<std::string> argument_count_mismatch(const Program& program, std::string_view name,
                                                   std::size_t given) {
  for (const Declaration& declaration : program.declarations) {
    const auto* flow = std::get_if<FlowDecl>(&declaration.node);
    if (flow == nullptr || flow->name != name) continue;
    if (flow->params.size() == given) return std::nullopt;
    return argument_count_message(*flow, given);
  }
  return std::nullopt;
}

// The run report: the result (four lines for an AI result, none for nothing), the cost when
// there was one, and the whole milliseconds since loading.
void print_run_result(const Value& result, double total_cost, std::int64_t milliseconds,
                      std::ostream& out) {
  std::string report = "\n";
  if (result.is(ValueKind::AiResult)) {
    const AiResult& answer = result.as_ai_result();
    report += "  result:     " + display(answer.value) + "\n";
    report += "  confidence: " + format_confidence(answer.confidence) + "\n";
    report += "  model:      " + answer.model + "\n";
    report += "  cost:       $" + format_money(answer.cost) + "\n";
  } else if (!result.is(ValueKind::Nothing)) {
    report += "  result: " + display(result) + "\n";
  }
  if (total_cost > 0) report += "  total cost: $" + format_money(total_cost) + "\n";
  report += "  time:       " + std::to_string(milliseconds) + "ms\n\n";
  out << report;
}

const FlowDecl* first_flow_without_parameters(const Program& program) {
  for (const Declaration& declaration : program.declarations) {
    const auto* flow = std::get_if<FlowDecl>(&declaration.node);
    if (flow != nullptr && flow->params.empty()) return flow;
  }
  return nullptr;
}

// Hands the runtime over to the end of the process instead of destroying it, when the process
// ends right after the command: a program's values can number millions, and taking them apart
// would cost as much as a good part of the run. A static pointer keeps it reachable, so leak
// checkers do not count it.
Runtime* volatile kept_runtime = nullptr;

struct KeptUntilExit {
  std::unique_ptr<Runtime>& runtime;
  bool keep;
  ~KeptUntilExit() {
    if (keep) kept_runtime = runtime.release();
  }
};

}  // namespace

int run_command(const std::vector<std::string>& args, Console& console) {
  const RunLine line = read_run_line(args);
  if (!line.path) {
    console.err << kRunUsage << '\n';
    return 1;
  }
  const std::string& path = *line.path;
  std::optional<std::string> flow_name = line.flow_name;
  Result<std::shared_ptr<Allowance>> allowance = shared_allowance(args);
  if (!allowance) {
    console.err << "\n  error: " << allowance.error().message << "\n\n";
    return 1;
  }

  const Result<TraceTargets> trace = shared_trace(args);
  if (!trace) {
    console.err << "\n  error: " << trace.error().message << "\n\n";
    return 1;
  }
  const auto program = load_program(path, console);
  if (!program) return 1;
  if (!print_diagnostics(*program, console)) return 1;
  const ExportUntilEnd exporting(*trace, *program, path, console);

  if (line.lacks_database_path) {
    console.err << "\n  error: " << kDatabaseNeedsPath << "\n\n";
    return 1;
  }
  std::unique_ptr<Database> database;
  if (line.database) {
    Result<Database> opened = Database::open(*line.database);
    Result<void> ready = opened ? Result<void>() : fail(std::string(kDatabaseError) + opened.error().message);
    if (opened) {
      database = std::make_unique<Database>(std::move(*opened));
      for (const Declaration& declaration : program->declarations) {
        if (const auto* record = std::get_if<RecordDecl>(&declaration.node); record && ready) {
          ready = database->register_record(*record);
        }
      }
    }
    if (!ready) {
      console.err << "\n  error: " << ready.error().message << "\n\n";
      return 1;
    }
  }

  const Result<RecordedCalls> calls = recorded_calls(program_name(path), RecordDefault::Off, console);
  if (!calls) {
    console.err << "\n  error: " << calls.error().message << "\n\n";
    return 1;
  }
  auto owned = std::make_unique<Runtime>(console.out);
  const KeptUntilExit keep{owned, console.process_ends_after};
  Runtime& runtime = *owned;
  runtime.pretend = line.pretend;
  runtime.share_allowance(std::move(*allowance));
  runtime.trace_to(*trace);
  if (calls->caller) runtime.set_ai_caller(calls->caller);
  if (database) runtime.set_record_store(std::make_unique<DatabaseRecordStore>(*database));
  runtime.load(*program);
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started)
        .count();
  };

  if (!flow_name) {
    const FlowDecl* flow = first_flow_without_parameters(*program);
    if (flow == nullptr) {
      console.out << "\n  " << path << " loaded. Specify a flow: pellix run " << path
                  << " <flow>\n\n";
      return 0;
    }
    flow_name = flow->name;
    console.out << "\n  running flow \"" << *flow_name << "\"...\n\n";
  }
  if (const auto mismatch = argument_count_mismatch(*program, *flow_name, line.arguments.size())) {
    console.err << "\n  error: " << *mismatch << "\n\n";
    return 1;
  }
  std::vector<Value> flow_args;
  for (const std::string& argument : line.arguments) {
    flow_args.push_back(value_from_command_line(argument));
  }
  const Result<Value> result = runtime.run_flow(*flow_name, std::move(flow_args));
  report_lost_trace_lines(*trace, console);
  report_recordings(*calls, console);
  if (!result) {
    console.out.flush();
    console.err << "\n  error: " << result.error().message << "\n\n";
    return 1;
  }
  print_run_result(*result, runtime.total_cost, elapsed(), console.out);
  return 0;
}

}  // namespace pellix
