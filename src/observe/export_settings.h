// Where and how spans are exported, read from OpenTelemetry's standard environment variables.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/provider.h"
#include "base/result.h"

namespace pellix {

struct ExportSettings {
  std::string url;  // the traces endpoint, "{endpoint}/v1/traces"
  std::vector<std::pair<std::string, std::string>> headers;  // (name, value), sent in order
  std::string service_name;   // OTEL_SERVICE_NAME; empty to take the program's
  bool with_content = false;  // prompts and answers go out too
  // Larger than OpenTelemetry SDKs' defaults (2,048 and 512): a busy server makes tens of
  // thousands of spans a second, and each batch is a request of its own.
  std::size_t queue_limit = 16384;              // spans waiting at most; more are dropped
  std::size_t batch_limit = 4096;               // spans per request at most
  std::chrono::milliseconds delay{1000};        // longest wait before a partial batch goes out
  std::chrono::milliseconds timeout{10000};     // one request's time limit
  std::chrono::milliseconds flush_limit{2000};  // longest wait at exit
  // The share of traces sent, kept or left out whole by their id (1: every one, 0: none).
  double sample_ratio = 1.0;
};

// Yields the settings when OTEL_EXPORTER_OTLP_TRACES_ENDPOINT (the traces URL as it stands) or
// OTEL_EXPORTER_OTLP_ENDPOINT (a base to which "/v1/traces" is added) is set and
// OTEL_SDK_DISABLED is not "true"; nothing when neither is set. Reads
// OTEL_EXPORTER_OTLP_HEADERS (and _TRACES_HEADERS, which adds to it) as "name=value" pairs
// separated by commas with percent-encoded values, OTEL_SERVICE_NAME,
// OTEL_EXPORTER_OTLP_TIMEOUT (milliseconds), the batch span processor's OTEL_BSP_SCHEDULE_DELAY
// (milliseconds), OTEL_BSP_MAX_QUEUE_SIZE and OTEL_BSP_MAX_EXPORT_BATCH_SIZE, OTEL_TRACES_SAMPLER
// (always_on, always_off, traceidratio and their parentbased_ forms, which are the same here as
// every trace starts in this process) with OTEL_TRACES_SAMPLER_ARG (the ratio), and
// OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT. Fails with a message naming the variable
// and what it needs on an endpoint that is not an http:// or https:// URL, a header without a
// name, a bad percent escape, a time or size that is not a whole number above 0, a sampler it does
// not know or a ratio outside 0 to 1, or the grpc protocol (http/protobuf is served with JSON,
// which OTLP/HTTP receivers take at the same URL).
Result<std::optional<ExportSettings>> export_settings(const EnvironmentLookup& environment);

}  // namespace pellix
