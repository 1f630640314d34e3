// Each span is built as a JSON object and the whole body dumped once. Attributes follow the
// OpenTelemetry GenAI conventions where one exists, and live under "pellix." where none does.
#include "observe/otlp.h"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace pellix {
namespace {

using Json = nlohmann::ordered_json;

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
    {kProviderAnthropic, "anthropic"},
    {kProviderOpenAi, "openai"},
    {kProviderGoogle, "gcp.gemini"},
    {kProviderOllama, "ollama"},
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
    case CallHandling::Sent: return "sent";
    case CallHandling::Pretended: return "pretended";
    case CallHandling::Refused: return "refused";
    case CallHandling::Replayed: return "replayed";
  }
  return "sent";
}

std::string unix_nanos(TraceClock::time_point when) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count());
}

Json attribute(std::string_view key, Json value) {
  return Json{{"key", key}, {"value", std::move(value)}};
}
Json text_value(std::string_view text) { return Json{{"stringValue", text}}; }
// 64-bit integers are strings in OTLP's JSON, so that readers without 64-bit numbers keep them.
Json int_value(std::int64_t number) { return Json{{"intValue", std::to_string(number)}}; }
Json double_value(double number) { return Json{{"doubleValue", number}}; }

// The host and port of a URL ("https://user@api.example.com:8443/v1"), the port from the
// scheme when none is written.
struct ServerAddress {
  std::string host;
  std::optional<std::int64_t> port;
};

