// The spans of one runtime's runs: which run is open, under which outer run, so that each
// event written to the trace or exported names its run, itself and its parent. One tracer
// serves one thread; the file and the exporter it feeds may be shared.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "observe/exporter.h"
#include "observe/trace_file.h"
#include "observe/trace_targets.h"

namespace pellix {

// A fresh random id of 16 bytes (a run) or 8 bytes (a span) as lowercase hex, the sizes
// OpenTelemetry gives trace and span ids.
HexId new_run_id();
HexId new_span_id();

// Spans to export wait on the tracer's thread until their outermost run ends, a model call
// starts (which may take long), or a batch's worth have finished; then go to the exporter
// together.
class Tracer {
 public:
  explicit Tracer(TraceTargets targets);
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;
  // Hands over the spans still waiting.
  ~Tracer();

  // Opens a span for a run of a flow, job or function inside the one open now (a new run id
  // when none is open).
  void begin(std::string_view kind, std::string_view name);
  // Closes the innermost open span and writes (and exports) it; `error` is null when it
  // ended well.
  void end(const std::string* error);
  // Whether a model call made now would go anywhere: not inside a run whose trace the sampler
  // leaves out, nor while the exporter's queue is full (unless a trace file takes it), so that
  // its event need not be built. A call not taken for a full queue is counted as dropped.
  bool takes_calls();
  // Whether a model call's system instruction, prompt and answer go anywhere, so that they need
  // be copied into its event.
  bool wants_content() const;
  // Writes a model call made inside the innermost open span, filling in its ids, its flow and
  // its start (when the caller left it unset).
  void model_call(ModelCallEvent&& event);

 private:
  struct OpenSpan {
    HexId id;
    std::string_view kind;
    std::string name;
    TraceClock::time_point start;
  };
  // Writes the event to the file and hands it to the exporter, whichever are set.
  template <typename Event>
  void finished(const Event& event);
  // Whether the spans of the trace with this id are exported.
  bool exports(const HexId& run_id) const;
  // Hands the spans waiting to the exporter.
  void hand_over();
  // Whether an event finished now goes anywhere: false while the exporter, the only target,
  // has a full queue (the event is counted as dropped there).
  bool has_room();

  TraceTargets targets_;
  HexId run_id_;
  bool is_exported_ = false;  // the open run's trace is exported
  bool is_kept_ = true;       // the open run's trace goes somewhere
  SpanBundle waiting_;        // finished, not yet handed to the exporter
  std::vector<OpenSpan> open_;
};

}  // namespace pellix
