// The trace file a command's runs append to: `--trace FILE`, else PELLIX_TRACE.
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "observe/trace_file.h"

namespace pellix {
namespace {

constexpr std::string_view kTraceOption = "--trace";
constexpr const char* kTraceVariable = "PELLIX_TRACE";
constexpr std::string_view kNeedsFile = "--trace needs the path of a file to append the trace to";

}  // namespace

Result<std::shared_ptr<TraceFile>> shared_trace(const std::vector<std::string>& args) {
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

std::vector<std::string> without_trace(std::vector<std::string> args) {
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] != kTraceOption) continue;
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(std::min(i + 2, args.size())));
    break;
  }
  return args;
}

void report_lost_trace_lines(const std::shared_ptr<TraceFile>& trace, Console& console) {
  if (!trace) return;
  if (const std::string problem = trace->problem(); !problem.empty()) {
    console.err << "  warning: " << problem << '\n';
  }
}

}  // namespace pellix
