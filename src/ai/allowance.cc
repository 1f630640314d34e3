// Admitting a call: every limit that applies sets the call's worst case aside before anything
// is spent, so that calls running at once can never together pass a limit; the rate window is
// asked last, so that a call refused for money never takes a turn.
#include "ai/allowance.h"

#include <utility>

#include "base/text_format.h"

namespace pellix {
namespace {

constexpr std::string_view kBudgetExceeded = "budget exceeded: ";
constexpr std::string_view kRateLimit = "rate limit: ";
constexpr std::string_view kBudgetName = "the budget of $";
constexpr std::string_view kBudgetAccount = "budget";

// "agent reviewer's limit of $2/day"
std::string agent_limit(const AgentTerms& agent, const SpendTerm& spend) {
  return "agent " + agent.name + "'s limit of $" + format_plain_decimal(spend.dollars) + "/" +
         std::string(period_name(spend.period));
}

// "budget exceeded: {limit} has $1.9990 spent; this call could cost up to $0.0160"
Error exceeded(const std::string& limit, Nanodollars spent, double worst) {
  return Error{std::string(kBudgetExceeded) + limit + " has $" + format_money(to_dollars(spent)) +
               " spent; this call could cost up to $" + format_money(worst)};
}

// "rate limit: agent reviewer allows 10 calls per minute; the next turn is 43 s away, past
// this call's time limit"
Error too_soon(const AgentTerms& agent, const RateTerm& rate, const RateTurn& turn) {
  std::string text = std::string(kRateLimit) + "agent " + agent.name + " allows ";
  append_unsigned(text, static_cast<std::size_t>(rate.count < 0 ? 0 : rate.count));
  text += rate.count == 1 ? " call per " : " calls per ";
  text += period_name(rate.period);
  if (rate.count <= 0 || rate.period == Period::Run) return Error{text};
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(turn.needed).count();
  text += "; the next turn is ";
  append_unsigned(text, static_cast<std::size_t>(seconds));
  text += " s away, past this call's time limit";
  return Error{text};
}

}  // namespace

Permit::Permit(Permit&& other) noexcept
    : waited(other.waited), holds_(std::exchange(other.holds_, {})) {}

Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    settle(0.0);
    waited = other.waited;
    holds_ = std::exchange(other.holds_, {});
  }
  return *this;
}

Permit::~Permit() { settle(0.0); }

void Permit::settle(double dollars) {
  // A ledger that cannot be written keeps the worst case, which errs on the safe side.
  for (const Hold& hold : holds_) (void)hold.ledger->settle(hold.id, to_nanodollars(dollars));
  holds_.clear();
}

void Permit::settle_replayed(double dollars) {
  for (const Hold& hold : holds_) {
    (void)hold.ledger->settle(hold.id, hold.kept == Kept::AcrossRuns ? 0 : to_nanodollars(dollars));
  }
  holds_.clear();
}

Allowance::Allowance(AllowanceOptions options) : options_(std::move(options)) {}

Result<SpendLedger*> Allowance::period_ledger() {
  const std::lock_guard<std::mutex> hold(lock_);
  if (!period_ledger_) {
    if (open_ledger_) {
      PX_TRY(period_ledger_, open_ledger_());
    } else if (options_.ledger_path.empty()) {
      period_ledger_ = std::make_unique<MemoryLedger>();
    } else {
      PX_TRY(period_ledger_, open_ledger_file(options_.ledger_path));
    }
  }
  return period_ledger_.get();
}

RateWindow& Allowance::window_for(const AgentTerms& agent, const RateTerm& rate) {
  const std::lock_guard<std::mutex> hold(lock_);
  auto found = windows_.find(agent.name);
  if (found == windows_.end()) {
    found = windows_
                .emplace(agent.name,
                         std::make_unique<RateWindow>(rate.count, period_length(rate.period)))
                .first;
  }
  return *found->second;
}

Result<Permit> Allowance::admit(const AgentTerms* agent, double worst, SpendLedger& run_ledger,
                                std::chrono::steady_clock::time_point deadline,
                                const std::atomic<bool>* stop) {
  Permit permit;
  const Nanodollars amount = to_nanodollars(worst);
  const auto set_aside = [&](SpendLedger& ledger, std::string_view account, double limit,
                             std::chrono::milliseconds window,
                             const std::string& name, Permit::Kept kept) -> Result<void> {
    PX_TRY(const Reservation reservation,
           ledger.reserve(account, to_nanodollars(limit), window, amount));
    if (!reservation.is_granted) return unexpected(exceeded(name, reservation.spent, worst));
    permit.holds_.push_back(Permit::Hold{&ledger, reservation.id, kept});
    return {};
  };
  const SpendTerm* spend = agent != nullptr && agent->spend ? &*agent->spend : nullptr;
  if (spend != nullptr && spend->period == Period::Run) {
    PX_CHECK(set_aside(run_ledger, agent->name, spend->dollars, {}, agent_limit(*agent, *spend),
                       Permit::Kept::InProcess));
  }
  if (options_.budget) {
    PX_CHECK(set_aside(budget_ledger_, kBudgetAccount, *options_.budget, {},
                       std::string(kBudgetName) + format_plain_decimal(*options_.budget),
                       Permit::Kept::InProcess));
  }
  if (spend != nullptr && spend->period != Period::Run) {
    PX_TRY(SpendLedger * ledger, period_ledger());
    PX_CHECK(set_aside(*ledger, "agent " + agent->name, spend->dollars,
                       period_length(spend->period), agent_limit(*agent, *spend),
                       Permit::Kept::AcrossRuns));
  }
  if (agent != nullptr && agent->rate && agent->rate->period == Period::Run) {
    // Waiting never frees a turn within the same run: counted, and refused at once.
    PX_TRY(const Reservation call,
           run_ledger.reserve("calls of " + agent->name, agent->rate->count, {}, 1));
    if (!call.is_granted) return unexpected(too_soon(*agent, *agent->rate, RateTurn{}));
  } else if (agent != nullptr && agent->rate) {
    const RateTurn turn = window_for(*agent, *agent->rate).take(deadline, stop);
    if (!turn.is_taken) return unexpected(too_soon(*agent, *agent->rate, turn));
    permit.waited = turn.waited;
  }
  return permit;
}

}  // namespace pellix
