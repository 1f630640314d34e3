// Sending finished spans to an OpenTelemetry receiver off the path of any flow: adding a span
// only puts it in a bounded queue, and one thread of the exporter's own posts them in batches.
// A slow or dead receiver costs spans (counted), never time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "observe/export_settings.h"
#include "observe/otlp.h"

namespace pellix {

// Whether a trace with this id (hex) is among the `ratio` of traces sent.
bool is_sampled(std::string_view trace_id, double ratio);

// Finished spans kept on the thread that ran them and handed to the exporter together, so that
// a served request's spans take the queue's lock once: their fields are copied here, into
// memory of the thread's own, and from here into the queue's in one piece.
class SpanBundle {
 public:
  void add(const RunEvent& run);
  // A model call's system instruction, prompt and answer are kept only `with_content`.
  void add(const ModelCallEvent& call, bool with_content);
  std::size_t size() const { return count_; }

 private:
  friend class SpanExporter;
  std::string records_;
  std::size_t count_ = 0;
};

class SpanExporter {
 public:
  // Starts the sending thread. `secrets` are removed from every text sent.
  static std::shared_ptr<SpanExporter> start(ExportSettings settings,
                                             std::vector<std::string> secrets);
  SpanExporter(const SpanExporter&) = delete;
  SpanExporter& operator=(const SpanExporter&) = delete;
  // Finishes as `finish` does, if it was not called.
  ~SpanExporter();

  // The service.name of the spans sent from now on, unless OTEL_SERVICE_NAME gave one.
  void name_service(const std::string& name);

  // Whether model calls' system instructions, prompts and answers are sent.
  bool sends_content() const;

  // Whether the sampler keeps the trace with this id (hex).
  bool samples(std::string_view trace_id) const;

  // Queues the spans of a bundle, from any thread, without waiting, and empties it; the caller
  // has left out the spans of traces the sampler leaves out. A queue without room for all of
  // them drops them all (counted). The fields are copied into the queue's own memory, so that
  // nothing it holds is freed by another thread; the sending thread encodes them, at the lowest
  // priority. A bundle holds at most `batch_limit` spans, as a batch does.
  void add(SpanBundle& bundle);
  std::size_t batch_limit() const;

  // Whether the queue has room now. A caller that builds its spans only when there is room
  // counts each one it did not build with `count_dropped`, as `add` counts what it drops.
  bool has_room() const;
  void count_dropped();

  // Sends what is queued, waiting at most the settings' flush limit, and stops the thread.
  // Yields "" when every span went out, else "OpenTelemetry: N spans dropped (why)" naming the
  // last reason. Later calls yield "".
  std::string finish();

  struct State;  // shared with the sending thread, which may outlive a finish that gave up

 private:
  explicit SpanExporter(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace pellix
