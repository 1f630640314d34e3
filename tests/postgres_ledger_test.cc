// The spend ledger in PostgreSQL, as several servers share it: a limit is never overspent
// however their reservations interleave.
#include "web/postgres_ledger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/postgres_cluster.h"

namespace pellix::testing {
namespace {

TEST(PostgresLedger, ServersNeverBothTakeTheLastOfALimit) {
  ASSERT_NE(records_cluster, nullptr);
  const std::string url = records_cluster->fresh_database();
  // A ledger is one connection that takes one reservation at a time; eight of them, as eight
  // servers, reserve side by side.
  std::vector<std::unique_ptr<SpendLedger>> ledgers;
  for (int server = 0; server < 8; ++server) {
    Result<std::unique_ptr<SpendLedger>> opened = open_postgres_ledger(url);
    ASSERT_TRUE(opened) << opened.error().message;
    ledgers.push_back(std::move(*opened));
  }
  constexpr Nanodollars kLimit = 100;
  std::atomic<int> granted = 0;
  std::atomic<int> failed = 0;
  std::vector<std::thread> callers;
  for (int caller = 0; caller < 8; ++caller) {
    callers.emplace_back([&, caller] {
      SpendLedger& ledger = *ledgers[static_cast<std::size_t>(caller)];
      for (int i = 0; i < 20; ++i) {
        const Result<Reservation> reservation =
            ledger.reserve("agent writer", kLimit, std::chrono::milliseconds(0), 1);
        if (!reservation) {
          ++failed;
        } else if (reservation->is_granted) {
          ++granted;
        }
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(granted, kLimit);  // 160 asked for, exactly the limit given

  // Settling to the real cost frees the rest for the next call, on either server.
  const Result<Reservation> other =
      ledgers[0]->reserve("agent reader", 10, std::chrono::milliseconds(60000), 10);
  ASSERT_TRUE(other && other->is_granted);
  ASSERT_TRUE(ledgers[0]->settle(other->id, 4));
  const Result<Reservation> next =
      ledgers[1]->reserve("agent reader", 10, std::chrono::milliseconds(60000), 6);
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->is_granted);
  EXPECT_EQ(next->spent, 4);
}

TEST(PostgresLedger, ADatabaseThatCannotBeReachedIsNamed) {
  const Result<std::unique_ptr<SpendLedger>> opened =
      open_postgres_ledger("postgresql://nobody@127.0.0.1:1/none");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().message.starts_with(
      "cannot open the spend ledger: connection to server at \"127.0.0.1\", port 1 failed"))
      << opened.error().message;
}

}  // namespace
}  // namespace pellix::testing
