// How the targets that run programs confine a runtime: pretend mode, a step budget, and a
// model caller that ends the run, since pretend mode must never reach a model.
#pragma once

#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "interp/runtime.h"

namespace pellix::fuzz {

// Enough for loops and recursion to do real work, few enough for each input to end quickly.
constexpr std::uint64_t kStepBudget = 20000;

inline void confine(Runtime& runtime) {
  runtime.pretend = true;
  runtime.set_ai_caller([](const AiConfig&, const std::string&) -> Result<AiResponse> {
    broken("a model was called in pretend mode");
  });
  runtime.limit_steps(kStepBudget);
}

}  // namespace pellix::fuzz