ServerAddress server_of(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::string_view scheme = scheme_end == std::string_view::npos ? "" : url.substr(0, scheme_end);
  std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  ServerAddress address;
  const std::size_t colon = rest.rfind(':');
  const bool has_port = colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos;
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

// The conventions' message form: [{"role": ..., "parts": [{"type": "text", "content": ...}]}],
// written as a JSON text, as attributes cannot hold structures.
std::string messages(std::string_view role, const std::string& content) {
  Json part{{"type", "text"}, {"content", content}};
  Json message{{"role", role}, {"parts", Json::array({std::move(part)})}};
  return Json::array({std::move(message)}).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json span_frame(const std::string& trace_id, const std::string& span_id,
                const std::string& parent_id, std::string name, SpanKind kind,
                TraceClock::time_point start, TraceClock::time_point end) {
  Json span;
  span["traceId"] = trace_id;
  span["spanId"] = span_id;
  if (!parent_id.empty()) span["parentSpanId"] = parent_id;
  span["name"] = std::move(name);
  span["kind"] = static_cast<int>(kind);
  span["startTimeUnixNano"] = unix_nanos(start);
  span["endTimeUnixNano"] = unix_nanos(end);
  span["attributes"] = Json::array();
  span["droppedAttributesCount"] = 0;
  span["events"] = Json::array();
  span["droppedEventsCount"] = 0;
  span["status"] = Json{{"code", static_cast<int>(StatusCode::Unset)}};
  span["links"] = Json::array();
  span["droppedLinksCount"] = 0;
  span["flags"] = kSpanFlags;
  return span;
}

void mark_failed(Json& span, const std::string& message) {
  span["status"] = Json{{"code", static_cast<int>(StatusCode::Error)}, {"message", message}};
}

Json run_span(const RunEvent& run, const OtlpOptions& options) {
  Json span = span_frame(run.run_id, run.span_id, run.parent_id,
                         redacted(std::string(run.kind) + " " + run.name, options.secrets),
                         SpanKind::Internal, run.start, run.end);
  if (run.error) mark_failed(span, redacted(*run.error, options.secrets));
  return span;
}

void add_content(Json& attributes, const ModelCallEvent& call, const std::vector<std::string>& secrets) {
  if (!call.system_instruction.empty()) {
    Json part{{"type", "text"}, {"content", redacted(call.system_instruction, secrets)}};
    attributes.push_back(attribute(
        "gen_ai.system_instructions",
        text_value(Json::array({std::move(part)})
                       .dump(-1, ' ', false, Json::error_handler_t::replace))));
  }
  attributes.push_back(
      attribute("gen_ai.input.messages", text_value(messages("user", redacted(call.prompt, secrets)))));
  if (!call.error) {
    attributes.push_back(attribute("gen_ai.output.messages",
                                   text_value(messages("assistant", redacted(call.answer, secrets)))));
  }
}

std::string error_type(const ModelCallEvent& call) {
  if (call.handling == CallHandling::Refused) return std::string(kRefusedErrorType);
  if (call.outcome.http_status >= 400) return std::to_string(call.outcome.http_status);
  return std::string(kOtherErrorType);
}

Json call_span(const ModelCallEvent& call, const OtlpOptions& options) {
  std::vector<std::string> secrets = options.secrets;
  secrets.push_back(call.api_key);
  const auto end = call.start + call.latency;
  Json span = span_frame(call.run_id, call.span_id, call.parent_id,
                         std::string(kOperation) + " " + call.model, SpanKind::Client, call.start,
                         end);
  Json& attributes = span["attributes"];
  attributes.push_back(attribute("gen_ai.operation.name", text_value(kOperation)));
  if (!call.provider.empty()) {
    attributes.push_back(attribute("gen_ai.provider.name", text_value(provider_name(call.provider))));
  }
  attributes.push_back(attribute("gen_ai.request.model", text_value(call.model)));
  if (!call.agent.empty()) attributes.push_back(attribute("gen_ai.agent.name", text_value(call.agent)));
  if (call.input_tokens) {
    attributes.push_back(attribute("gen_ai.usage.input_tokens",
                                   int_value(static_cast<std::int64_t>(*call.input_tokens))));
  }
  if (call.output_tokens) {
    attributes.push_back(attribute("gen_ai.usage.output_tokens",
                                   int_value(static_cast<std::int64_t>(*call.output_tokens))));
  }
  if (call.handling == CallHandling::Sent && !call.base_url.empty()) {
    const ServerAddress server = server_of(call.base_url);
    attributes.push_back(attribute("server.address", text_value(server.host)));
    if (server.port) attributes.push_back(attribute("server.port", int_value(*server.port)));
  }
  if (call.outcome.http_status != 0) {
    attributes.push_back(attribute("http.response.status_code", int_value(call.outcome.http_status)));
  }
  if (call.error) attributes.push_back(attribute("error.type", text_value(error_type(call))));
  attributes.push_back(attribute("pellix.cost_usd", double_value(call.cost_usd)));
  attributes.push_back(attribute("pellix.form", text_value(call.form)));
  attributes.push_back(attribute("pellix.handling", text_value(handling_name(call.handling))));
  if (call.outcome.attempts != 0) {
    attributes.push_back(attribute("pellix.attempts", int_value(call.outcome.attempts)));
  }
  if (options.with_content) add_content(attributes, call, secrets);
  if (call.error) mark_failed(span, redacted(*call.error, secrets));
  return span;
}

}  // namespace

std::string otlp_json(const std::vector<FinishedSpan>& spans, const OtlpOptions& options) {
  Json list = Json::array();
  for (const FinishedSpan& span : spans) {
    if (const auto* run = std::get_if<RunEvent>(&span)) {
      list.push_back(run_span(*run, options));
    } else {
      list.push_back(call_span(std::get<ModelCallEvent>(span), options));
    }
  }
  Json resource;
  resource["attributes"] = Json::array({attribute("service.name", text_value(options.service_name))});
  resource["droppedAttributesCount"] = 0;
  Json scope_spans{{"scope", Json{{"name", kScopeName}}}, {"spans", std::move(list)}};
  Json resource_spans{{"resource", std::move(resource)},
                      {"scopeSpans", Json::array({std::move(scope_spans)})}};
  Json body{{"resourceSpans", Json::array({std::move(resource_spans)})}};
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace pellix
