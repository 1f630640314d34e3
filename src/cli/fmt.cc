// The `fmt` command: rewrites files in the canonical layout, or with --check only names the
// files that are not in it. "-" formats standard input to standard output, for editors.
#include <istream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>

#include "base/os.h"
#include "cli/cli.h"
#include "tools/format.h"

namespace pellix {
namespace {

constexpr std::string_view kUsage = "Usage: pellix fmt <file.plx>... [--check]";
constexpr std::string_view kCheckOption = "--check";
constexpr std::string_view kStandardInput = "-";
constexpr std::string_view kErrorAt = "\n  error at ";
constexpr std::string_view kFormatted = "  formatted ";
constexpr std::string_view kWouldFormat = "  would reformat ";
constexpr std::string_view kCouldNotWrite = "Could not write ";
constexpr std::string_view kStandardInputName = "<stdin>";

enum class Mode { Write, Check };

void report_error(Console& console, std::string_view path, std::string_view error) {
  console.err << kErrorAt << path << ":\n  " << error << "\n\n";
}

int format_standard_input(Console& console) {
  const std::string source{std::istreambuf_iterator<char>(console.in),
                           std::istreambuf_iterator<char>()};
  auto formatted = format_source(source);
  if (!formatted) {
    report_error(console, kStandardInputName, formatted.error().message);
    return 1;
  }
  console.out << *formatted;
  return 0;
}

// Yields whether the file is fine: formatted already, formatted now, or (checking) not.
bool format_file(const std::string& path, Mode mode, Console& console, bool& would_change) {
  auto source = read_source(path);
  if (!source) {
    console.err << source.error().message << '\n';
    return false;
  }
  auto formatted = format_source(*source);
  if (!formatted) {
    report_error(console, path, formatted.error().message);
    return false;
  }
  if (*formatted == *source) return true;
  if (mode == Mode::Check) {
    console.out << kWouldFormat << path << '\n';
    would_change = true;
    return true;
  }
  if (auto written = os::replace_file(path, *formatted); !written) {
    console.err << kCouldNotWrite << path << ": " << written.error().message << '\n';
    return false;
  }
  console.out << kFormatted << path << '\n';
  return true;
}

}  // namespace

int fmt_command(const std::vector<std::string>& args, Console& console) {
  Mode mode = Mode::Write;
  std::vector<std::string> paths;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == kCheckOption) {
      mode = Mode::Check;
    } else {
      paths.push_back(args[i]);
    }
  }
  if (paths.empty()) {
    console.err << kUsage << '\n';
    return 1;
  }
  if (paths.size() == 1 && paths.front() == kStandardInput) return format_standard_input(console);
  bool all_fine = true;
  bool would_change = false;
  for (const std::string& path : paths) {
    all_fine = format_file(path, mode, console, would_change) && all_fine;
  }
  return all_fine && !would_change ? 0 : 1;
}

}  // namespace pellix
