// Span ids and the stack of open runs.
#include "observe/tracer.h"

#include <array>
#include <random>
#include <utility>

#include "observe/exporter.h"

namespace pellix {
namespace {

// Ids need to be unique, not secret: a generator per thread, seeded from the system's
// randomness, never hands two threads or two processes the same series.
std::string random_hex(std::size_t bytes) {
  thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  constexpr std::array<char, 16> kDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                            '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  // Written into place, not appended a digit at a time: a busy server makes tens of thousands
  // of ids a second.
  std::string hex(bytes * 2, '0');
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (i % 16 == 0) bits = generator();
    hex[i] = kDigits[bits & 0xF];
    bits >>= 4;
  }
  return hex;
}

}  // namespace

std::string new_run_id() { return random_hex(16); }
std::string new_span_id() { return random_hex(8); }

Tracer::Tracer(TraceTargets targets) : targets_(std::move(targets)) {}

template <typename Event>
void Tracer::finished(Event event) {
  if (targets_.file) targets_.file->write(event);
  if (targets_.exporter) targets_.exporter->add(event);
}

bool Tracer::keeps(const std::string& run_id) const {
  return targets_.file != nullptr || (targets_.exporter && targets_.exporter->samples(run_id));
}

void Tracer::begin(std::string_view kind, std::string_view name) {
  if (open_.empty()) {
    run_id_ = new_run_id();
    is_kept_ = keeps(run_id_);
  }
  // A run of a trace that goes nowhere needs no id, only its place on the stack.
  if (!is_kept_) {
    open_.push_back(OpenSpan{std::string(), kind, std::string(), {}});
    return;
  }
  open_.push_back(OpenSpan{new_span_id(), kind, std::string(name), TraceClock::now()});
}

void Tracer::end(const std::string* error) {
  if (open_.empty()) return;
  OpenSpan span = std::move(open_.back());
  open_.pop_back();
  if (!is_kept_) return;
  RunEvent event{run_id_,
                 std::move(span.id),
                 open_.empty() ? std::string() : open_.back().id,
                 span.kind,
                 std::move(span.name),
                 span.start,
                 TraceClock::now(),
                 error != nullptr ? std::optional<std::string>(*error) : std::nullopt};
  finished(std::move(event));
}

void Tracer::model_call(ModelCallEvent event) {
  // A call outside any run (an expression typed at the prompt) is a run of its own.
  const bool is_alone = open_.empty();
  if (!is_alone && !is_kept_) return;
  event.run_id = is_alone ? new_run_id() : run_id_;
  event.span_id = new_span_id();
  event.parent_id = is_alone ? std::string() : open_.back().id;
  if (!is_alone) event.flow = open_.front().name;
  if (event.start == TraceClock::time_point{}) event.start = TraceClock::now();
  finished(std::move(event));
}

}  // namespace pellix
