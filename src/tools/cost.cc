// Cost analysis. The counting reaches only the positions listed in the walks below: a model
// call anywhere else (a returned reason, a stand-alone reason line, a condition, the other AI
// forms) is not counted, so the estimate is a floor, not a bound.
#include "tools/cost.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <variant>

#include "ai/price.h"
#include "base/text_format.h"

namespace pellix {
namespace {

// Starts as the model name for the whole report and for every agent until one names a model;
// price_for_model looks it up like any other name.
constexpr std::string_view kUnknownModel = "unknown";

// The leading line break sets the report apart from earlier output; render_cost_report appends the
// file's path right after it.
constexpr std::string_view kReportHeading = "\n  Cost Analysis: ";
// These three labels are padded to the same width so the model name and the two dollar amounts
// start in one column.
constexpr std::string_view kModelLine = "  Model:             ";
constexpr std::string_view kCostPerCallLine = "  Cost per AI call:  $";
constexpr std::string_view kEstimatedTotalLine = "  Estimated total:   $";
constexpr std::string_view kPerRun = " per run\n";
constexpr std::string_view kLoopsHeading = "  Loops with AI calls:\n";
constexpr std::string_view kLoopLineEnd = " AI call(s) per iteration\n";
constexpr std::string_view kSuggestionsHeading = "  Suggestions:\n";
constexpr std::string_view kAgentsHeading = "  Agents:\n";
// Together with the name, the model in parentheses and a dash, this forms an agent line such as "
// triage (gpt-4o) — 3 AI call(s), ~$0.045 per run".
constexpr std::string_view kAgentCalls = " AI call(s), ~$";
// limit_outlook returns either this word or a sentence built from the next two pieces: "may exceed
// the $2/day limit after 3 runs".
constexpr std::string_view kFits = "fits";
constexpr std::string_view kMayExceed = "may exceed the $";
constexpr std::string_view kLimitAfter = " limit after ";

// The cheaper-model suggestion reads "Using MODEL at ~$P/call. A cheaper model…", with P printed
// to three decimals.
constexpr std::string_view kCheaperModelStart = "Using ";
constexpr std::string_view kCheaperModelPrice = " at ~$";
constexpr std::string_view kCheaperModelEnd =
    "/call. A cheaper model like claude-haiku or gpt-4o-mini could reduce costs by 90%+.";
// The loop suggestion reads "Loop in \"NAME\" makes N AI call(s) per iteration. At 1000
// iterations: $T/run."; for N = 2 at $0.015 a call, T = 2 × 1000 × 0.015 = 30.00.
constexpr std::string_view kLoopStart = "Loop in \"";
constexpr std::string_view kLoopCalls = "\" makes ";
constexpr std::string_view kLoopThousand = " AI call(s) per iteration. At 1000 iterations: $";
constexpr std::string_view kLoopEnd = "/run.";
// Only one of these two is ever added, and the no-calls text takes precedence even when the model
// is local.
constexpr std::string_view kNoAiCalls = "No AI calls found. This program runs for free.";
constexpr std::string_view kLocalModel = "Using a local model. All AI calls are free.";

// A double, so the loop total is multiplied in floating point rather than in integers.
constexpr double kLoopIterations = 1000;

// `contains` is matched as a substring of the model name, not compared with the whole name.
struct PriceEntry {
  std::string_view contains;
  ModelPrice price;
};

// Searched in this order, so "gpt-4o-mini" is found before "gpt-4o" and "gpt-4".
constexpr std::array<PriceEntry, 18> kPrices = {{
    {"claude-opus", {0.075, true}},
    {"claude-sonnet", {0.015, true}},
    {"claude-haiku", {0.001, false}},
    {"gpt-4o-mini", {0.0006, false}},
    {"gpt-4o", {0.015, true}},
    {"gpt-4", {0.06, true}},
    {"gpt-3.5", {0.002, false}},
    {"gemini-pro", {0.007, false}},
    {"gemini-flash", {0.0004, false}},
    // Models served on the user's own machine cost nothing.
    {"llama", {0.0, false}},
    {"mistral", {0.0, false}},
    {"phi", {0.0, false}},
    {"deepseek", {0.0, false}},
    {"codellama", {0.0, false}},
    {"gemma", {0.0, false}},
    {"qwen", {0.0, false}},
    {"vicuna", {0.0, false}},
    {"orca", {0.0, false}},
}};

// Not marked expensive, so an unrecognized model never gets the cheaper-model suggestion.
constexpr ModelPrice kOtherModelPrice = {0.01, false};
// Only output tokens are priced; price_for_model passes zero input tokens to tokens_cost.
constexpr std::uint64_t kOutputTokensPerCall = 1000;
// $10 or more per million output tokens: worth suggesting a cheaper model.
constexpr double kExpensivePerCall = 0.01;

// Declared ahead because StatementCount calls it before ExpressionCount is defined; count_ai_calls
// needs no such line because the header declares it.
std::size_t count_expression(const Expression& expression);

// Only assignments and the bodies of blocks are entered; conditions and other statements are
// not.
struct StatementCount {
  // Only the assigned value is counted. If it is a BinaryOp or Pipe joining two single-prompt
  // forms, it counts 2.
  std::size_t operator()(const stmt::Assignment& s) const { return count_expression(s.value); }
  std::size_t operator()(const stmt::Change&) const { return 0; }
  // All branches are added rather than taking the largest: a then-branch with 1 call and an
  // else-branch with 2 count 3, although one run takes only one branch.
  std::size_t operator()(const stmt::If& s) const {
    std::size_t count = count_ai_calls(s.then_body);
    for (const auto& [condition, body] : s.else_ifs) count += count_ai_calls(body);
    return count + count_ai_calls(s.else_body);
  }
  std::size_t operator()(const stmt::Match&) const { return 0; }
  std::size_t operator()(const stmt::ConfidenceMatch&) const { return 0; }
  // The body is counted once whatever the number of iterations; find_loops reports such loops
  // separately.
  std::size_t operator()(const stmt::ForEach& s) const { return count_ai_calls(s.body); }
  std::size_t operator()(const stmt::Repeat& s) const { return count_ai_calls(s.body); }
  std::size_t operator()(const stmt::Return&) const { return 0; }
  std::size_t operator()(const stmt::Need&) const { return 0; }
  // The timeout handler is not counted.
  std::size_t operator()(const stmt::Try& s) const {
    return count_ai_calls(s.body) + count_ai_calls(s.on_fail);
  }
  std::size_t operator()(const stmt::Assume&) const { return 0; }
  std::size_t operator()(const stmt::Pretend& s) const { return count_ai_calls(s.body); }
  std::size_t operator()(const stmt::Together& s) const { return count_ai_calls(s.body); }
  std::size_t operator()(const stmt::Stop&) const { return 0; }
  std::size_t operator()(const stmt::Check&) const { return 0; }
  std::size_t operator()(const stmt::Remember&) const { return 0; }
  std::size_t operator()(const stmt::Recall&) const { return 0; }
  std::size_t operator()(const stmt::Forget&) const { return 0; }
  std::size_t operator()(const stmt::Teach&) const { return 0; }
  std::size_t operator()(const stmt::Narrate&) const { return 0; }
  std::size_t operator()(const stmt::Log&) const { return 0; }
  std::size_t operator()(const stmt::Flag&) const { return 0; }
  std::size_t operator()(const stmt::Notify&) const { return 0; }
  std::size_t operator()(const stmt::Send&) const { return 0; }
  std::size_t operator()(const stmt::CallApi&) const { return 0; }
  std::size_t operator()(const stmt::Run&) const { return 0; }
  std::size_t operator()(const stmt::Create&) const { return 0; }
  std::size_t operator()(const stmt::Update&) const { return 0; }
  std::size_t operator()(const stmt::Delete&) const { return 0; }
  std::size_t operator()(const stmt::Add&) const { return 0; }
  std::size_t operator()(const stmt::Remove&) const { return 0; }
  std::size_t operator()(const stmt::Undo&) const { return 0; }
  std::size_t operator()(const stmt::ExprStatement&) const { return 0; }
};

// One call for each of the four single-prompt forms (their operands are not looked into), and
// the operands of arithmetic and pipes.
struct ExpressionCount {
  std::size_t operator()(const expr::Integer&) const { return 0; }
  std::size_t operator()(const expr::Decimal&) const { return 0; }
  std::size_t operator()(const expr::StringLit&) const { return 0; }
  std::size_t operator()(const expr::Bool&) const { return 0; }
  std::size_t operator()(const expr::Nothing&) const { return 0; }
  std::size_t operator()(const expr::Identifier&) const { return 0; }
  std::size_t operator()(const expr::List&) const { return 0; }
  std::size_t operator()(const expr::Map&) const { return 0; }
  std::size_t operator()(const expr::MemberAccess&) const { return 0; }
  std::size_t operator()(const expr::FunctionCall&) const { return 0; }
  // Both sides are counted, so a sum of a reason and a summarize counts 2.
  std::size_t operator()(const expr::BinaryOp& e) const {
    return count_expression(*e.left) + count_expression(*e.right);
  }
  std::size_t operator()(const expr::UnaryNot&) const { return 0; }
  std::size_t operator()(const expr::Negate& e) const { return count_expression(*e.operand); }
  std::size_t operator()(const expr::Comparison&) const { return 0; }
  std::size_t operator()(const expr::LogicalAnd&) const { return 0; }
  std::size_t operator()(const expr::LogicalOr&) const { return 0; }
  std::size_t operator()(const expr::Pipe& e) const {
    return count_expression(*e.left) + count_expression(*e.right);
  }
  std::size_t operator()(const expr::SumOf&) const { return 0; }
  // A reason expression arrives boxed in the variant; it counts as one call however complex its
  // prompt is.
  std::size_t operator()(const Box<ReasonExpr>&) const { return 1; }
  std::size_t operator()(const expr::SenseExpr&) const { return 1; }
  std::size_t operator()(const expr::TranslateExpr&) const { return 1; }
  std::size_t operator()(const expr::SummarizeExpr&) const { return 1; }
  std::size_t operator()(const expr::DebateExpr&) const { return 0; }
  std::size_t operator()(const expr::BlendExpr&) const { return 0; }
  std::size_t operator()(const expr::ImagineExpr&) const { return 0; }
  std::size_t operator()(const expr::RethinkExpr&) const { return 0; }
  std::size_t operator()(const expr::CompareExpr&) const { return 0; }
};

// Dispatches on the node's alternative; every alternative has an overload above, so adding an
// expression kind to the variant requires adding one here.
std::size_t count_expression(const Expression& expression) {
  return std::visit(ExpressionCount{}, expression.node);
}

// Walks the branches of conditions and the bodies of loops only, and records each loop whose
// body calls a model before looking inside it, so outer loops come before inner ones.
void find_loops(std::string_view flow, const Body& body, std::vector<CostLoop>& loops) {
  // A loop is listed with the count of its whole body, nested loops included. An outer loop
  // holding one call plus an inner loop with one call is listed with 2, then the inner one with 1.
  const auto loop = [&](const Body& loop_body) {
    if (const std::size_t calls = count_ai_calls(loop_body); calls != 0) {
      loops.push_back(CostLoop{std::string(flow), calls});
    }
    // Recursion happens whether or not the loop was listed. When the count is 0, no nested body
    // holds a call, so nothing more is found.
    find_loops(flow, loop_body, loops);
  };
  for (const Statement& statement : body) {
    // Only If, ForEach and Repeat are descended. Loops inside try, pretend or together bodies add
    // to the call count but are never listed as loops.
    if (const auto* condition = std::get_if<stmt::If>(&statement.node)) {
      find_loops(flow, condition->then_body, loops);
      for (const auto& [test, else_if_body] : condition->else_ifs) {
        find_loops(flow, else_if_body, loops);
      }
      find_loops(flow, condition->else_body, loops);
    } else if (const auto* each = std::get_if<stmt::ForEach>(&statement.node)) {
      loop(each->body);
    } else if (const auto* repeat = std::get_if<stmt::Repeat>(&statement.node)) {
      loop(repeat->body);
    }
  }
}

// Counts one body and finds its loops, under the name of the flow or job that holds it.
struct Tally {
  // The sum of count_ai_calls over every body added; this is what the estimated total multiplies.
  std::size_t ai_calls = 0;
  std::vector<CostLoop> loops;

