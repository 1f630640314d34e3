// Spending limits: periods, exact money, the worst case of a call, and the ledgers, which must
// never let callers at once (threads, processes) pass a limit together.
#include "ai/spend.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "ai/allowance.h"
#include "support/subprocess.h"

namespace pellix {
namespace {

using std::chrono::milliseconds;

TEST(Spend, PeriodsByName) {
  for (const std::string_view name : {"run", "minute", "hour", "day", "week", "month"}) {
    const std::optional<Period> period = period_named(name);
    ASSERT_TRUE(period) << name;
    EXPECT_EQ(period_name(*period), name);
  }
  EXPECT_EQ(period_named("days"), std::nullopt);
  EXPECT_EQ(period_named("fortnight"), std::nullopt);
  EXPECT_EQ(period_length(Period::Day), std::chrono::hours(24));
  EXPECT_EQ(period_length(Period::Month), std::chrono::hours(24 * 30));
}

TEST(Spend, MoneyIsCountedInWholeNanodollars) {
  EXPECT_EQ(to_nanodollars(2.0), 2'000'000'000);
  EXPECT_EQ(to_nanodollars(0.1) * 3, to_nanodollars(0.3));
  EXPECT_EQ(to_nanodollars(-1.0), 0);
  EXPECT_EQ(to_nanodollars(std::nan("")), 0);
  EXPECT_EQ(to_nanodollars(1e300), 1'000'000'000LL * 1'000'000'000LL);
}

// Every byte may be a token, with a margin for the provider's framing; the output is bounded
// by the ceiling the request sends. Models that cost nothing have nothing to reserve.
TEST(Spend, TheWorstCaseOfACall) {
  AiConfig config;
  config.provider = "openai";
  config.model = "gpt-4o-mini";  // $0.15 in, $0.60 out per million
  config.max_tokens = 1000;
  EXPECT_DOUBLE_EQ(worst_case_cost(config, 936), (1000 * 0.15 + 1000 * 0.60) / 1e6);
  config.price = TokenPrice{1.0, 2.0};
  EXPECT_DOUBLE_EQ(worst_case_cost(config, 936), (1000 * 1.0 + 1000 * 2.0) / 1e6);
  config.price.reset();
  config.provider = "ollama";
  config.model = "llama3";
  EXPECT_EQ(worst_case_cost(config, 936), 0.0);
}

TEST(Spend, AMemoryLedgerCountsItsWindowOnly) {
  MemoryLedger ledger;
  Result<Reservation> first = ledger.reserve("a", 100, milliseconds(50), 60);
  ASSERT_TRUE(first && first->is_granted);
  // Another account is counted apart.
  EXPECT_TRUE(ledger.reserve("b", 100, milliseconds(50), 100)->is_granted);
  Result<Reservation> refused = ledger.reserve("a", 100, milliseconds(50), 60);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->is_granted);
  EXPECT_EQ(refused->spent, 60);
  // Settled to the real cost, the rest is free again.
  ASSERT_TRUE(ledger.settle(first->id, 30));
  EXPECT_TRUE(ledger.reserve("a", 100, milliseconds(50), 60)->is_granted);
  std::this_thread::sleep_for(milliseconds(60));
  EXPECT_EQ(ledger.reserve("a", 100, milliseconds(50), 100)->spent, 0);
  // A zero window counts everything ever put down.
  EXPECT_EQ(ledger.reserve("a", 1000, milliseconds(0), 0)->spent, 190);
}

// Reserves `amount` until refused, each grant settled at once to `amount`; yields the grants.
int reserve_until_refused(SpendLedger& ledger, Nanodollars limit, Nanodollars amount) {
  int grants = 0;
  for (;;) {
    Result<Reservation> reservation = ledger.reserve("agent x", limit, std::chrono::hours(24), amount);
    if (!reservation || !reservation->is_granted) return grants;
    (void)ledger.settle(reservation->id, amount);
    ++grants;
  }
}

// Threads of two processes take from one daily limit through the ledger file: together they
// get exactly as many grants as fit, and a reopened file still knows them.
TEST(Spend, ALedgerFileIsSharedSafelyAndSurvivesReopening) {
  testing::TempDir folder;
  const std::filesystem::path path = folder.path() / ".pellix" / "spend.db";
  ASSERT_TRUE(open_ledger_file(path));
  constexpr Nanodollars kLimit = 350;
  constexpr Nanodollars kAmount = 7;  // 50 fit
  const auto take_with_threads = [&path] {
    Result<std::unique_ptr<SpendLedger>> ledger = open_ledger_file(path);
    if (!ledger) return -1;
    std::atomic<int> grants = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&] { grants += reserve_until_refused(**ledger, kLimit, kAmount); });
    }
    for (std::thread& thread : threads) thread.join();
    return grants.load();
  };
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int grants = take_with_threads();
    (void)!write(pipe_ends[1], &grants, sizeof grants);
    _exit(0);
  }
  const int own = take_with_threads();
  int theirs = 0;
  ASSERT_EQ(read(pipe_ends[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
  waitpid(child, nullptr, 0);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  EXPECT_EQ(own + theirs, kLimit / kAmount);

  Result<std::unique_ptr<SpendLedger>> reopened = open_ledger_file(path);
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->reserve("agent x", kLimit, std::chrono::hours(24), 0)->spent,
            kLimit / kAmount * kAmount);
}

TEST(Spend, AFolderThatCannotHoldTheLedgerIsNamed) {
  testing::TempDir folder;
  testing::write_file(folder.path() / "file", "");
  const Result<std::unique_ptr<SpendLedger>> ledger =
      open_ledger_file(folder.path() / "file" / "spend.db");
  ASSERT_FALSE(ledger);
  EXPECT_TRUE(ledger.error().message.starts_with("cannot open the spend ledger " +
                                                 (folder.path() / "file" / "spend.db").string()))
      << ledger.error().message;
}

const auto kNoDeadline = std::chrono::steady_clock::time_point::max();

// Each limit names itself, what was spent and what the call could cost; a refused call keeps
// nothing set aside, and a permit dropped unsettled gives its money back.
TEST(Allowance, RefusalsNameTheLimitAndNothingStaysSetAside) {
  Allowance allowance(AllowanceOptions{0.01, {}});
  MemoryLedger run;
  const AgentTerms agent{"reviewer", SpendTerm{0.005, Period::Run}, std::nullopt};
  Result<Permit> permit = allowance.admit(&agent, 0.004, run, kNoDeadline, nullptr);
  ASSERT_TRUE(permit);
  permit->settle(0.001);
  Result<Permit> refused = allowance.admit(&agent, 0.0045, run, kNoDeadline, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "budget exceeded: agent reviewer's limit of $0.005/run has $0.0010 spent; this call "
            "could cost up to $0.0045");
  // The budget is counted for calls under no agent too; the refused call above set nothing
  // aside in it.
  { Result<Permit> dropped = allowance.admit(nullptr, 0.009, run, kNoDeadline, nullptr); }
  refused = allowance.admit(nullptr, 0.0091, run, kNoDeadline, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "budget exceeded: the budget of $0.01 has $0.0010 spent; this call could cost up to "
            "$0.0091");
  EXPECT_TRUE(allowance.admit(nullptr, 0.009, run, kNoDeadline, nullptr));
}

// A replayed answer counts its recorded cost against the limits of this process, as the real
// call did, but puts nothing in the ledger kept across runs, as nothing was spent.
TEST(Allowance, AReplayedCallSpendsNothingThatOutlivesTheProcess) {
  Allowance allowance(AllowanceOptions{0.01, {}});
  MemoryLedger run;
  const AgentTerms daily{"reviewer", SpendTerm{0.005, Period::Day}, std::nullopt};
  Result<Permit> permit = allowance.admit(&daily, 0.004, run, kNoDeadline, nullptr);
  ASSERT_TRUE(permit);
  permit->settle_replayed(0.004);
  const Result<Permit> refused = allowance.admit(nullptr, 0.0061, run, kNoDeadline, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "budget exceeded: the budget of $0.01 has $0.0040 spent; this call could cost up to "
            "$0.0061");
  EXPECT_TRUE(allowance.admit(&daily, 0.0049, run, kNoDeadline, nullptr))
      << "the daily limit saw no spending";
}

// A call beyond the rate waits for its turn within its time limit, and is refused at once
// when the turn comes too late; a rate per run is simply counted.
TEST(Allowance, RateLimitsWaitOrRefuse) {
  Allowance allowance(AllowanceOptions{});
  MemoryLedger run;
  const AgentTerms fast{"fast", std::nullopt, RateTerm{2, Period::Minute}};
  const auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  EXPECT_TRUE(allowance.admit(&fast, 0, run, soon, nullptr));
  EXPECT_TRUE(allowance.admit(&fast, 0, run, soon, nullptr));
  Result<Permit> late = allowance.admit(&fast, 0, run, soon, nullptr);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message,
            "rate limit: agent fast allows 2 calls per minute; the next turn is 60 s away, past "
            "this call's time limit");

  const AgentTerms per_run{"once", std::nullopt, RateTerm{1, Period::Run}};
  EXPECT_TRUE(allowance.admit(&per_run, 0, run, soon, nullptr));
  late = allowance.admit(&per_run, 0, run, soon, nullptr);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "rate limit: agent once allows 1 call per run");
  const AgentTerms none{"none", std::nullopt, RateTerm{0, Period::Hour}};
  EXPECT_EQ(allowance.admit(&none, 0, run, soon, nullptr).error().message,
            "rate limit: agent none allows 0 calls per hour");
}

TEST(RateWindow, ACallWaitsForTheOldestTurnToLeaveTheWindow) {
  RateWindow window(1, milliseconds(200));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  ASSERT_TRUE(window.take(deadline, nullptr).is_taken);
  const RateTurn second = window.take(deadline, nullptr);
  ASSERT_TRUE(second.is_taken);
  EXPECT_GE(second.waited, milliseconds(150));
  // Stopped while waiting: given up.
  std::atomic<bool> stop = true;
  EXPECT_FALSE(window.take(deadline, &stop).is_taken);
}

}  // namespace
}  // namespace pellix
