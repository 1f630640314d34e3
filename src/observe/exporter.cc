// Spans go out through the curl program, as model calls do: it speaks HTTPS to hosted tracing
// services as well as plain HTTP to a local collector, and headers that carry keys travel in its
// private configuration, never on its command line. One curl per batch keeps a thousand served
// requests from meaning a thousand processes.
#include "observe/exporter.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <variant>

#include "ai/curl.h"
#include "base/process.h"
#include "base/unicode.h"

namespace pellix {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPrivateConfig = "/dev/fd/3";
constexpr std::string_view kReportStart = "OpenTelemetry: ";
constexpr std::string_view kQueueFull = "the queue of ";
constexpr std::string_view kQueueFullEnd = " spans was full";
constexpr std::string_view kNoAnswer = "no answer from ";
constexpr std::string_view kAnswered = " answered HTTP ";
constexpr std::string_view kCannotStart = "cannot start ";
constexpr std::string_view kUnsentAtEnd = "still unsent when the command ended";

std::string plural_spans(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " span" : " spans");
}

std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The URL as messages show it: without a user name and password written into it.
std::string shown_url(std::string_view url) {
  const std::size_t host = url.find("://");
  if (host == std::string_view::npos) return std::string(url);
  const std::size_t path = std::min(url.find('/', host + 3), url.size());
  const std::size_t at = url.substr(0, path).rfind('@');
  if (at == std::string_view::npos || at < host) return std::string(url);
  return std::string(url.substr(0, host + 3)) + std::string(url.substr(at + 1));
}

// Posts one body; yields "" when the receiver took it, else why not. `waited` says how long
// a receiver that did not answer was given.
std::string post(const ExportSettings& settings, std::string body, std::chrono::milliseconds limit,
                 std::string_view waited) {
  ProviderRequest request{
      settings.url, {{"Content-Type", "application/json"}, {"Expect", ""}}, std::move(body)};
  request.headers.insert(request.headers.end(), settings.headers.begin(), settings.headers.end());
  // --max-time ends a curl left behind by an exit that did not wait for it.
  // In tenths of a second, rounded up: curl reads 0 as no limit at all.
  const std::int64_t tenths = std::max<std::int64_t>(1, (limit.count() + 99) / 100);
  const std::string seconds = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
  os::ProcessRequest process;
  process.arguments = {
      settings.curl,   "-q",         "-sS",  "--config",  std::string(kPrivateConfig),
      "--data-binary", "@-",         "-o",   "/dev/null", "-w",
      "%{http_code}",  "--max-time", seconds};
  process.private_file = curl_config(request);
  process.input = std::move(request.body);
  process.time_limit = limit;
  Result<os::ProcessOutcome> outcome = os::run_process(process);
  if (!outcome) return std::string(kCannotStart) + settings.curl + ": " + outcome.error().message;
  if (outcome->end == os::ProcessEnd::TimedOut ||
      (outcome->end == os::ProcessEnd::Exited && outcome->status == 28)) {
    return std::string(kNoAnswer) + shown_url(settings.url) + " within " + std::string(waited);
  }
  if (outcome->end != os::ProcessEnd::Exited || outcome->status != 0) {
    const std::string said = replace_invalid_utf8(trimmed(outcome->err));
    return said.empty() ? "curl exit status " + std::to_string(outcome->status) : said;
  }
  const std::string status(trimmed(outcome->out));
  if (status.size() == 3 && status[0] == '2') return "";
  return shown_url(settings.url) + std::string(kAnswered) + status;
}

}  // namespace

struct SpanExporter::State {
  ExportSettings settings;
  OtlpOptions options;
  std::mutex mutex;
  std::condition_variable wake;  // spans to send, or the end
  std::condition_variable idle;  // the thread has stopped
  std::vector<FinishedSpan> queue;
  std::size_t in_flight = 0;
  bool stopping = false;
  bool stopped = false;
  bool finished = false;
  Clock::time_point flush_deadline = Clock::time_point::max();
  std::uint64_t dropped = 0;
  std::string last_reason;
  bool queue_was_full = false;  // the last reason is the full queue
  std::thread thread;

  void drop(std::uint64_t count, std::string reason) {
    dropped += count;
    last_reason = std::move(reason);
    queue_was_full = false;
  }
};

namespace {

// Export yields the processor to the work it reports on: the thread and the curl processes it
// starts (which inherit it) run at a lower priority, so on a busy machine spans are dropped
// and counted rather than requests slowed.
void lower_priority() {
  constexpr int kNicer = 19;
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kNicer);
}

// Posts `taken` in batches, the lock held only between them; a batch's spans count as in
// flight until its answer. Stops early when a finish gave up on them (and counted them).
void send_taken(SpanExporter::State& state, std::unique_lock<std::mutex>& lock,
                const std::vector<FinishedSpan>& taken) {
  const ExportSettings& settings = state.settings;
  for (std::size_t from = 0; from < taken.size(); from += settings.batch_limit) {
    const std::size_t count = std::min(taken.size() - from, settings.batch_limit);
    const OtlpOptions options = state.options;
    auto limit = settings.timeout;
    std::string waited = duration_text(limit);
    if (state.stopping) {
      waited = duration_text(settings.flush_limit) + " of the end";
      limit = std::min(
          limit, std::chrono::ceil<std::chrono::milliseconds>(state.flush_deadline - Clock::now()));
    }
    lock.unlock();
    std::string problem =
        limit.count() > 0
            ? post(settings, otlp_json(std::span(taken).subspan(from, count), options), limit,
                   waited)
            : std::string(kUnsentAtEnd);
    lock.lock();
    if (state.in_flight == 0) return;
    state.in_flight -= count;
    if (!problem.empty()) state.drop(count, std::move(problem));
  }
}

