// Where a command's runs send their spans: the trace file of `--trace FILE`, else of
// PELLIX_TRACE, and the OpenTelemetry exporter the OTEL_ variables ask for.
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "observe/exporter.h"
#include "observe/trace_file.h"

namespace pellix {
namespace {

constexpr std::string_view kTraceOption = "--trace";
constexpr const char* kTraceVariable = "PELLIX_TRACE";
constexpr std::string_view kNeedsFile = "--trace needs the path of a file to append the trace to";

Result<std::shared_ptr<TraceFile>> trace_file(const std::vector<std::string>& args) {
  std::string path;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] != kTraceOption) continue;
    if (i + 1 == args.size() || args[i + 1].empty()) return fail(std::string(kNeedsFile));
    path = args[i + 1];
    break;
  }
  if (path.empty()) {
    const char* variable = std::getenv(kTraceVariable);
    if (variable == nullptr || *variable == '\0') return std::shared_ptr<TraceFile>();
    path = variable;
  }
  return TraceFile::open(path, key_values(process_environment()));
}

}  // namespace

Result<TraceTargets> shared_trace(const std::vector<std::string>& args) {
  PX_TRY(std::shared_ptr<TraceFile> file, trace_file(args));
  PX_TRY(std::optional<ExportSettings> exported, export_settings(process_environment()));
  TraceTargets targets{std::move(file), nullptr};
  if (exported) {
    targets.exporter =
        SpanExporter::start(std::move(*exported), key_values(process_environment()));
  }
  return targets;
}

std::vector<std::string> without_trace(std::vector<std::string> args) {
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] != kTraceOption) continue;
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(std::min(i + 2, args.size())));
    break;
  }
  return args;
}

void report_lost_trace_lines(const TraceTargets& trace, Console& console) {
  if (!trace.file) return;
  if (const std::string problem = trace.file->problem(); !problem.empty()) {
    console.err << "  warning: " << problem << '\n';
  }
}

}  // namespace pellix
