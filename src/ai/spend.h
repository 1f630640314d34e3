// Keeping model spending within limits: the periods a limit counts over, amounts of money as
// whole nanodollars (so that sums are exact), the worst a call can cost, and the ledgers that
// hold what was spent and reserved.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/provider.h"
#include "base/result.h"

namespace pellix {

// The periods a limit counts over. A run is one run of a flow (one served request); the
// others are sliding windows ending now: a month is thirty days.
enum class Period { Run, Minute, Hour, Day, Week, Month };

// Yields the period of that name ("run", "minute", "hour", "day", "week", "month"); nothing for
// any other word.
std::optional<Period> period_named(std::string_view name);

// Yields the name of `period`, as a program writes it.
std::string_view period_name(Period period);

// Yields the length of `period`; zero for a run, which has no fixed length.
std::chrono::milliseconds period_length(Period period);

// Money in billionths of a US dollar, so that what is added and compared is exact.
using Nanodollars = std::int64_t;

// Yields `dollars` as the nearest whole number of nanodollars; negative and non-finite amounts
// give 0, amounts past a billion dollars give a billion dollars.
Nanodollars to_nanodollars(double dollars);

// Yields `amount` in dollars.
double to_dollars(Nanodollars amount);

// Yields the price a call with `config` is charged at: the user's own price first; a model on
// the user's machine, or one no provider lists, has none (it costs nothing).
std::optional<TokenPrice> call_price(const AiConfig& config);

// Yields the most a call with `config` can cost for a prompt (and system instruction) of
// `prompt_bytes` bytes: a token is never shorter than a byte, so the byte count, plus a margin
// for the framing the provider adds, bounds the input tokens; the output is bounded by the
// configuration's output-token ceiling.
double worst_case_cost(const AiConfig& config, std::size_t prompt_bytes);

// The outcome of asking a ledger to set money aside: granted with the reservation's id, or
// refused; in both cases what the account had spent and reserved in the window before.
struct Reservation {
  bool is_granted = false;
  std::int64_t id = 0;
  Nanodollars spent = 0;
};

// Where spending is counted: each entry belongs to an account, is made at a moment and holds
// an amount that is first reserved (the worst case) and later settled (the real cost). A ledger
// may be shared by several threads, and a file ledger by several processes.
class SpendLedger {
 public:
  virtual ~SpendLedger() = default;

  // Sets `amount` aside for `account` when what its entries of the last `window` (all of them
  // for a zero window) hold, plus `amount`, stays within `limit`; checking and setting aside
  // are one step that no other caller can come between. Fails only when the ledger cannot be
  // read or written.
  virtual Result<Reservation> reserve(std::string_view account, Nanodollars limit,
                                      std::chrono::milliseconds window, Nanodollars amount) = 0;

  // Replaces the amount of reservation `id` by `amount`, the real cost (0 for a call that
  // was never answered). Fails only when the ledger cannot be written.
  virtual Result<void> settle(std::int64_t id, Nanodollars amount) = 0;
};

// A ledger in memory, for limits that end with the run or the process.
class MemoryLedger final : public SpendLedger {
 public:
  Result<Reservation> reserve(std::string_view account, Nanodollars limit,
                              std::chrono::milliseconds window, Nanodollars amount) override;
  Result<void> settle(std::int64_t id, Nanodollars amount) override;

 private:
  struct Entry {
    std::string account;
    std::chrono::steady_clock::time_point at;
    Nanodollars amount;
  };
  std::mutex lock_;
  std::vector<Entry> entries_;  // an entry's id is its place
};

// Opens (creating it and its folder when missing) the ledger file at `path`, a SQLite database
// whose transactions let several threads and processes share it; fails with the reason it
// cannot be opened.
Result<std::unique_ptr<SpendLedger>> open_ledger_file(const std::filesystem::path& path);

}  // namespace pellix
