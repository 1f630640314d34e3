// A limit on the heap memory that the work on one thread holds at once, so that one served
// flow that grows without end fails alone instead of taking the machine's memory from every
// other request.
#pragma once

#include <cstddef>
#include <new>

namespace pellix {

// What an allocation over the budget throws: a std::bad_alloc, so that code which already
// survives running out of memory survives this too, and can tell the two apart.
class AllocationBudgetExceeded : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "allocation budget exceeded"; }
};

// While one lives, every allocation through operator new on the thread that made it counts
// against `limit_bytes`, and one that would take the memory held past it throws
// AllocationBudgetExceeded. Memory freed on the thread counts back, whoever allocated it.
// Budgets do not nest (the inner one is ignored), and builds under the address sanitizer,
// whose allocator owns operator new, do not count at all (`counts()` says so).
class AllocationBudget {
 public:
  explicit AllocationBudget(std::size_t limit_bytes);
  ~AllocationBudget();
  AllocationBudget(const AllocationBudget&) = delete;
  AllocationBudget& operator=(const AllocationBudget&) = delete;

  // The most memory the thread held at once while the budget lived, counted from its start.
  std::size_t peak_bytes() const { return static_cast<std::size_t>(peak_ > 0 ? peak_ : 0); }

  // Whether this build counts allocations at all.
  static bool counts();

 private:
  friend struct BudgetAccounting;
  long long limit_;
  long long held_ = 0;  // below zero when the thread frees what it held before the budget
  long long peak_ = 0;
  bool active_ = false;
};

}  // namespace pellix
