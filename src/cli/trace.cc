// The `trace` command: the summary of a trace file that `--trace` or PELLIX_TRACE wrote.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>

#include "cli/cli.h"
#include "observe/summary.h"

namespace pellix {
namespace {

constexpr std::string_view kCouldNotRead = "Could not read ";
constexpr std::string_view kSkipped = " lines are not trace events and were skipped";
constexpr std::string_view kSkippedOne = " line is not a trace event and was skipped";

}  // namespace

int trace_command(const std::string& path, Console& console) {
  // Read line by line: a trace grows without bound, unlike a program.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    console.err << kCouldNotRead << path << ": " << std::strerror(errno) << '\n';
    return 1;
  }
  TraceSummary summary;
  for (std::string line; std::getline(file, line);) summary.add_line(line);
  if (file.bad()) {
    console.err << kCouldNotRead << path << ": " << std::strerror(errno) << '\n';
    return 1;
  }
  console.out << summary.render(path);
  if (const std::uint64_t skipped = summary.skipped_lines(); skipped > 0) {
    console.err << "  warning: " << skipped << (skipped == 1 ? kSkippedOne : kSkipped) << '\n';
  }
  return 0;
}

}  // namespace pellix
