// Spans go out from one thread of the exporter's own, in batches over one kept connection, so
// that a thousand served requests mean a few posts, not a thousand. That thread also encodes
// them, from the records the flows' threads queued.
#include "observe/exporter.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <variant>

#include "observe/span_poster.h"
#include "observe/span_record.h"

namespace pellix {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kReportStart = "OpenTelemetry: ";
constexpr std::string_view kQueueFull = "the queue of ";
constexpr std::string_view kQueueFullEnd = " spans was full";
constexpr std::string_view kNoAnswer = "no answer from ";
constexpr std::string_view kUnsentAtEnd = "still unsent when the command ended";

std::string plural_spans(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " span" : " spans");
}

std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

}  // namespace

// The records of spans, up to a batch's limit.
struct QueuedBatch {
  std::string records;
  std::size_t count = 0;
};

struct SpanExporter::State {
  ExportSettings settings;
  OtlpOptions options;  // set before the thread starts, but for the service name
  std::mutex mutex;
  std::condition_variable wake;  // spans to send, or the end
  std::condition_variable idle;  // the thread has stopped
  std::vector<QueuedBatch> batches;  // oldest first; each holds at most the batch limit
  // The memory of batches sent, kept for the next ones: a batch grows to megabytes, which
  // fresh each time would cost more in page faults and copies than its spans' records.
  std::vector<std::string> spare;
  std::size_t queued = 0;             // spans in `batches`
  std::size_t in_flight = 0;
  bool stopping = false;
  bool stopped = false;
  bool finished = false;
  std::atomic<bool> abandon{false};  // a finish gave up on the post under way
  Clock::time_point flush_deadline = Clock::time_point::max();
  std::uint64_t dropped = 0;
  // Set while the queue is full, so that a span that would be dropped is neither built nor
  // encoded nor waits for the lock; those are counted here.
  std::atomic<bool> full{false};
  std::atomic<std::uint64_t> dropped_while_full{0};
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

// Export yields the processor to the work it reports on: its thread runs at a lower priority,
// so that on a busy machine spans are dropped and counted rather than requests slowed.
void lower_priority() {
  constexpr int kNicer = 19;
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kNicer);
}

// A receiver that closes while a batch is written makes the write fail on this thread rather
// than end the process.
void block_broken_pipe() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// The body that sends the spans of a batch, written over the last.
std::string_view encode_batch(const QueuedBatch& batch, std::string_view service_name,
                              const OtlpOptions& options, OtlpBody& body) {
  body.start(service_name);
  SpanRecordReader reader(batch.records);
  while (reader.next([&](const auto& event) { body.add(event, options); })) {
  }
  return body.finish();
}

// Encodes and posts the batches of `taken`, the lock held only between them; a batch's spans
// count as in flight until its answer. Stops early when a finish gave up on them (and counted
// them). The body's memory is kept from one batch to the next.
void send_taken(SpanExporter::State& state, std::unique_lock<std::mutex>& lock,
                const std::vector<QueuedBatch>& taken, SpanPoster& poster, OtlpBody& body) {
  const ExportSettings& settings = state.settings;
  for (const QueuedBatch& batch : taken) {
    const std::size_t count = batch.count;
    const std::string service_name = state.options.service_name;
    auto limit = settings.timeout;
    std::string waited = duration_text(limit);
    if (state.stopping) {
      waited = duration_text(settings.flush_limit) + " of the end";
      limit = std::min(
          limit, std::chrono::ceil<std::chrono::milliseconds>(state.flush_deadline - Clock::now()));
    }
    lock.unlock();
    std::string problem = std::string(kUnsentAtEnd);
    if (limit.count() > 0) {
      // The options but the service name are set before the thread starts and never change.
      problem = poster.post(encode_batch(batch, service_name, state.options, body), limit, waited);
    }
    lock.lock();
    if (state.in_flight == 0) return;
    state.in_flight -= count;
    state.full.store(false, std::memory_order_relaxed);
    if (!problem.empty()) state.drop(count, std::move(problem));
  }
}

