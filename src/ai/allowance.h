// What an agent promises about its model calls (so much money and so many calls per period)
// and the program-wide budget, kept for every call before any money is spent.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai/rate.h"
#include "ai/spend.h"
#include "base/result.h"

namespace pellix {

// `costs at most $2 per day`
struct SpendTerm {
  double dollars = 0.0;
  Period period = Period::Run;
};

// `allow at most 10 per minute`
struct RateTerm {
  std::int64_t count = 0;
  Period period = Period::Minute;
};

// The limits one agent declares; a limit over a period the program misspelt is left out.
struct AgentTerms {
  std::string name;
  std::optional<SpendTerm> spend;
  std::optional<RateTerm> rate;
};

struct AllowanceOptions {
  std::optional<double> budget;       // US dollars for every call the process makes
  std::filesystem::path ledger_path;  // spending over minutes to months; empty keeps it in memory
};

// A call admitted within every limit. The money set aside for its worst case stays set aside
// until `settle` puts down what the call really cost; a permit dropped unsettled (the call
// failed before an answer) puts down nothing.
class Permit {
 public:
  Permit() = default;
  Permit(Permit&& other) noexcept;
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit();

  // Puts down `dollars` as the cost of the call in every ledger that held money for it.
  void settle(double dollars);

  // Puts down `dollars`, the cost a replayed answer had when it was recorded, in the ledgers
  // of this process only: the budget and the run's limits see the call as the real one was
  // seen, while the spend ledger kept across runs records nothing, as nothing was spent.
  void settle_replayed(double dollars);

  // How long the call waited for its turn.
  std::chrono::milliseconds waited{0};

 private:
  friend class Allowance;
  // Whether a ledger lives as long as the process or is kept across runs.
  enum class Kept { InProcess, AcrossRuns };
  struct Hold {
    SpendLedger* ledger;
    std::int64_t id;
    Kept kept;
  };
  std::vector<Hold> holds_;
};

// The limits that every run of a program in one process shares: the budget, the spend ledger
// of the longer periods and each agent's rate window. Safe to use from several threads.
class Allowance {
 public:
  explicit Allowance(AllowanceOptions options);
  Allowance(const Allowance&) = delete;
  Allowance& operator=(const Allowance&) = delete;

  // Keeps spending over minutes to months in the ledger `open` yields (one that several
  // servers share) in place of the file; call before the first model call.
  void keep_ledger_in(std::function<Result<std::unique_ptr<SpendLedger>>()> open) {
    open_ledger_ = std::move(open);
  }

  // Admits one call under `agent`'s terms (none when null) that can cost up to `worst`
  // dollars: sets it aside against the agent's limit for the run (in `run_ledger`), the budget
  // and the agent's limit over a longer period, then waits for the agent's turn until
  // `deadline` (or `*stop`). Fails with "budget exceeded: …" or "rate limit: …", or when the
  // ledger cannot be written; nothing stays set aside then.
  Result<Permit> admit(const AgentTerms* agent, double worst, SpendLedger& run_ledger,
                       std::chrono::steady_clock::time_point deadline,
                       const std::atomic<bool>* stop);

 private:
  Result<SpendLedger*> period_ledger();
  RateWindow& window_for(const AgentTerms& agent, const RateTerm& rate);

  const AllowanceOptions options_;
  MemoryLedger budget_ledger_;
  std::mutex lock_;
  std::unique_ptr<SpendLedger> period_ledger_;  // opened on first use
  std::function<Result<std::unique_ptr<SpendLedger>>()> open_ledger_;  // empty: the file
  std::map<std::string, std::unique_ptr<RateWindow>, std::less<>> windows_;
};

}  // namespace pellix
