// Where the finished spans of a command's runs go: the trace file, the OpenTelemetry exporter,
// both, or neither. Copied into every runtime; the two it points to are shared and thread-safe.
#pragma once

#include <memory>
#include <utility>

namespace pellix {

class TraceFile;
class SpanExporter;

struct TraceTargets {
  TraceTargets() = default;
  // Not explicit: tracing to a file alone is said by passing the file.
  TraceTargets(std::shared_ptr<TraceFile> file_only) : file(std::move(file_only)) {}  // NOLINT
  TraceTargets(std::shared_ptr<TraceFile> to_file, std::shared_ptr<SpanExporter> to_exporter)
      : file(std::move(to_file)), exporter(std::move(to_exporter)) {}

  std::shared_ptr<TraceFile> file;         // null unless tracing to a file
  std::shared_ptr<SpanExporter> exporter;  // null unless exporting to OpenTelemetry

  explicit operator bool() const { return file != nullptr || exporter != nullptr; }
};

}  // namespace pellix
