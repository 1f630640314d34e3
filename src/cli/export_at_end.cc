// The end of a command's OpenTelemetry export: the service's name, the last batch, the count
// of what was lost.
#include <filesystem>
#include <string_view>

#include "cli/cli.h"
#include "observe/exporter.h"

namespace pellix {
namespace {

constexpr std::string_view kWarning = "  warning: ";

// The app's declared name, else the program file's name without its extension.
std::string service_name(const Program& program, const std::string& path) {
  for (const Declaration& declaration : program.declarations) {
    if (const auto* app = std::get_if<AppDecl>(&declaration.node); app && !app->name.empty()) {
      return app->name;
    }
  }
  return std::filesystem::path(path).stem().string();
}

}  // namespace

ExportUntilEnd::ExportUntilEnd(const TraceTargets& trace, const Program& program,
                               const std::string& path, Console& console)
    : exporter_(trace.exporter), console_(console) {
  if (exporter_) exporter_->name_service(service_name(program, path));
}

ExportUntilEnd::~ExportUntilEnd() {
  if (!exporter_) return;
  if (const std::string dropped = exporter_->finish(); !dropped.empty()) {
    console_.err << kWarning << dropped << '\n';
  }
}

}  // namespace pellix
