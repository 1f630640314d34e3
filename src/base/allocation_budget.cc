#include "base/allocation_budget.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

// The address and thread sanitizers bring allocation functions of their own, which must not be
// replaced (a thread-sanitized build would not link).
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PELLIX_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PELLIX_SANITIZED_ALLOCATOR 1
#endif

namespace pellix {
namespace {

// The budget of this thread, or none. Read on every allocation, so it is a plain pointer that
// needs no guard to initialise.
thread_local AllocationBudget* current_budget = nullptr;

}  // namespace

// The counting, where both operator new and delete reach the budget's private members.
struct BudgetAccounting {
  // Counts the block malloc gave (measured only under a budget, so that threads without one
  // pay a thread-local read and nothing more); false when it does not fit.
  static bool take(void* block) {
    AllocationBudget* budget = current_budget;
    if (budget == nullptr) return true;
    const long long held = budget->held_ + static_cast<long long>(::malloc_usable_size(block));
    if (held > budget->limit_) return false;
    budget->held_ = held;
    if (held > budget->peak_) budget->peak_ = held;
    return true;
  }
  static void give_back(void* block) {
    if (AllocationBudget* budget = current_budget) {
      budget->held_ -= static_cast<long long>(::malloc_usable_size(block));
    }
  }
};

AllocationBudget::AllocationBudget(std::size_t limit_bytes)
    : limit_(static_cast<long long>(limit_bytes)) {
  if (current_budget == nullptr) {
    current_budget = this;
    active_ = true;
  }
}

AllocationBudget::~AllocationBudget() {
  if (active_) current_budget = nullptr;
}

#ifdef PELLIX_SANITIZED_ALLOCATOR
bool AllocationBudget::counts() { return false; }
#else
bool AllocationBudget::counts() { return true; }
#endif

}  // namespace pellix

#ifndef PELLIX_SANITIZED_ALLOCATOR

// The replaceable allocation functions, counted. Each measures the block malloc really gave
// (malloc_usable_size), so that the count freed is exactly the count taken. The aligned forms
// are left to the library: nothing here allocates over-aligned memory in bulk.
namespace {

void* allocate(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  for (;;) {
    if (void* block = std::malloc(bytes)) {
      if (pellix::BudgetAccounting::take(block)) return block;
      std::free(block);
      throw pellix::AllocationBudgetExceeded();
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocate_or_null(std::size_t bytes) noexcept {
  try {
    return allocate(bytes);
  } catch (...) {
    return nullptr;
  }
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  pellix::BudgetAccounting::give_back(block);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t bytes) { return allocate(bytes); }
void* operator new[](std::size_t bytes) { return allocate(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return allocate_or_null(bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return allocate_or_null(bytes);
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }

#endif
