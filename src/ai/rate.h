// Holding an agent to so many model calls per period, across every thread of the process: a
// call beyond the limit waits for its turn.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace pellix {

// The outcome of asking for a turn: taken after `waited`, or refused because the next turn
// comes only after `needed` more, past the deadline (or the caller was stopped).
struct RateTurn {
  bool is_taken = false;
  std::chrono::milliseconds waited{0};
  std::chrono::milliseconds needed{0};
};

// At most `count` turns in any stretch of `period` (a sliding window); shared by threads.
class RateWindow {
 public:
  RateWindow(std::int64_t count, std::chrono::milliseconds period);
  RateWindow(const RateWindow&) = delete;
  RateWindow& operator=(const RateWindow&) = delete;

  // Takes a turn, waiting for one until `deadline`; refuses at once when the next free turn
  // comes after the deadline, and gives up waiting when `*stop` turns true (when not null).
  RateTurn take(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* stop);

 private:
  const std::int64_t count_;
  const std::chrono::milliseconds period_;
  std::mutex lock_;
  std::condition_variable freed_;
  std::deque<std::chrono::steady_clock::time_point> taken_;  // within the last period, oldest first
};

}  // namespace pellix
