// The OTLP/HTTP JSON form of finished runs and model calls: one request body of the traces
// endpoint, as OpenTelemetry collectors and tracing services read it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "observe/trace_file.h"

namespace pellix {

// A finished span waiting to be sent: a run of a flow, job or function, or a model call.
using FinishedSpan = std::variant<RunEvent, ModelCallEvent>;

struct OtlpOptions {
  std::string service_name;  // the resource's service.name
  // Whether model calls carry their system instruction, prompt and answer, which may hold
  // personal data and so are left out unless asked for.
  bool with_content = false;
  std::vector<std::string> secrets;  // removed from every text, as in the trace file
};

// Yields the body of one export request: a resource (the service) with one scope ("pellix")
// holding `spans` in order. A run becomes an INTERNAL span named "{kind} {name}"; a model call
// a CLIENT span named "chat {model}" with the GenAI attributes (operation, provider, model,
// tokens, error type, server address) and pellix.cost_usd. Ids are hex, kinds and status codes
// integers, times decimal strings of Unix nanoseconds and integer attributes decimal strings,
// as OTLP's JSON mapping says; text that is not UTF-8 is sent with replacement characters.
std::string otlp_json(std::span<const FinishedSpan> spans, const OtlpOptions& options);

// `otlp_json` span by span, for an exporter that encodes a batch as it sends it: `start` begins a
// body over the last one, each `add` appends a span, and `finish` ends the body and yields it
// (valid until the next `start`). The memory is kept from one body to the next, as a busy
// server's batches are hundreds of kilobytes.
class OtlpBody {
 public:
  void start(std::string_view service_name);
  void add(const RunEvent& run, const OtlpOptions& options);
  void add(const ModelCallEvent& call, const OtlpOptions& options);
  std::string_view finish();

 private:
  std::string text_;  // written up to `used_`; the rest is room to write over
  std::size_t used_ = 0;
  std::size_t spans_ = 0;  // in the body begun last
};

}  // namespace pellix