// Waits for a full batch, the delay or the end; takes everything queued at once (so that
// adding never waits long for the lock) and sends it; again until the end with nothing left.
void send_until_stopped(const std::shared_ptr<SpanExporter::State>& state) {
  lower_priority();
  const ExportSettings& settings = state->settings;
  std::unique_lock lock(state->mutex);
  Clock::time_point due = Clock::now() + settings.delay;
  std::vector<FinishedSpan> taken;
  for (;;) {
    state->wake.wait_until(
        lock, due, [&] { return state->stopping || state->queue.size() >= settings.batch_limit; });
    if (state->queue.empty()) {
      if (state->stopping) break;
      due = Clock::now() + settings.delay;
      continue;
    }
    if (!state->stopping && state->queue.size() < settings.batch_limit && Clock::now() < due) {
      continue;
    }
    taken.swap(state->queue);
    state->in_flight = taken.size();
    send_taken(*state, lock, taken);
    state->in_flight = 0;
    lock.unlock();
    taken.clear();  // its capacity is the queue's after the next swap
    lock.lock();
    due = Clock::now() + settings.delay;
  }
  state->stopped = true;
  state->idle.notify_all();
}

}  // namespace

// As OpenTelemetry's trace id ratio sampler decides: by the id's last 16 hex digits, so that
// every span of a trace is kept or left out alike.
bool is_sampled(std::string_view trace_id, double ratio) {
  if (ratio >= 1.0) return true;
  if (ratio <= 0.0) return false;
  std::uint64_t low = 0;
  for (const char c : trace_id.substr(trace_id.size() > 16 ? trace_id.size() - 16 : 0)) {
    const int digit = c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0';
    low = (low << 4) | static_cast<std::uint64_t>(digit & 0xF);
  }
  // The bound is 2^64 times the ratio, compared as integers: a double cannot hold every id.
  constexpr double kTwoToThe64 = 18446744073709551616.0;
  const double bound = ratio * kTwoToThe64;
  if (bound >= kTwoToThe64) return true;
  return low < static_cast<std::uint64_t>(bound);
}

std::shared_ptr<SpanExporter> SpanExporter::start(ExportSettings settings,
                                                  std::vector<std::string> secrets) {
  auto state = std::make_shared<State>();
  state->options.service_name = settings.service_name;
  state->options.with_content = settings.with_content;
  state->options.secrets = std::move(secrets);
  state->settings = std::move(settings);
  state->thread = std::thread([state] { send_until_stopped(state); });
  return std::shared_ptr<SpanExporter>(new SpanExporter(std::move(state)));
}

SpanExporter::SpanExporter(std::shared_ptr<State> state) : state_(std::move(state)) {}

SpanExporter::~SpanExporter() { finish(); }

void SpanExporter::name_service(const std::string& name) {
  const std::lock_guard lock(state_->mutex);
  if (state_->settings.service_name.empty()) state_->options.service_name = name;
}

void SpanExporter::add(FinishedSpan span) {
  const std::string& trace_id =
      std::visit([](const auto& event) -> const std::string& { return event.run_id; }, span);
  if (!is_sampled(trace_id, state_->settings.sample_ratio)) return;
  const std::lock_guard lock(state_->mutex);
  if (state_->stopping) return;
  if (state_->queue.size() + state_->in_flight >= state_->settings.queue_limit) {
    // Counted without a new reason text each time: a full queue drops many in a row.
    ++state_->dropped;
    if (!state_->queue_was_full) {
      state_->queue_was_full = true;
      state_->last_reason = std::string(kQueueFull) + std::to_string(state_->settings.queue_limit) +
                            std::string(kQueueFullEnd);
    }
    return;
  }
  state_->queue_was_full = false;
  state_->queue.push_back(std::move(span));
  if (state_->queue.size() == state_->settings.batch_limit) state_->wake.notify_one();
}

std::string SpanExporter::finish() {
  std::unique_lock lock(state_->mutex);
  if (state_->finished) return "";
  state_->finished = true;
  state_->stopping = true;
  state_->flush_deadline = Clock::now() + state_->settings.flush_limit;
  state_->wake.notify_one();
  const bool drained =
      state_->idle.wait_until(lock, state_->flush_deadline, [&] { return state_->stopped; });
  if (!drained) {
    // The thread is waiting on a receiver that does not answer: what it holds and what is
    // still queued are lost, and it is left to end with curl's own time limit.
    std::string reason = state_->in_flight == 0
                             ? std::string(kUnsentAtEnd)
                             : std::string(kNoAnswer) + shown_url(state_->settings.url) +
                                   " within " + duration_text(state_->settings.flush_limit) +
                                   " of the end";
    state_->drop(state_->queue.size() + state_->in_flight, std::move(reason));
    state_->queue.clear();
    state_->in_flight = 0;
  }
  const std::uint64_t dropped = state_->dropped;
  const std::string reason = state_->last_reason;
  lock.unlock();
  if (drained) {
    state_->thread.join();
  } else {
    state_->thread.detach();
  }
  if (dropped == 0) return "";
  return std::string(kReportStart) + plural_spans(dropped) + " dropped (" + reason + ")";
}

}  // namespace pellix
