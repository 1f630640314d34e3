// Trace lines: each event as one JSON object on one line, written with one write() call on a
// file opened with O_APPEND. The kernel places each such write at the end of the file whole, so
// lines from threads and processes sharing the file never interleave.
#include "observe/trace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

namespace pellix {
namespace {

constexpr std::string_view kRedacted = "[redacted]";
constexpr std::string_view kCannotOpen = "cannot open the trace file ";
constexpr std::string_view kLinesLost = " lines of the trace could not be written to ";
// A key shorter than this would match ordinary text; no provider issues one.
constexpr std::size_t kShortestSecret = 6;
// The providers' keys, and the token a served program asks its callers for.
constexpr std::string_view kKeyVariables[] = {
    "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GOOGLE_API_KEY",
    "GEMINI_API_KEY",    "PELLIX_API_KEY", "PELLIX_SERVE_TOKEN",
};

using Json = nlohmann::ordered_json;

// "2026-12-13T11:40:05.123Z": UTC to the millisecond.
std::string utc_time(TraceClock::time_point when) {
  const auto since = when.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds);
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm parts{};
  ::gmtime_r(&whole, &parts);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(millis.count()));
  return std::string(text, length) + fraction;
}

double milliseconds(std::chrono::microseconds span) {
  return static_cast<double>(span.count()) / 1000.0;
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

// Text that is not valid UTF-8 (a provider's broken answer) is written with replacement
// characters rather than lost or refused.
std::string line_of(const Json& object) {
  return object.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
}

Json optional_count(const std::optional<std::uint64_t>& count) {
  return count ? Json(*count) : Json(nullptr);
}

}  // namespace

std::string redacted(std::string text, std::span<const std::string> secrets) {
  for (const std::string& secret : secrets) {
    if (secret.size() < kShortestSecret) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kRedacted.size())) {
      text.replace(at, secret.size(), kRedacted);
    }
  }
  return text;
}

// The ids that tie an event to its run and its parent; a root has no parent.
template <typename Event>
void write_ids(Json& object, const Event& event) {
  object["run"] = std::string(event.run_id.view());
  object["span"] = std::string(event.span_id.view());
  object["parent"] =
      event.parent_id.empty() ? Json(nullptr) : Json(std::string(event.parent_id.view()));
}

std::string trace_line(const RunEvent& event, const std::vector<std::string>& secrets) {
  Json object;
  object["event"] = event.kind;
  write_ids(object, event);
  object["name"] = redacted(event.name, secrets);
  object["start"] = utc_time(event.start);
  object["end"] = utc_time(event.end);
  object["duration_ms"] = milliseconds(
      std::chrono::duration_cast<std::chrono::microseconds>(event.end - event.start));
  object["status"] = event.error ? "error" : "ok";
  object["error"] = event.error ? Json(redacted(*event.error, secrets)) : Json(nullptr);
  return line_of(object);
}

std::string trace_line(const ModelCallEvent& event, const std::vector<std::string>& secrets) {
  std::vector<std::string> all = secrets;
  all.push_back(event.api_key);
  Json object;
  object["event"] = "model_call";
  write_ids(object, event);
  object["flow"] = redacted(event.flow, all);
  object["form"] = event.form;
  object["agent"] = event.agent.empty() ? Json(nullptr) : Json(event.agent);
  object["provider"] = event.provider;
  object["model"] = event.model;
  object["system"] = redacted(event.system_instruction, all);
  object["prompt"] = redacted(event.prompt, all);
  object["answer"] = redacted(event.answer, all);
  object["input_tokens"] = optional_count(event.input_tokens);
  object["output_tokens"] = optional_count(event.output_tokens);
  object["cost_usd"] = event.cost_usd;
  object["start"] = utc_time(event.start);
  object["latency_ms"] = milliseconds(event.latency);
  object["http_status"] = event.outcome.http_status == 0 ? Json(nullptr)
                                                         : Json(event.outcome.http_status);
  object["attempts"] = event.outcome.attempts;
  object["handling"] = handling_name(event.handling);
  object["pretended"] = event.handling == CallHandling::Pretended;
  object["replayed"] = event.handling == CallHandling::Replayed;
  object["refused"] = event.handling == CallHandling::Refused;
  object["status"] = event.error ? "error" : "ok";
  object["error"] = event.error ? Json(redacted(*event.error, all)) : Json(nullptr);
  return line_of(object);
}

std::vector<std::string> key_values(const EnvironmentLookup& environment) {
  std::vector<std::string> values;
  for (const std::string_view variable : kKeyVariables) {
    if (std::optional<std::string> value = environment(variable); value && !value->empty()) {
      values.push_back(std::move(*value));
    }
  }
  return values;
}

Result<std::shared_ptr<TraceFile>> TraceFile::open(const std::string& path,
                                                   std::vector<std::string> secrets) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return fail(std::string(kCannotOpen) + path + ": " + std::strerror(errno));
  }
  return std::shared_ptr<TraceFile>(new TraceFile(fd, path, std::move(secrets)));
}

TraceFile::TraceFile(int fd, std::string path, std::vector<std::string> secrets)
    : fd_(fd), path_(std::move(path)), secrets_(std::move(secrets)) {}

TraceFile::~TraceFile() { ::close(fd_); }

void TraceFile::write(const RunEvent& event) { append(trace_line(event, secrets_)); }

void TraceFile::write(const ModelCallEvent& event) { append(trace_line(event, secrets_)); }

// A write cut short (a full disk) leaves a partial line that readers skip; the rest is not
// retried, as a second write could land after another writer's line.
void TraceFile::append(const std::string& line) {
  ssize_t written = -1;
  do {
    written = ::write(fd_, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(line.size())) return;
  last_errno_.store(written < 0 ? errno : ENOSPC);
  lost_.fetch_add(1);
}

std::string TraceFile::problem() const {
  const std::uint64_t lost = lost_.load();
  if (lost == 0) return "";
  return std::to_string(lost) + std::string(kLinesLost) + path_ + ": " +
         std::strerror(last_errno_.load());
}

}  // namespace pellix
