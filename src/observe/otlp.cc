// Attributes follow the OpenTelemetry GenAI conventions where one exists, and live under
// "pellix." where none does.
#include "observe/otlp.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/unicode.h"

namespace pellix {
namespace {

constexpr std::string_view kScopeName = "pellix";
constexpr std::string_view kOperation = "chat";
constexpr std::string_view kRefusedErrorType = "pellix.refused";
// The conventions' value for an error that has no better low-cardinality name.
constexpr std::string_view kOtherErrorType = "_OTHER";

// OTLP's numbers for span kinds and status codes.
enum class SpanKind { Internal = 1, Client = 3 };
enum class StatusCode { Unset = 0, Error = 2 };
// The span's trace flags: sampled, and whether its parent was remote is known (it never is).
constexpr int kSpanFlags = 0x101;

// The conventions' names for the providers this tool speaks to; an OpenAI-compatible server
// is reached through OpenAI's API, and is told apart by server.address.
struct ProviderName {
  std::string_view ours;
  std::string_view conventions;
};
constexpr ProviderName kProviderNames[] = {
    {kProviderAnthropic, "anthropic"},     {kProviderOpenAi, "openai"},
    {kProviderGoogle, "gcp.gemini"},       {kProviderOllama, "ollama"},
    {kProviderOpenAiCompatible, "openai"},
};

std::string_view provider_name(std::string_view provider) {
  for (const ProviderName& name : kProviderNames) {
    if (name.ours == provider) return name.conventions;
  }
  return provider;
}

std::string_view handling_name(CallHandling handling) {
  switch (handling) {
    case CallHandling::Sent:
      return "sent";
    case CallHandling::Pretended:
      return "pretended";
    case CallHandling::Refused:
      return "refused";
    case CallHandling::Replayed:
      return "replayed";
  }
  return "sent";
}

// Whether `text` can stand in a JSON string as it is: ASCII without control characters,
// quotes or backslashes. Eight bytes are tested at once, as every text of every span is.
bool is_plain_json(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  // Whether some byte of `word` is below `bound` (at most 0x80), as a nonzero value.
  const auto some_below = [](std::uint64_t word, std::uint64_t bound) {
    return (word - kOnes * bound) & ~word & kHighs;
  };
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, 8);
    if ((word & kHighs) != 0 || some_below(word, 0x20) != 0 ||
        some_below(word ^ (kOnes * '"'), 1) != 0 || some_below(word ^ (kOnes * '\\'), 1) != 0) {
      return false;
    }
  }
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
  });
}

// The body is written straight into one string: a served flow request makes two spans, and a
// busy server tens of thousands a second, which a JSON object tree per span cannot keep up with.
// The string is grown ahead and written through a pointer, since most of a span is short fixed
// pieces, for which `append` would check and grow the string each time. Its bytes past what is
// written are room: an exporter keeps one string from batch to batch, so that its growth is
// filled (with zeros, as `resize` must) once, not for every body.
class Writer {
 public:
  // Writes into `out` from `used` on, moving `used` along.
  Writer(std::string& out, std::size_t& used) : out_(out), used_(used) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void raw(std::string_view text) {
    if (!text.empty()) std::memcpy(room(text.size()), text.data(), text.size());
  }

  // A JSON string: quotes, backslashes and control characters escaped, and text that is not
  // UTF-8 (a provider's broken answer) sent with replacement characters rather than refused.
  void string(std::string_view text) {
    // Ids, names and most attribute values are plain ASCII, copied whole.
    if (is_plain_json(text)) {
      char* at = room(text.size() + 2);
      *at = '"';
      if (!text.empty()) std::memcpy(at + 1, text.data(), text.size());
      at[text.size() + 1] = '"';
    } else if (find_invalid_utf8(text)) {
      string_of_valid(replace_invalid_utf8(text));
    } else {
      string_of_valid(text);
    }
  }

  void number(std::int64_t value) {
    constexpr std::size_t kMostDigits = 20;  // a sign and 19 digits
    char* at = room(kMostDigits);
    const auto [end, error] = std::to_chars(at, at + kMostDigits, value);
    used_ -= static_cast<std::size_t>(at + kMostDigits - end);
  }

  // Shortest text that reads back as the same double; JSON has no infinity or NaN.
  void number(double value) {
    if (!std::isfinite(value)) value = 0.0;
    char digits[32];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    raw(std::string_view(digits, error == std::errc() ? end : digits));
  }

 private:
  // `size` bytes to write at the end of what is written, the string grown when they do not fit:
  // by half again, as its capacity grows, so that a batch's body is filled a few times at most.
  char* room(std::size_t size) {
    if (out_.size() - used_ < size) [[unlikely]] {
      grow(size);
    }
    char* at = out_.data() + used_;
    used_ += size;
    return at;
  }

  // Kept out of line, so that `room` is small enough to be written into every piece's place.
  [[gnu::noinline]] void grow(std::size_t size) {
    constexpr std::size_t kLeastStep = 1024;
    out_.resize(used_ + size + std::max(kLeastStep, used_ / 2));
  }

  void put(char c) { *room(1) = c; }

