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
    const auto tick = read(&::clock_gettime);
    return time_point(std::chrono::seconds(tick.tv_sec) + std::chrono::nanoseconds(tick.tv_nsec));
  }

 private:
  // The system's time structure is the one `clock_gettime` fills, taken from its signature.
  template <typename Time>
  static Time read(int (*get_time)(clockid_t, Time*)) noexcept {
    Time tick{};
    get_time(CLOCK_MONOTONIC_COARSE, &tick);
    return tick;
  }
};

}  // namespace pellix
