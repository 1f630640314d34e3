#include "base/allocation_budget.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace pellix {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Allocates `bytes` and frees them, with the block seen as used, so that the optimiser cannot
// leave the pair out.
std::size_t allocate(std::size_t bytes) {
  auto block = std::make_unique<char[]>(bytes);
  asm volatile("" : : "r"(block.get()) : "memory");
  return bytes;
}

class AllocationBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!AllocationBudget::counts()) GTEST_SKIP() << "this build does not count allocations";
  }
};

TEST_F(AllocationBudgetTest, WhatIsHeldAtOnceIsLimitedNotWhatIsAllocatedInAll) {
  AllocationBudget budget(4 * kMiB);
  // Many times the limit in all, never more than a block at once.
  for (int i = 0; i < 64; ++i) allocate(kMiB);
  EXPECT_GE(budget.peak_bytes(), kMiB);
  EXPECT_LT(budget.peak_bytes(), 2 * kMiB);
  EXPECT_THROW(allocate(8 * kMiB), AllocationBudgetExceeded);
  // A refusal takes nothing: what fits still fits.
  EXPECT_EQ(allocate(3 * kMiB), 3 * kMiB);
}

TEST_F(AllocationBudgetTest, GrowthPastTheLimitIsABadAlloc) {
  AllocationBudget budget(kMiB);
  std::string text = "ab";
  try {
    for (int i = 0; i < 40; ++i) text += text;
    FAIL() << "grew to " << text.size() << " bytes";
  } catch (const std::bad_alloc& error) {
    EXPECT_STREQ(error.what(), "allocation budget exceeded");
  }
  EXPECT_LE(text.size(), kMiB);
}

TEST_F(AllocationBudgetTest, OnlyTheThreadThatMadeItIsCounted) {
  AllocationBudget budget(kMiB);
  std::size_t other = 0;
  std::thread([&other] { other = allocate(8 * kMiB); }).join();
  EXPECT_EQ(other, 8 * kMiB);
  // An inner budget is ignored; the outer one still holds when it ends.
  {
    AllocationBudget inner(64 * kMiB);
    EXPECT_THROW(allocate(2 * kMiB), AllocationBudgetExceeded);
  }
  EXPECT_THROW(allocate(2 * kMiB), AllocationBudgetExceeded);
}

TEST_F(AllocationBudgetTest, WithoutABudgetNothingIsRefused) {
  { AllocationBudget budget(kMiB); }
  EXPECT_EQ(allocate(8 * kMiB), 8 * kMiB);
}

}  // namespace
}  // namespace pellix
