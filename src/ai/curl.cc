// curl runs with -sS, so on failure its standard error names what went wrong and the host; a
// curl that says nothing still has its exit status explained.
#include "ai/curl.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "ai/libcurl_post.h"
#include "base/process.h"
#include "base/unicode.h"

namespace pellix {
namespace {

constexpr std::string_view kCannotStart = "Failed to call API: ";
constexpr std::string_view kCallFailed = "API call failed: ";
constexpr std::string_view kInvalidResponse = "Invalid response: ";
constexpr std::string_view kTimeLimitVariable = "PELLIX_AI_TIMEOUT";
// Where curl finds the private configuration that holds the URL and the headers.
constexpr std::string_view kPrivateConfig = "/dev/fd/3";
// Appended by curl after the body: the HTTP status and the two retry headers, a line each.
constexpr std::string_view kWriteOut =
    "\\n%{http_code}\\n%header{retry-after}\\n%header{retry-after-ms}";
constexpr std::size_t kWriteOutLines = 3;
// A server may ask for a pause; longer than this and the wait is cut short.
constexpr std::chrono::milliseconds kLongestRetryAfter{60'000};

struct ExitMeaning {
  int status;
  std::string_view meaning;
};

constexpr std::array<ExitMeaning, 8> kExitMeanings = {{
    {3, "malformed URL"},
    {6, "could not resolve host"},
    {7, "could not connect"},
    {28, "timed out"},
    {35, "TLS handshake failed"},
    {52, "empty reply from server"},
    {56, "connection broken while receiving"},
    {60, "server certificate not trusted"},
}};

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string exit_failure(int status, std::string_view err) {
  if (!trimmed(err).empty()) return curl_failure(err);
  std::string message = std::string(kCallFailed) + "curl exit status " + std::to_string(status);
  for (const ExitMeaning& known : kExitMeanings) {
    if (known.status == status) message += " (" + std::string(known.meaning) + ")";
  }
  return message;
}

std::string time_limit_error(std::string_view value) {
  return std::string(kTimeLimitVariable) + " must be a whole number of seconds, 1 or more, not \"" +
         replace_invalid_utf8(value) + "\"";
}

// A value inside double quotes in curl's configuration text, where a backslash escapes the
// character after it and t, n, r and v stand for their control characters.
std::string quoted(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

std::optional<std::uint64_t> whole_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// Splits what curl wrote into the body and the lines `kWriteOut` added after it.
Result<HttpAnswer> read_answer(std::string out) {
  std::array<std::string, kWriteOutLines> tail;
  for (std::size_t line = kWriteOutLines; line-- > 0;) {
    const std::size_t newline = out.rfind('\n');
    if (newline == std::string::npos) return fail(std::string(kInvalidResponse) + "no HTTP status");
    tail[line] = out.substr(newline + 1);
    out.resize(newline);
  }
  const std::optional<std::uint64_t> status = whole_number(tail[0]);
  if (!status || *status > 999) return fail(std::string(kInvalidResponse) + "no HTTP status");
  return checked_answer(
      HttpAnswer{static_cast<int>(*status), std::move(out), retry_after(tail[1], tail[2])});
}

}  // namespace

std::string curl_failure(std::string_view err) {
  return std::string(kCallFailed) + replace_invalid_utf8(trimmed(err));
}

std::string no_answer_within(std::chrono::seconds time_limit) {
  return std::string(kCallFailed) + "no answer within " + std::to_string(time_limit.count()) + " s";
}

Result<HttpAnswer> checked_answer(HttpAnswer answer) {
  // curl reports 000 when no HTTP answer came at all.
  if (answer.status < 100 || answer.status > 999) {
    return fail(std::string(kInvalidResponse) + "no HTTP status");
  }
  if (const std::optional<std::size_t> bad = find_invalid_utf8(answer.body)) {
    return fail(std::string(kInvalidResponse) + "the answer is not UTF-8 text (byte " +
                std::to_string(*bad) + ")");
  }
  return answer;
}

std::vector<std::string> curl_arguments(const std::string& program) {
  return {program,           "-q", "-sS", "--config", std::string(kPrivateConfig), "--data-binary",
          "@-",              "-w", std::string(kWriteOut)};
}

std::string curl_config(const ProviderRequest& request) {
  std::string config = "url = " + quoted(request.url) + "\n";
  for (const auto& [name, value] : request.headers) {
    config += "header = " + quoted(name + ": " + value) + "\n";
  }
  return config;
}

std::optional<std::chrono::milliseconds> retry_after(std::string_view seconds,
                                                     std::string_view milliseconds) {
  if (const std::optional<std::uint64_t> ms = whole_number(trimmed(milliseconds))) {
    return std::chrono::milliseconds(std::min<std::uint64_t>(*ms, kLongestRetryAfter.count()));
  }
  if (const std::optional<std::uint64_t> s = whole_number(trimmed(seconds))) {
    return std::chrono::milliseconds(
        std::min<std::uint64_t>(*s, kLongestRetryAfter.count() / 1000) * 1000);
  }
  return std::nullopt;
}

Result<HttpAnswer> post_with_curl(const ProviderRequest& request, const CurlSettings& settings) {
  if (settings.in_process) return post_in_process(request, settings.time_limit, settings.stop);
  os::ProcessRequest process;
  process.arguments = curl_arguments(settings.program);
  process.private_file = curl_config(request);
  process.input = request.body;
  process.time_limit = settings.time_limit;

  Result<os::ProcessOutcome> outcome = os::run_process(process);
  if (!outcome) {
    return fail(std::string(kCannotStart) + settings.program + ": " + outcome.error().message);
  }
  switch (outcome->end) {
    case os::ProcessEnd::TimedOut:
      return fail(no_answer_within(settings.time_limit));
    case os::ProcessEnd::Signalled:
      return fail(std::string(kCallFailed) + "curl was ended by signal " +
                  std::to_string(outcome->status));
    case os::ProcessEnd::Exited:
      break;
  }
  if (outcome->status != 0) return fail(exit_failure(outcome->status, outcome->err));
  return read_answer(std::move(outcome->out));
}

Result<std::chrono::seconds> model_call_time_limit(const EnvironmentLookup& environment) {
  const std::optional<std::string> value = environment(kTimeLimitVariable);
  if (!value || value->empty()) return kDefaultModelCallTimeLimit;
  std::uint32_t seconds = 0;
  const char* last = value->data() + value->size();
  const auto [end, error] = std::from_chars(value->data(), last, seconds);
  if (error != std::errc() || end != last || seconds == 0) return fail(time_limit_error(*value));
  return std::chrono::seconds(seconds);
}

}  // namespace pellix
