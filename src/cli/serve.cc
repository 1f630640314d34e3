// The `serve` command: the program checked, then served until the process is stopped.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ai/allowance.h"
#include "ai/curl.h"
#include "ai/libcurl_post.h"
#include "ai/provider.h"
#include "base/os.h"
#include "base/text_format.h"
#include "cli/cli.h"
#include "web/database_url.h"
#include "web/postgres_ledger.h"
#include "web/server.h"

namespace pellix {
namespace {

constexpr std::string_view kDataFolder = ".pellix";
// Lets tests shorten the time a silent connection is kept, in milliseconds.
constexpr const char* kIdleLimitVariable = "PELLIX_SERVE_IDLE_MS";
constexpr std::string_view kNeedsValue = "{option} needs a value";
constexpr std::string_view kDatabaseOption = "--database";
constexpr const char* kDatabaseVariable = "PELLIX_DATABASE_URL";
constexpr std::string_view kBadValue = "{option} \"{value}\" is not valid: give a whole number from {least} to {most}";

constexpr std::uint64_t kMaxWorkers = 4096;
// Flow requests that may wait for a busy worker, for each worker.
constexpr std::size_t kQueuedPerWorker = 4;
constexpr std::uint64_t kMaxFlowSeconds = 24 * 60 * 60;
// A flow's own memory, in MiB: far more than flows that wait for models hold, far less than a
// machine that serves many of them has.
constexpr std::uint64_t kDefaultFlowMebibytes = 1024;
constexpr std::uint64_t kMaxFlowMebibytes = 1024 * 1024;
// A flow's time limit leaves room for its model calls on top of its own work.
constexpr std::chrono::seconds kDefaultFlowTime{60};

std::chrono::milliseconds idle_limit(std::chrono::milliseconds fallback) {
  const char* text = std::getenv(kIdleLimitVariable);
  if (text == nullptr) return fallback;
  const auto value = parse_unsigned(text, 24 * 60 * 60 * 1000);
  if (!value || *value == 0) return fallback;
  return std::chrono::milliseconds(*value);
}

std::string fill(std::string_view pattern, std::string_view option, std::string_view value,
                 std::uint64_t least, std::uint64_t most) {
  std::string text(pattern);
  const auto put = [&text](std::string_view name, std::string_view with) {
    if (const std::size_t at = text.find(name); at != std::string::npos) {
      text.replace(at, name.size(), with);
    }
  };
  put("{option}", option);
  put("{value}", value);
  put("{least}", std::to_string(least));
  put("{most}", std::to_string(most));
  return text;
}

// The number after `option`, none when the option is not given; a value that is missing or
// out of range is an error that names it.
Result<std::optional<std::uint64_t>> number_option(const std::vector<std::string>& args,
                                                   std::string_view option, std::uint64_t least,
                                                   std::uint64_t most) {
  const auto found = std::find(args.begin(), args.end(), option);
  if (found == args.end()) return std::optional<std::uint64_t>();
  if (found + 1 == args.end()) return fail(fill(kNeedsValue, option, "", least, most));
  const std::optional<std::uint64_t> value = parse_unsigned(*(found + 1), most);
  if (!value || *value < least) return fail(fill(kBadValue, option, *(found + 1), least, most));
  return value;
}

// The PostgreSQL database to keep records in: the option's URL, else the variable's, else none
// (the SQLite file). A URL of any other kind is refused here, before anything starts.
Result<std::string> database_url(const std::vector<std::string>& args) {
  const auto found = std::find(args.begin(), args.end(), kDatabaseOption);
  if (found != args.end()) {
    if (found + 1 == args.end()) return fail(fill(kNeedsValue, kDatabaseOption, "", 0, 0));
    PX_CHECK(check_database_url(kDatabaseOption, *(found + 1)));
    return *(found + 1);
  }
  const char* variable = std::getenv(kDatabaseVariable);
  if (variable == nullptr || *variable == '\0') return std::string();
  PX_CHECK(check_database_url(kDatabaseVariable, variable));
  return std::string(variable);
}

Result<std::uint16_t> read_options(const std::vector<std::string>& args, ServerOptions& options) {
  PX_TRY(const auto port, number_option(args, "--port", 0, 65535));
  PX_TRY(const auto workers, number_option(args, "--workers", 1, kMaxWorkers));
  PX_TRY(const auto seconds, number_option(args, "--flow-timeout", 1, kMaxFlowSeconds));
  PX_TRY(const auto mebibytes, number_option(args, "--flow-memory", 1, kMaxFlowMebibytes));
  options.flow_memory_limit = static_cast<std::size_t>(mebibytes.value_or(kDefaultFlowMebibytes))
                              << 20;
  if (workers) options.workers = static_cast<std::size_t>(*workers);
  options.max_queued = options.workers * kQueuedPerWorker;
  if (seconds) {
    options.flow_time_limit = std::chrono::seconds(*seconds);
  } else {
    // A limit the model calls cannot reach alone: the flow's own time plus one call's limit.
    const Result<std::chrono::seconds> model = model_call_time_limit(process_environment());
    options.flow_time_limit = kDefaultFlowTime + (model ? *model : kDefaultModelCallTimeLimit);
  }
  options.idle_limit = idle_limit(options.idle_limit);
  PX_TRY(options.database_url, database_url(args));
  PX_CHECK(host_option(args, process_environment(), options));
  return port ? static_cast<std::uint16_t>(*port) : port_option({});
}

}  // namespace

int serve_command(const std::vector<std::string>& args, Console& console) {
  ServerOptions options;
  const Result<std::uint16_t> port = read_options(args, options);
  if (!port) {
    console.err << "\n  error: " << port.error().message << "\n\n";
    return 1;
  }
  Result<std::shared_ptr<Allowance>> allowance = shared_allowance(args);
  if (!allowance) {
    console.err << "\n  error: " << allowance.error().message << "\n\n";
    return 1;
  }
  options.allowance = std::move(*allowance);
  // Servers that share a database share the spend ledger in it too, so that agents' limits
  // hold across all of them.
  if (!options.database_url.empty()) {
    options.allowance->keep_ledger_in(
        [url = options.database_url] { return open_postgres_ledger(url); });
  }
  const Result<TraceTargets> trace = shared_trace(args);
  if (!trace) {
    console.err << "\n  error: " << trace.error().message << "\n\n";
    return 1;
  }
  options.trace = *trace;
  const std::string path = file_operand(args);
  const auto program = load_program(path, console);
  if (!program) return 1;
  if (!print_diagnostics(*program, console)) return 1;
  const Result<RecordedCalls> calls = recorded_calls(program_name(path), RecordDefault::Off, console);
  if (!calls) {
    console.err << "\n  error: " << calls.error().message << "\n\n";
    return 1;
  }
  options.ai_caller = calls->caller;
  const ExportUntilEnd exporting(*trace, *program, path, console);
  // A folder that cannot be made shows up as the database's own error.
  os::create_folders(std::string(kDataFolder));

  // Concurrent flows' model calls wait as threads, not as a curl program each; without
  // libcurl they go through the program as elsewhere.
  [[maybe_unused]] const Result<void> in_process = make_model_calls_in_process();
  const Result<void> served = start_server(*program, *port, options, console.out);
  console.out.flush();
  report_lost_trace_lines(*trace, console);
  report_recordings(*calls, console);
  if (served) return 0;
  console.err << "\n  error: " << served.error().message << "\n\n";
  return 1;
}

}  // namespace pellix
