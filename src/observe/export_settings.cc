// The variables keep the names and forms every OpenTelemetry SDK reads, so one setup serves
// this tool and the services around it.
#include "observe/export_settings.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "base/unicode.h"

namespace pellix {
namespace {

// Each name below is looked up through the EnvironmentLookup. Where a TRACES variant exists, the
// traces endpoint wins outright, both protocol variables are checked, and both header variables
// are added together.
constexpr std::string_view kEndpoint = "OTEL_EXPORTER_OTLP_ENDPOINT";
constexpr std::string_view kTracesEndpoint = "OTEL_EXPORTER_OTLP_TRACES_ENDPOINT";
constexpr std::string_view kHeaders = "OTEL_EXPORTER_OTLP_HEADERS";
constexpr std::string_view kTracesHeaders = "OTEL_EXPORTER_OTLP_TRACES_HEADERS";
constexpr std::string_view kProtocol = "OTEL_EXPORTER_OTLP_PROTOCOL";
constexpr std::string_view kTracesProtocol = "OTEL_EXPORTER_OTLP_TRACES_PROTOCOL";
constexpr std::string_view kTimeout = "OTEL_EXPORTER_OTLP_TIMEOUT";
constexpr std::string_view kServiceName = "OTEL_SERVICE_NAME";
constexpr std::string_view kDisabled = "OTEL_SDK_DISABLED";
constexpr std::string_view kCaptureContent = "OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT";
constexpr std::string_view kSampler = "OTEL_TRACES_SAMPLER";
constexpr std::string_view kSamplerArgument = "OTEL_TRACES_SAMPLER_ARG";
constexpr std::string_view kScheduleDelay = "OTEL_BSP_SCHEDULE_DELAY";
constexpr std::string_view kQueueSize = "OTEL_BSP_MAX_QUEUE_SIZE";
constexpr std::string_view kBatchSize = "OTEL_BSP_MAX_EXPORT_BATCH_SIZE";
constexpr std::string_view kParentBased = "parentbased_";
constexpr std::string_view kUnknownSampler =
    " must be always_on, always_off or traceidratio (each may start with parentbased_), not \"";
constexpr std::string_view kNeedsRatio = " must be a number from 0 to 1, not \"";
constexpr std::string_view kTracesPath = "/v1/traces";
// A receiver of OTLP over HTTP takes JSON at the same URL as protobuf, so both settings are
// served with JSON; gRPC listens elsewhere and speaks otherwise.
constexpr std::string_view kGrpcProtocol = "grpc";

constexpr std::string_view kNeedsUrl = " must be an http:// or https:// URL, not \"";
// Header values are often keys, so a message names the entry by its place, never its text.
constexpr std::string_view kNeedsPairs =
    " must be name=value pairs separated by commas (values percent-encoded); entry ";
constexpr std::string_view kNoName = " has no name before =";
constexpr std::string_view kBadEscape = " has a % that is not followed by two hex digits";
constexpr std::string_view kLineBreak = " has a line break in its value";
constexpr std::string_view kNeedsMilliseconds = " must be a whole number of milliseconds, not \"";
constexpr std::string_view kNeedsSpans = " must be a whole number of spans, not \"";
constexpr std::string_view kNoGrpc =
    " is grpc, which this tool does not send: set it to http/json and the endpoint to the "
    "receiver's OTLP/HTTP port (4318 by default)";

// An unset variable and one set to the empty text both give the empty string, so every reader
// below treats them alike.
std::string set_value(const EnvironmentLookup& environment, std::string_view name) {
  std::optional<std::string> value = environment(name);
  return value ? std::move(*value) : std::string();
}

// Strips spaces and tabs only, not other whitespace. A text made only of them gives an empty view,
// because find_first_not_of yields npos.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Matches the trimmed text without regard to case: OR-ing 0x20 turns an ASCII capital into its
// lower-case letter, so "TRUE" and " True " count, while "1" or "yes" do not.
bool is_true(std::string_view value) {
  value = trimmed(value);
  if (value.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if ((value[i] | 0x20) != "true"[i]) return false;
  }
  return true;
}

// Every needs text used here ends with an opening quote, so the message reads as variable,
// requirement, then the value passed through replace_invalid_utf8 and closed by a quote.
Error quoted_error(std::string_view variable, std::string_view needs, std::string_view value) {
  return Error{std::string(variable) + std::string(needs) + replace_invalid_utf8(value) + "\""};
}

bool is_http_url(std::string_view url) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (url.substr(0, scheme.size()) == scheme && url.size() > scheme.size()) return true;
  }
  return false;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XY escapes with hex letters in either case, e.g. "Basic%20abc" becomes "Basic abc". It
// yields nothing when a % is cut off by the end of the text or is followed by something that is
// not a hex digit.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: for "a%4" at i = 1, i + 2 = 3 is not below the size 3,
    // so decoding fails.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit(text[i + 1]);
    const int low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// "Authorization=Basic%20abc,x-team=ai": empty entries (a trailing comma) are skipped. A value
// keeps no line break, which would end the header early.
Result<void> read_headers(std::string_view variable, std::string_view text,
                          std::vector<std::pair<std::string, std::string>>& headers) {
  std::size_t from = 0;
  // Looping while from <= size makes the text after the last comma, even an empty one, count as an
  // entry. entry_number also counts the skipped empty entries, so an error names the entry's place
  // as written.
  for (std::size_t entry_number = 1; from <= text.size(); ++entry_number) {
    // A missing comma is taken as the end of the text, so the final entry needs no comma.
    const std::size_t comma = std::min(text.find(',', from), text.size());
    const std::string_view entry = trimmed(text.substr(from, comma - from));
    from = comma + 1;
    if (entry.empty()) continue;
    const auto entry_error = [&](std::string_view problem) {
      return fail(std::string(variable) + std::string(kNeedsPairs) + std::to_string(entry_number) +
                  std::string(problem));
    };
    const std::size_t equals = entry.find('=');
    const std::string_view name =
        equals == std::string_view::npos ? "" : trimmed(entry.substr(0, equals));
    // A missing = leaves the name empty, which is refused before the value is read, so
    // entry.substr(equals + 1) is reached only when an = was found. Names with a space, colon or
    // line break are refused too.
    if (name.empty() || name.find_first_of(" :\r\n") != std::string_view::npos) {
      return entry_error(kNoName);
    }
    std::optional<std::string> value = percent_decoded(trimmed(entry.substr(equals + 1)));
    if (!value) return entry_error(kBadEscape);
    // Checked after decoding, since an escaped %0A or %0D becomes a line break only once decoded.
    if (value->find_first_of("\r\n") != std::string::npos) return entry_error(kLineBreak);
    // Entries are appended, not merged, so a name repeated within or across the two header
    // variables yields several headers.
    headers.emplace_back(std::string(name), std::move(*value));
  }
  return {};
}

// A whole number above 0, or nothing when the variable is not set.
Result<std::optional<std::uint32_t>> whole_number(const EnvironmentLookup& environment,
                                                  std::string_view variable,
                                                  std::string_view needs) {
  const std::string text(trimmed(set_value(environment, variable)));
  if (text.empty()) return std::optional<std::uint32_t>();
  std::uint32_t number = 0;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, number);
  // from_chars reads base-10 digits only, and the whole trimmed text must be consumed, so "250ms",
  // "-5", "0" and numbers beyond the uint32_t range all fail with the value quoted.
  if (error != std::errc() || end != last || number == 0) {
    return unexpected(quoted_error(variable, needs, text));
  }
  return std::optional<std::uint32_t>(number);
}