  // `flow` is the label each found loop carries: the flow's or job's name, with no agent name.
  void add(std::string_view flow, const Body& body) {
    ai_calls += count_ai_calls(body);
    find_loops(flow, body, loops);
  }
};

// Suggestions come in a fixed order: cheaper model first, then one per listed loop, then at most
// one note about free runs.
std::vector<std::string> suggestions_for(const std::string& model, ModelPrice price,
                                         const Tally& tally) {
  std::vector<std::string> suggestions;
  // Set by the table entry, or by the listed price reaching kExpensivePerCall; the default price
  // is never expensive.
  if (price.is_expensive) {
    std::string text(kCheaperModelStart);
    text.append(model).append(kCheaperModelPrice);
    append_fixed_decimal(text, price.per_call, 3);
    suggestions.push_back(text.append(kCheaperModelEnd));
  }
  // Free models skip the loop suggestions, since every loop total would be $0.00.
  if (price.per_call > 0) {
    for (const CostLoop& loop : tally.loops) {
      std::string text(kLoopStart);
      text.append(loop.flow).append(kLoopCalls);
      append_unsigned(text, loop.ai_calls);
      text.append(kLoopThousand);
      const double calls = static_cast<double>(loop.ai_calls) * kLoopIterations;
      append_fixed_decimal(text, price.per_call * calls, 2);
      suggestions.push_back(text.append(kLoopEnd));
    }
  }
  // Checked after the loops, so a program with no calls still gets this note even when the model
  // is free.
  if (tally.ai_calls == 0) {
    suggestions.emplace_back(kNoAiCalls);
  } else if (price.per_call == 0) {
    suggestions.emplace_back(kLocalModel);
  }
  return suggestions;
}

}  // namespace

// Entries are tried in table order and the first substring hit wins. For example,
// "gpt-4o-mini-large" stops at "gpt-4o-mini" and never reaches "gpt-4o".
ModelPrice price_for_model(std::string_view model) {
  for (const PriceEntry& entry : kPrices) {
    if (model.find(entry.contains) != std::string_view::npos) return entry.price;
  }
  // The table above prices a call as about a thousand output tokens; a family it does not
  // know is priced the same way from the providers' list prices.
  if (const std::optional<TokenPrice> listed = listed_price(model)) {
    // Output tokens only. The call is expensive when this price reaches kExpensivePerCall.
    const double per_call = tokens_cost(*listed, 0, kOutputTokensPerCall);
    return {per_call, per_call >= kExpensivePerCall};
  }
  return kOtherModelPrice;
}

// Each top-level statement's count is added; nested bodies are reached through StatementCount.
std::size_t count_ai_calls(const Body& body) {
  std::size_t count = 0;
  for (const Statement& statement : body) count += std::visit(StatementCount{}, statement.node);
  return count;
}

namespace {

// Each agent's calls at its own model's price; the calls outside any job go to the first agent
// that names a model, as they do when the program runs.
std::vector<AgentCost> agent_costs(const Program& program) {
  // One entry per agent, in source order, filled during a single pass; prices are applied only
  // after the pass.
  std::vector<AgentCost> agents;
  std::size_t outside_jobs = 0;
  std::optional<std::size_t> first_with_model;
  // An agent inherits the first model named so far, not the nearest one. With agents A (none), B
  // (m1), C (none), D (m2), the models are unknown, m1, m1, m2.
  std::string first_model(kUnknownModel);
  for (const Declaration& declaration : program.declarations) {
    if (const auto* agent = std::get_if<AgentDecl>(&declaration.node)) {
      AgentCost cost{agent->name, std::string(kUnknownModel), 0, 0.0, agent->cost_limit,
                     agent->rate_limit};
      if (agent->model && !first_with_model) {
        first_with_model = agents.size();
        first_model = *agent->model;
      }
      cost.model = agent->model ? *agent->model : first_model;
      for (const JobDecl& job : agent->jobs) cost.ai_calls += count_ai_calls(job.body);
      agents.push_back(std::move(cost));
    } else if (const auto* job = std::get_if<JobDecl>(&declaration.node)) {
      // Top-level jobs and flows belong to no agent, so their calls are held until the pass ends.
      outside_jobs += count_ai_calls(job->body);
    } else if (const auto* flow = std::get_if<FlowDecl>(&declaration.node)) {
      outside_jobs += count_ai_calls(flow->body);
    }
  }
  // When no agent names a model, the calls outside jobs appear in no agent's total, although
  // analyze_cost still counts them.
  if (first_with_model) agents[*first_with_model].ai_calls += outside_jobs;
  for (AgentCost& agent : agents) {
    agent.per_run = price_for_model(agent.model).per_call * static_cast<double>(agent.ai_calls);
  }
  return agents;
}

// Whether the agents' section tells more than the report above it.
bool agents_worth_reporting(const std::vector<AgentCost>& agents) {
  // front() is reached only inside the loop, so an empty list returns false. A single agent is
  // reported only when it declares a limit.
  for (const AgentCost& agent : agents) {
    if (agent.cost_limit || agent.rate_limit || agent.model != agents.front().model) return true;
  }
  return false;
}

}  // namespace

// Example: a $2/day limit with $0.75 a run gives floor(2 / 0.75) + 1 = 3, so "after 3 runs". A
// limit per run exceeded by one run's estimate gives "after 1 run".
std::string limit_outlook(const CostLimit& limit, double per_run) {
  const bool per_run_limit = limit.per == "run";
  // A limit that is not per run never fits unless the run is free. $0.50 a run against $2/day
  // reports floor(4) + 1 = 5 runs.
  if (per_run <= 0 || (per_run_limit && per_run <= limit.amount)) return std::string(kFits);
  // The run that passes the limit: every run before it fits.
  const double runs = per_run_limit ? 1 : std::floor(limit.amount / per_run) + 1;
  std::string text(kMayExceed);
  append_plain_decimal(text, limit.amount);
  text.append("/").append(limit.per).append(kLimitAfter);
  append_plain_decimal(text, runs);
  return text.append(runs == 1 ? " run" : " runs");
}

namespace {

// Prints each agent line, then indented lines for the cost limit and rate limit it declares, and
// ends the section with an empty line.
void append_agent_costs(std::string& out, const std::vector<AgentCost>& agents) {
  out.append(kAgentsHeading);
  for (const AgentCost& agent : agents) {
    // The escape is an em dash, the same separator the loop lines use.
    out.append("    ").append(agent.name).append(" (").append(agent.model).append(") \u2014 ");
    append_unsigned(out, agent.ai_calls);
    out.append(kAgentCalls);
    append_money(out, agent.per_run);
    out.append(kPerRun);
    if (agent.cost_limit) {
      out.append("      costs at most $");
      append_plain_decimal(out, agent.cost_limit->amount);
      out.append(" per ").append(agent.cost_limit->per).append(": ");
      out.append(limit_outlook(*agent.cost_limit, agent.per_run)).append("\n");
    }
    if (agent.rate_limit) {
      // The count goes through std::to_string, not the decimal helpers used for amounts.
      out.append("      allow at most ").append(std::to_string(agent.rate_limit->count));
      out.append(" per ").append(agent.rate_limit->per).append("\n");
    }
  }
  out.append("\n");
}

}  // namespace

// Each agent that names a model overwrites `model`, so the last one sets the report's single
// price. Agent jobs are tallied under their own job names.
CostReport analyze_cost(const Program& program) {
  std::string model(kUnknownModel);
  Tally tally;
  for (const Declaration& declaration : program.declarations) {
    if (const auto* agent = std::get_if<AgentDecl>(&declaration.node)) {
      if (agent->model) model = *agent->model;
      for (const JobDecl& job : agent->jobs) tally.add(job.name, job.body);
    } else if (const auto* job = std::get_if<JobDecl>(&declaration.node)) {
      tally.add(job->name, job->body);
    } else if (const auto* flow = std::get_if<FlowDecl>(&declaration.node)) {
      tally.add(flow->name, flow->body);
    }
  }
  const ModelPrice price = price_for_model(model);
  CostReport report;
  report.suggestions = suggestions_for(model, price, tally);
  report.loops = std::move(tally.loops);
  report.model = std::move(model);
  report.cost_per_call = price.per_call;
  // Uses the single price for every counted call. The per-agent figures can differ when agents
  // name different models.
  report.estimated_total = price.per_call * static_cast<double>(tally.ai_calls);
  // A second, separate pass over the declarations, with its own rule for which model each call
  // uses.
  report.agents = agent_costs(program);
  return report;
}

// Sections appear in this order: heading with path, model and prices, loops, agents, suggestions.
// The optional ones are left out entirely when they have nothing to show.
std::string render_cost_report(const CostReport& report, std::string_view path) {
  std::string out(kReportHeading);
  out.append(path).append("\n\n");
  out.append(kModelLine).append(report.model).append("\n");
  out.append(kCostPerCallLine);
  append_money(out, report.cost_per_call);
  out.append("\n").append(kEstimatedTotalLine);
  append_money(out, report.estimated_total);
  out.append(kPerRun).append("\n");
  if (!report.loops.empty()) {
    out.append(kLoopsHeading);
    for (const CostLoop& loop : report.loops) {
      out.append("    \"").append(loop.flow).append("\" \u2014 ");
      append_unsigned(out, loop.ai_calls);
      out.append(kLoopLineEnd);
    }
    out.append("\n");
  }
  // The section is left out when every agent shares the first agent's model and none declares a
  // limit.
  if (agents_worth_reporting(report.agents)) append_agent_costs(out, report.agents);
  if (!report.suggestions.empty()) {
    out.append(kSuggestionsHeading);
    for (const std::string& suggestion : report.suggestions) {
      out.append("    - ").append(suggestion).append("\n");
    }
    out.append("\n");
  }
  return out;
}

}  // namespace pellix
