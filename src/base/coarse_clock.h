// A steady clock read from the kernel's last tick (a few milliseconds old) rather than from
// the time source: a server that reads the time several times a request spends a noticeable
// share of its time there, and limits of a tenth of a second or more need no finer clock.
#pragma once

#include <time.h>

#include <chrono>

namespace pellix {

struct CoarseClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<CoarseClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept {
    timespec tick{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &tick);
    return time_point(std::chrono::seconds(tick.tv_sec) + std::chrono::nanoseconds(tick.tv_nsec));
  }
};

}  // namespace pellix
