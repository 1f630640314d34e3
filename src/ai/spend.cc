// Periods, money and the worst case of a call; the ledger kept in memory.
#include "ai/spend.h"

#include <array>
#include <cmath>
#include <utility>

namespace pellix {
namespace {

struct PeriodName {
  Period period;
  std::string_view name;
  std::chrono::milliseconds length;
};

constexpr std::array<PeriodName, 6> kPeriods = {{
    {Period::Run, "run", std::chrono::milliseconds(0)},
    {Period::Minute, "minute", std::chrono::minutes(1)},
    {Period::Hour, "hour", std::chrono::hours(1)},
    {Period::Day, "day", std::chrono::hours(24)},
    {Period::Week, "week", std::chrono::hours(24 * 7)},
    {Period::Month, "month", std::chrono::hours(24 * 30)},
}};

constexpr double kNanodollarsPerDollar = 1e9;
constexpr Nanodollars kLargestAmount = 1'000'000'000LL * 1'000'000'000LL;
constexpr double kTokensPerMillion = 1'000'000.0;
// What a provider wraps around the prompt and the instruction (roles, turn markers) counts as
// input too; this is more than any of them adds to one message and one instruction.
constexpr std::size_t kFramingTokens = 64;

}  // namespace

std::optional<Period> period_named(std::string_view name) {
  for (const PeriodName& entry : kPeriods) {
    if (entry.name == name) return entry.period;
  }
  return std::nullopt;
}

std::string_view period_name(Period period) {
  return kPeriods[static_cast<std::size_t>(period)].name;
}

std::chrono::milliseconds period_length(Period period) {
  return kPeriods[static_cast<std::size_t>(period)].length;
}

Nanodollars to_nanodollars(double dollars) {
  if (!(dollars > 0)) return 0;  // NaN too
  const double amount = std::round(dollars * kNanodollarsPerDollar);
  if (amount >= static_cast<double>(kLargestAmount)) return kLargestAmount;
  return static_cast<Nanodollars>(amount);
}

double to_dollars(Nanodollars amount) {
  return static_cast<double>(amount) / kNanodollarsPerDollar;
}

std::optional<TokenPrice> call_price(const AiConfig& config) {
  if (config.price) return config.price;
  if (config.provider == kProviderOllama) return std::nullopt;
  return listed_price(config.model);
}

double worst_case_cost(const AiConfig& config, std::size_t prompt_bytes) {
  const std::optional<TokenPrice> price = call_price(config);
  if (!price) return 0.0;
  const double input_tokens = static_cast<double>(prompt_bytes + kFramingTokens);
  return (input_tokens * price->input + static_cast<double>(config.max_tokens) * price->output) /
         kTokensPerMillion;
}

Result<Reservation> MemoryLedger::reserve(std::string_view account, Nanodollars limit,
                                          std::chrono::milliseconds window, Nanodollars amount) {
  const std::lock_guard<std::mutex> hold(lock_);
  const auto now = std::chrono::steady_clock::now();
  Reservation reservation;
  for (const Entry& entry : entries_) {
    if (entry.account != account) continue;
    if (window.count() > 0 && entry.at <= now - window) continue;
    reservation.spent += entry.amount;
  }
  if (amount > limit - reservation.spent) return reservation;
  reservation.is_granted = true;
  reservation.id = static_cast<std::int64_t>(entries_.size());
  entries_.push_back(Entry{std::string(account), now, amount});
  return reservation;
}

Result<void> MemoryLedger::settle(std::int64_t id, Nanodollars amount) {
  const std::lock_guard<std::mutex> hold(lock_);
  if (id >= 0 && static_cast<std::size_t>(id) < entries_.size()) {
    entries_[static_cast<std::size_t>(id)].amount = amount;
  }
  return {};
}

}  // namespace pellix