// Waits for a full batch, the delay or the end; takes everything queued at once (so that
// adding never waits long for the lock) and sends it; again until the end with nothing left.
void send_until_stopped(const std::shared_ptr<SpanExporter::State>& state) {
  // Named, so that `top -H` and debuggers tell its processor time from the flows'.
  ::pthread_setname_np(::pthread_self(), "span export");
  lower_priority();
  block_broken_pipe();
  const ExportSettings& settings = state->settings;
  SpanPoster poster(settings, state->abandon);
  std::unique_lock lock(state->mutex);
  Clock::time_point due = Clock::now() + settings.delay;
  std::vector<QueuedBatch> taken;
  OtlpBody body;
  for (;;) {
    state->wake.wait_until(
        lock, due, [&] { return state->stopping || state->queued >= settings.batch_limit; });
    if (state->queued == 0) {
      if (state->stopping) break;
      due = Clock::now() + settings.delay;
      continue;
    }
    if (!state->stopping && state->queued < settings.batch_limit && Clock::now() < due) {
      continue;
    }
    taken.swap(state->batches);
    state->in_flight = state->queued;
    state->queued = 0;
    send_taken(*state, lock, taken, poster, body);
    state->in_flight = 0;
    state->full.store(false, std::memory_order_relaxed);
    // As many as the queue can fill are kept; more would only hold memory.
    const std::size_t kept = settings.queue_limit / settings.batch_limit + 1;
    for (QueuedBatch& batch : taken) {
      if (state->spare.size() >= kept) break;
      batch.records.clear();
      state->spare.push_back(std::move(batch.records));
    }
    lock.unlock();
    taken.clear();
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

bool SpanExporter::sends_content() const { return state_->options.with_content; }

bool SpanExporter::samples(std::string_view trace_id) const {
  return is_sampled(trace_id, state_->settings.sample_ratio);
}

// A served request's spans take a few hundred bytes: room for them at once, in a size the
// allocator keeps ready per thread, rather than the string's doublings from 15.
constexpr std::size_t kBundleRoom = 1000;

void SpanBundle::add(const RunEvent& run) {
  if (records_.capacity() < kBundleRoom) records_.reserve(kBundleRoom);
  append_span_record(records_, run);
  ++count_;
}

void SpanBundle::add(const ModelCallEvent& call, bool with_content) {
  if (records_.capacity() < kBundleRoom) records_.reserve(kBundleRoom);
  append_span_record(records_, call, with_content);
  ++count_;
}

std::size_t SpanExporter::batch_limit() const { return state_->settings.batch_limit; }

bool SpanExporter::has_room() const { return !state_->full.load(std::memory_order_relaxed); }

void SpanExporter::count_dropped() {
  state_->dropped_while_full.fetch_add(1, std::memory_order_relaxed);
}

void SpanExporter::add(SpanBundle& bundle) {
  const std::size_t count = bundle.count_;
  if (count == 0) return;
  struct Emptied {
    SpanBundle& bundle;
    ~Emptied() {
      bundle.records_.clear();
      bundle.count_ = 0;
    }
  } emptied{bundle};
  if (!has_room()) {
    state_->dropped_while_full.fetch_add(count, std::memory_order_relaxed);
    return;
  }
  const std::lock_guard lock(state_->mutex);
  if (state_->stopping) return;
  if (state_->queued + state_->in_flight + count > state_->settings.queue_limit) {
    // Counted without a new reason text each time: a full queue drops many in a row.
    state_->dropped += count;
    state_->full.store(true, std::memory_order_relaxed);
    if (!state_->queue_was_full) {
      state_->queue_was_full = true;
      state_->last_reason = std::string(kQueueFull) + std::to_string(state_->settings.queue_limit) +
                            std::string(kQueueFullEnd);
    }
    return;
  }
  state_->queue_was_full = false;
  std::vector<QueuedBatch>& batches = state_->batches;
  if (batches.empty() || batches.back().count + count > state_->settings.batch_limit) {
    batches.emplace_back();
    if (!state_->spare.empty()) {
      batches.back().records = std::move(state_->spare.back());
      state_->spare.pop_back();
    }
  }
  QueuedBatch& batch = batches.back();
  batch.records += bundle.records_;
  batch.count += count;
  const std::size_t before = state_->queued;
  state_->queued += count;
  if (before < state_->settings.batch_limit && state_->queued >= state_->settings.batch_limit) {
    state_->wake.notify_one();
  }
}

std::string SpanExporter::finish() {
  std::unique_lock lock(state_->mutex);
  if (state_->finished) return "";
  state_->finished = true;
  state_->stopping = true;
  // Spans added from now on are not sent, nor counted as dropped.
  state_->full.store(false, std::memory_order_relaxed);
  state_->flush_deadline = Clock::now() + state_->settings.flush_limit;
  state_->wake.notify_one();
  const bool drained =
      state_->idle.wait_until(lock, state_->flush_deadline, [&] { return state_->stopped; });
  if (!drained) {
    // The thread is waiting on a receiver that does not answer: what it holds and what is
    // still queued are lost, and its post is ended (within about a second) so that no
    // transfer is under way while the process ends.
    std::string reason = state_->in_flight == 0
                             ? std::string(kUnsentAtEnd)
                             : std::string(kNoAnswer) + shown_url(state_->settings.url) +
                                   " within " + duration_text(state_->settings.flush_limit) +
                                   " of the end";
    state_->drop(state_->queued + state_->in_flight, std::move(reason));
    state_->batches.clear();
    state_->queued = 0;
    state_->in_flight = 0;
    state_->abandon = true;
  }
  const std::uint64_t dropped = state_->dropped + state_->dropped_while_full.load();
  const std::string reason = state_->last_reason;
  lock.unlock();
  state_->thread.join();
  if (dropped == 0) return "";
  return std::string(kReportStart) + plural_spans(dropped) + " dropped (" + reason + ")";
}

}  // namespace pellix