// The batch span processor's variables: how long a partial batch waits, how many spans wait
// at most, and how many go in one request (never more than may wait).
Result<void> read_batching(const EnvironmentLookup& environment, ExportSettings& settings) {
  // Each variable overrides its setting only when set; otherwise the value already in settings
  // stands.
  PX_TRY(const std::optional<std::uint32_t> timeout,
         whole_number(environment, kTimeout, kNeedsMilliseconds));
  if (timeout) settings.timeout = std::chrono::milliseconds(*timeout);
  PX_TRY(const std::optional<std::uint32_t> delay,
         whole_number(environment, kScheduleDelay, kNeedsMilliseconds));
  if (delay) settings.delay = std::chrono::milliseconds(*delay);
  PX_TRY(const std::optional<std::uint32_t> queue,
         whole_number(environment, kQueueSize, kNeedsSpans));
  if (queue) settings.queue_limit = *queue;
  PX_TRY(const std::optional<std::uint32_t> batch,
         whole_number(environment, kBatchSize, kNeedsSpans));
  if (batch) settings.batch_limit = *batch;
  // Applied after both limits are read, whichever of them was set: with a queue of 100 and a batch
  // of 512, the batch becomes 100.
  settings.batch_limit = std::min(settings.batch_limit, settings.queue_limit);
  return {};
}

