// The limits a command's runs share: `--budget USD` (or PELLIX_BUDGET) over every model call
// of the command, and the spend ledger beside the record database for the agents' limits over
// minutes to months.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/allowance.h"
#include "cli/cli.h"

namespace pellix {
namespace {

constexpr std::string_view kBudgetOption = "--budget";
constexpr const char* kBudgetVariable = "PELLIX_BUDGET";
constexpr std::string_view kLedgerPath = ".pellix/spend.db";
constexpr std::string_view kNeedsAmount = "--budget needs an amount of US dollars, such as 0.50";
constexpr std::string_view kAmountHint = " must be an amount of US dollars, such as 0.50, not \"";

// A whole or decimal number of dollars, "$" allowed in front; nothing for anything else.
std::optional<double> dollars(std::string_view text) {
  if (text.starts_with('$')) text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value,
                                            std::chars_format::fixed);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value) || value < 0) {
    return std::nullopt;
  }
  return value;
}

Result<std::optional<double>> budget(const std::vector<std::string>& args) {
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] != kBudgetOption) continue;
    if (i + 1 == args.size()) return fail(std::string(kNeedsAmount));
    const std::optional<double> amount = dollars(args[i + 1]);
    if (!amount) return fail(std::string(kBudgetOption) + std::string(kAmountHint) + args[i + 1] + "\"");
    return amount;
  }
  const char* variable = std::getenv(kBudgetVariable);
  if (variable == nullptr || *variable == '\0') return std::optional<double>();
  const std::optional<double> amount = dollars(variable);
  if (!amount) {
    return fail(std::string(kBudgetVariable) + std::string(kAmountHint) + variable + "\"");
  }
  return amount;
}

}  // namespace

Result<std::shared_ptr<Allowance>> shared_allowance(const std::vector<std::string>& args) {
  PX_TRY(const std::optional<double> amount, budget(args));
  return std::make_shared<Allowance>(AllowanceOptions{amount, std::string(kLedgerPath)});
}

std::vector<std::string> without_budget(std::vector<std::string> args) {
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] != kBudgetOption) continue;
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(std::min(i + 2, args.size())));
    break;
  }
  return args;
}

}  // namespace pellix