  void string_of_valid(std::string_view text) {
    put('"');
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        put('\\');
        put(c);
      } else if (byte < 0x20) {
        escape_control(byte);
      } else {
        put(c);
      }
    }
    put('"');
  }

  void escape_control(unsigned char byte) {
    switch (byte) {
      case '\n':
        raw("\\n");
        return;
      case '\r':
        raw("\\r");
        return;
      case '\t':
        raw("\\t");
        return;
      case '\b':
        raw("\\b");
        return;
      case '\f':
        raw("\\f");
        return;
    }
    constexpr char kHex[] = "0123456789abcdef";
    raw("\\u00");
    put(kHex[byte >> 4]);
    put(kHex[byte & 0xF]);
  }

  std::string& out_;
  std::size_t& used_;  // bytes of `out_` written; the rest is room
};

// The text that `write` writes into a writer.
template <typename Write>
std::string written(Write write) {
  std::string text;
  std::size_t used = 0;
  {
    Writer writer(text, used);
    write(writer);
  }
  text.resize(used);
  return text;
}

std::int64_t unix_nanos(TraceClock::time_point when) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
}

// The attributes of one span, written in order: {"key":...,"value":{"stringValue":...}}.
class Attributes {
 public:
  explicit Attributes(Writer& out) : out_(out) {}

  void text(std::string_view key, std::string_view value) {
    open(key, "stringValue");
    out_.string(value);
    close();
  }
  // 64-bit integers are strings in OTLP's JSON, so that readers without 64-bit numbers keep them.
  void integer(std::string_view key, std::int64_t value) {
    open(key, "intValue");
    out_.raw("\"");
    out_.number(value);
    out_.raw("\"");
    close();
  }
  void decimal(std::string_view key, double value) {
    open(key, "doubleValue");
    out_.number(value);
    close();
  }

 private:
  // Keys are this file's own names, plain ASCII, written as they are.
  void open(std::string_view key, std::string_view kind) {
    if (count_++ > 0) out_.raw(",");
    out_.raw("{\"key\":\"");
    out_.raw(key);
    out_.raw("\",\"value\":{\"");
    out_.raw(kind);
    out_.raw("\":");
  }
  void close() { out_.raw("}}"); }

  Writer& out_;
  int count_ = 0;
};

// The host and port of a URL ("https://user@api.example.com:8443/v1"), the port from the
// scheme when none is written.
struct ServerAddress {
  std::string host;
  std::optional<std::int64_t> port;
};

ServerAddress server_of(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::string_view scheme =
      scheme_end == std::string_view::npos ? "" : url.substr(0, scheme_end);
  std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    rest.remove_prefix(at + 1);
  }
  ServerAddress address;
  const std::size_t colon = rest.rfind(':');
  const bool has_port =
      colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos;
  address.host = std::string(has_port ? rest.substr(0, colon) : rest);
  if (has_port) {
    std::int64_t port = 0;
    for (const char c : rest.substr(colon + 1)) {
      if (c < '0' || c > '9' || port > 65535) return address;
      port = port * 10 + (c - '0');
    }
    address.port = port;
  } else if (scheme == "https") {
    address.port = 443;
  } else if (scheme == "http") {
    address.port = 80;
  }
  return address;
}

// The conventions' message form, [{"role":...,"parts":[{"type":"text","content":...}]}], as
// JSON text, since attributes hold no structures; instructions are the parts alone.
std::string parts_json(std::string_view content) {
  return written([&](Writer& json) {
    json.raw("[{\"type\":\"text\",\"content\":");
    json.string(content);
    json.raw("}]");
  });
}

std::string messages_json(std::string_view role, std::string_view content) {
  return written([&](Writer& json) {
    json.raw("[{\"role\":");
    json.string(role);
    json.raw(",\"parts\":");
    json.raw(parts_json(content));
    json.raw("}]");
  });
}

// Everything of a span up to its attributes, which the caller writes next.
void open_span(Writer& out, const HexId& trace_id, const HexId& span_id, const HexId& parent_id,
               std::string_view name, SpanKind kind, TraceClock::time_point start,
               TraceClock::time_point end) {
  out.raw("{\"traceId\":");
  out.string(trace_id);
  out.raw(",\"spanId\":");
  out.string(span_id);
  if (!parent_id.empty()) {
    out.raw(",\"parentSpanId\":");
    out.string(parent_id);
  }
  out.raw(",\"name\":");
  out.string(name);
  out.raw(",\"kind\":");
  out.number(static_cast<std::int64_t>(kind));
  out.raw(",\"startTimeUnixNano\":\"");
  out.number(unix_nanos(start));
  out.raw("\",\"endTimeUnixNano\":\"");
  out.number(unix_nanos(end));
  out.raw("\",\"attributes\":[");
}

