// The server suite with its records in PostgreSQL: one private cluster for the whole run, a
// fresh database in it for each server's folder.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

#include "support/postgres_cluster.h"

namespace {

// ctest reads this exit status as "skipped".
constexpr int kSkipped = 77;

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string why_not;
  std::unique_ptr<pellix::testing::PostgresCluster> cluster =
      pellix::testing::PostgresCluster::start(why_not);
  if (!cluster) {
    std::cout << "Skipped: no PostgreSQL cluster could be started: " << why_not << '\n';
    return kSkipped;
  }
  pellix::testing::records_cluster = cluster.get();
  return RUN_ALL_TESTS();
}