Result<void> check_protocol(const EnvironmentLookup& environment) {
  for (const std::string_view variable : {kTracesProtocol, kProtocol}) {
    // The comparison is exact after trimming, so only lower-case "grpc" is refused. The traces
    // variable is checked first and is the one named when both say grpc.
    if (trimmed(set_value(environment, variable)) == kGrpcProtocol) {
      return fail(std::string(variable) + std::string(kNoGrpc));
    }
  }
  return {};
}

// The share of traces to send. A trace never has a parent outside this process, so a
// parent-based sampler decides as its root sampler does.
Result<double> sample_ratio(const EnvironmentLookup& environment) {
  const std::string sampler_value(trimmed(set_value(environment, kSampler)));
  std::string_view sampler = sampler_value;
  // "parentbased_" alone leaves an empty sampler and so means always_on, like an unset variable.
  if (sampler.substr(0, kParentBased.size()) == kParentBased)
    sampler.remove_prefix(kParentBased.size());
  if (sampler.empty() || sampler == "always_on") return 1.0;
  if (sampler == "always_off") return 0.0;
  if (sampler != "traceidratio")
    return unexpected(quoted_error(kSampler, kUnknownSampler, sampler_value));
  const std::string argument(trimmed(set_value(environment, kSamplerArgument)));
  // traceidratio without an argument samples every trace.
  if (argument.empty()) return 1.0;
  double ratio = -1.0;
  const char* last = argument.data() + argument.size();
  const auto [end, error] = std::from_chars(argument.data(), last, ratio);
  // The negated range test also refuses nan, which fails every comparison, and inf, which
  // from_chars accepts but which lies above 1.
  if (error != std::errc() || end != last || !(ratio >= 0.0 && ratio <= 1.0)) {
    return unexpected(quoted_error(kSamplerArgument, kNeedsRatio, argument));
  }
  return ratio;
}

}  // namespace

// Yields no settings, not an error, when neither endpoint is set or the SDK is disabled. Otherwise
// the variables are validated in turn, and the first malformed one becomes the error.
Result<std::optional<ExportSettings>> export_settings(const EnvironmentLookup& environment) {
  const std::string traces_endpoint(trimmed(set_value(environment, kTracesEndpoint)));
  const std::string endpoint(trimmed(set_value(environment, kEndpoint)));
  if (traces_endpoint.empty() && endpoint.empty()) return std::optional<ExportSettings>();
  // Read only once an endpoint is known to be set, and before any validation, so a disabled setup
  // is never rejected for a malformed endpoint or header.
  if (is_true(set_value(environment, kDisabled))) return std::optional<ExportSettings>();

  ExportSettings settings;
  if (!traces_endpoint.empty()) {
    if (!is_http_url(traces_endpoint))
      return unexpected(quoted_error(kTracesEndpoint, kNeedsUrl, traces_endpoint));
    // The traces endpoint is used exactly as given, with no path added.
    settings.url = traces_endpoint;
  } else {
    if (!is_http_url(endpoint)) return unexpected(quoted_error(kEndpoint, kNeedsUrl, endpoint));
    std::string_view base = endpoint;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    settings.url = std::string(base) + std::string(kTracesPath);
  }
  PX_CHECK(check_protocol(environment));
  // The general headers come first and the traces headers after them, each in the order their
  // entries are written.
  PX_CHECK(read_headers(kHeaders, set_value(environment, kHeaders), settings.headers));
  PX_CHECK(read_headers(kTracesHeaders, set_value(environment, kTracesHeaders), settings.headers));
  PX_CHECK(read_batching(environment, settings));
  PX_TRY(settings.sample_ratio, sample_ratio(environment));
  // Empty when the variable is unset or blank.
  settings.service_name = trimmed(set_value(environment, kServiceName));
  settings.with_content = is_true(set_value(environment, kCaptureContent));
  return std::optional<ExportSettings>(std::move(settings));
}

}  // namespace pellix