// Everything after the attributes: no events or links, and the status.
void close_span(Writer& out, const std::optional<std::string>& error_message) {
  out.raw("],\"droppedAttributesCount\":0,\"events\":[],\"droppedEventsCount\":0,\"status\":{");
  if (error_message) {
    out.raw("\"code\":");
    out.number(static_cast<std::int64_t>(StatusCode::Error));
    out.raw(",\"message\":");
    out.string(*error_message);
  } else {
    out.raw("\"code\":");
    out.number(static_cast<std::int64_t>(StatusCode::Unset));
  }
  out.raw("},\"links\":[],\"droppedLinksCount\":0,\"flags\":");
  out.number(static_cast<std::int64_t>(kSpanFlags));
  out.raw("}");
}

void write_run(Writer& out, const RunEvent& run, const OtlpOptions& options) {
  open_span(out, run.run_id, run.span_id, run.parent_id,
            redacted(std::string(run.kind) + " " + run.name, options.secrets), SpanKind::Internal,
            run.start, run.end);
  close_span(out, run.error ? std::optional<std::string>(redacted(*run.error, options.secrets))
                            : std::nullopt);
}

std::string error_type(const ModelCallEvent& call) {
  if (call.handling == CallHandling::Refused) return std::string(kRefusedErrorType);
  if (call.outcome.http_status >= 400) return std::to_string(call.outcome.http_status);
  return std::string(kOtherErrorType);
}

// The options' secrets, then the call's own key, out of `text`.
std::string without_secrets(std::string text, const ModelCallEvent& call,
                            const OtlpOptions& options) {
  return redacted(redacted(std::move(text), options.secrets),
                  std::span<const std::string>(&call.api_key, 1));
}

void write_content(Attributes& attributes, const ModelCallEvent& call, const OtlpOptions& options) {
  if (!call.system_instruction.empty()) {
    attributes.text("gen_ai.system_instructions",
                    parts_json(without_secrets(call.system_instruction, call, options)));
  }
  attributes.text("gen_ai.input.messages",
                  messages_json("user", without_secrets(call.prompt, call, options)));
  if (!call.error) {
    attributes.text("gen_ai.output.messages",
                    messages_json("assistant", without_secrets(call.answer, call, options)));
  }
}

void write_call(Writer& out, const ModelCallEvent& call, const OtlpOptions& options) {
  open_span(out, call.run_id, call.span_id, call.parent_id,
            std::string(kOperation) + " " + call.model, SpanKind::Client, call.start,
            call.start + call.latency);
  Attributes attributes(out);
  attributes.text("gen_ai.operation.name", kOperation);
  if (!call.provider.empty()) {
    attributes.text("gen_ai.provider.name", provider_name(call.provider));
  }
  attributes.text("gen_ai.request.model", call.model);
  if (!call.agent.empty()) attributes.text("gen_ai.agent.name", call.agent);
  if (call.input_tokens) {
    attributes.integer("gen_ai.usage.input_tokens", static_cast<std::int64_t>(*call.input_tokens));
  }
  if (call.output_tokens) {
    attributes.integer("gen_ai.usage.output_tokens",
                       static_cast<std::int64_t>(*call.output_tokens));
  }
  if (call.handling == CallHandling::Sent && !call.base_url.empty()) {
    const ServerAddress server = server_of(call.base_url);
    attributes.text("server.address", server.host);
    if (server.port) attributes.integer("server.port", *server.port);
  }
  if (call.outcome.http_status != 0) {
    attributes.integer("http.response.status_code", call.outcome.http_status);
  }
  if (call.error) attributes.text("error.type", error_type(call));
  attributes.decimal("pellix.cost_usd", call.cost_usd);
  attributes.text("pellix.form", call.form);
  attributes.text("pellix.handling", handling_name(call.handling));
  if (call.outcome.attempts != 0) attributes.integer("pellix.attempts", call.outcome.attempts);
  if (options.with_content) write_content(attributes, call, options);
  close_span(out, call.error
                      ? std::optional<std::string>(without_secrets(*call.error, call, options))
                      : std::nullopt);
}

}  // namespace

void OtlpBody::start(std::string_view service_name) {
  used_ = 0;
  spans_ = 0;
  Writer out(text_, used_);
  out.raw("{\"resourceSpans\":[{\"resource\":{\"attributes\":[");
  Attributes(out).text("service.name", service_name);
  out.raw("],\"droppedAttributesCount\":0},\"scopeSpans\":[{\"scope\":{\"name\":");
  out.string(kScopeName);
  out.raw("},\"spans\":[");
}

void OtlpBody::add(const RunEvent& run, const OtlpOptions& options) {
  Writer out(text_, used_);
  if (spans_++ > 0) out.raw(",");
  write_run(out, run, options);
}

void OtlpBody::add(const ModelCallEvent& call, const OtlpOptions& options) {
  Writer out(text_, used_);
  if (spans_++ > 0) out.raw(",");
  write_call(out, call, options);
}

std::string_view OtlpBody::finish() {
  Writer(text_, used_).raw("]}]}]}");
  return std::string_view(text_.data(), used_);
}

std::string otlp_json(std::span<const FinishedSpan> spans, const OtlpOptions& options) {
  OtlpBody body;
  body.start(options.service_name);
  for (const FinishedSpan& span : spans) {
    std::visit([&](const auto& event) { body.add(event, options); }, span);
  }
  return std::string(body.finish());
}

}  // namespace pellix
