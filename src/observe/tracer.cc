// Span ids and the stack of open runs.
#include "observe/tracer.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>
#include <type_traits>
#include <utility>

#include "observe/exporter.h"

namespace pellix {
namespace {

// Ids need to be unique, not secret: a generator per thread, seeded from the system's
// randomness, never hands two threads or two processes the same series.
HexId random_hex(std::size_t bytes) {
  thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  // Written two digits a byte, into place: a busy server makes tens of thousands of ids a second.
  static constexpr std::array<char, 512> kPairs = [] {
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (std::size_t byte = 0; byte < 256; ++byte) {
      pairs[2 * byte] = kDigits[byte >> 4];
      pairs[2 * byte + 1] = kDigits[byte & 0xF];
    }
    return pairs;
  }();
  std::array<char, HexId::kMostDigits> hex;
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    if (i % 8 == 0) bits = generator();
    std::memcpy(&hex[2 * i], &kPairs[2 * (bits & 0xFF)], 2);
    bits >>= 8;
  }
  return HexId(std::string_view(hex.data(), bytes * 2));
}

}  // namespace

HexId new_run_id() { return random_hex(16); }
HexId new_span_id() { return random_hex(8); }

Tracer::Tracer(TraceTargets targets) : targets_(std::move(targets)) {}

Tracer::~Tracer() { hand_over(); }

void Tracer::hand_over() {
  if (waiting_.size() > 0) targets_.exporter->add(waiting_);
}

template <typename Event>
void Tracer::finished(const Event& event) {
  if (targets_.file) targets_.file->write(event);
  if (!is_exported_) return;
  if constexpr (std::is_same_v<Event, ModelCallEvent>) {
    waiting_.add(event, targets_.exporter->sends_content());
  } else {
    waiting_.add(event);
  }
  if (open_.empty() || waiting_.size() >= targets_.exporter->batch_limit()) hand_over();
}

bool Tracer::has_room() {
  if (targets_.file || targets_.exporter->has_room()) return true;
  targets_.exporter->count_dropped();
  return false;
}

bool Tracer::wants_content() const {
  return targets_.file || (targets_.exporter && targets_.exporter->sends_content());
}

bool Tracer::takes_calls() {
  // What finished before the call goes out while it waits on the provider.
  hand_over();
  if (!open_.empty() && !is_kept_) return false;
  return has_room();
}

bool Tracer::exports(const HexId& run_id) const {
  return targets_.exporter && targets_.exporter->samples(run_id);
}

void Tracer::begin(std::string_view kind, std::string_view name) {
  if (open_.empty()) {
    run_id_ = new_run_id();
    is_exported_ = exports(run_id_);
    is_kept_ = targets_.file != nullptr || is_exported_;
  }
  // A run of a trace that goes nowhere needs no id, only its place on the stack.
  if (!is_kept_) {
    open_.push_back(OpenSpan{HexId(), kind, std::string(), {}});
    return;
  }
  open_.push_back(OpenSpan{new_span_id(), kind, std::string(name), TraceClock::now()});
}

void Tracer::end(const std::string* error) {
  if (open_.empty()) return;
  OpenSpan span = std::move(open_.back());
  open_.pop_back();
  if (!is_kept_ || !has_room()) return;
  RunEvent event{run_id_,
                 std::move(span.id),
                 open_.empty() ? HexId() : open_.back().id,
                 span.kind,
                 std::move(span.name),
                 span.start,
                 TraceClock::now(),
                 error != nullptr ? std::optional<std::string>(*error) : std::nullopt};
  finished(event);
}

void Tracer::model_call(ModelCallEvent&& event) {
  // A call outside any run (an expression typed at the prompt) is a run of its own.
  const bool is_alone = open_.empty();
  if (!is_alone && !is_kept_) return;
  event.run_id = is_alone ? new_run_id() : run_id_;
  if (is_alone) is_exported_ = exports(event.run_id);
  event.span_id = new_span_id();
  event.parent_id = is_alone ? HexId() : open_.back().id;
  if (!is_alone) event.flow = open_.front().name;
  if (event.start == TraceClock::time_point{}) event.start = TraceClock::now();
  finished(event);
}

}  // namespace pellix
