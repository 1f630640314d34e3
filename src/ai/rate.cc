// The sliding window: the moments of the turns taken within the last period are kept; a turn
// is free when fewer than `count` are, and otherwise when the oldest leaves the window.
#include "ai/rate.h"

#include <algorithm>

namespace pellix {
namespace {

// A waiting caller looks at its stop flag at least this often.
constexpr std::chrono::milliseconds kStopCheck{100};

std::chrono::milliseconds whole_ms(std::chrono::steady_clock::duration duration) {
  return std::chrono::ceil<std::chrono::milliseconds>(duration);
}

}  // namespace

RateWindow::RateWindow(std::int64_t count, std::chrono::milliseconds period)
    : count_(count), period_(period) {}

RateTurn RateWindow::take(std::chrono::steady_clock::time_point deadline,
                      const std::atomic<bool>* stop) {
  const auto started = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    while (!taken_.empty() && taken_.front() <= now - period_) taken_.pop_front();
    if (count_ > 0 && static_cast<std::int64_t>(taken_.size()) < count_) {
      taken_.push_back(now);
      return RateTurn{true, whole_ms(now - started), {}};
    }
    // No turn at all when none is allowed; else the turn that frees first.
    const auto free_at = count_ > 0 ? taken_.front() + period_ : now + period_;
    if (free_at > deadline || count_ <= 0 || (stop != nullptr && stop->load())) {
      return RateTurn{false, whole_ms(now - started), whole_ms(free_at - now)};
    }
    freed_.wait_until(hold, std::min(free_at, now + kStopCheck));
  }
}

}  // namespace pellix
