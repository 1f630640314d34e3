// The AI forms: each evaluates its operands, builds one prompt from fixed wording and asks it.
// In pretend mode the answer is made up and nothing is spent. An AI result inserted into a
// prompt is its answer alone, without its confidence and cost.
//
// A call inside an agent's job goes to that agent's model with its rules as the system
// instruction; any other call goes to the program's first model without one. Either way the
// limits of the agent whose model answers are kept: its worst case is set aside before the
// call and settled to the real cost after it.
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "ai/curl.h"

#include "base/text_format.h"
#include "interp/runtime.h"
#include "observe/tracer.h"

namespace pellix {
namespace {

constexpr std::string_view kNoModel =
    "No AI model configured. Add: agent NAME uses \"claude-sonnet-4-6\"";
constexpr std::string_view kPretendAnswer = "[pretend response]";
constexpr std::string_view kPretendModel = "pretend";
constexpr double kPretendConfidence = 0.85;
constexpr std::size_t kPreviewBytes = 60;
constexpr std::string_view kAlwaysRule = "Always: ";
constexpr std::string_view kNeverRule = "Never: ";

constexpr std::string_view kDebateHow =
    " rounds of arguments.\nFormat:\nFOR: [argument]\nAGAINST: [argument]\nAfter all rounds, "
    "give a VERDICT with your recommendation and confidence level.";
constexpr std::string_view kBlendHow =
    "\n\nBlend these into one coherent analysis. Find common themes, highlight disagreements, "
    "and produce a single recommendation.";
constexpr std::string_view kImagineHow =
    "\n\nProvide:\n1. Most likely outcome\n2. Best case scenario\n3. Worst case scenario\n4. Key "
    "assumptions\n5. Confidence level in your prediction";
constexpr std::string_view kRethinkDefault =
    "Consider the opposite conclusion. What if you're wrong?";
constexpr std::string_view kRethinkHow =
    "\n\nProvide:\n1. Your original conclusion\n2. The strongest counter-argument\n3. Whether you "
    "still stand by your original conclusion\n4. What would change your mind";
constexpr std::string_view kCompareHow =
    "\n\nProvide:\n1. Winner\n2. Key advantages of each\n3. Tradeoffs\n4. Recommendation";

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += separator;
    out += texts[i];
  }
  return out;
}

// The first bytes of a prompt, cut before a character that would not fit whole.
std::string_view preview(std::string_view prompt) {
  if (prompt.size() <= kPreviewBytes) return prompt;
  std::size_t end = kPreviewBytes;
  while (end > 0 && (static_cast<unsigned char>(prompt[end]) & 0xC0) == 0x80) --end;
  return prompt.substr(0, end);
}

// "Always: be polite\nNever: reveal customer emails", one line per rule in declared order.
std::string system_instruction(const std::vector<RuleDecl>& rules) {
  std::string text;
  for (const RuleDecl& rule : rules) {
    if (!text.empty()) text += '\n';
    text += rule.kind == RuleKind::Always ? kAlwaysRule : kNeverRule;
    text += rule.text;
  }
  return text;
}

// The limits as declared; one over a period the program misspelt is left out (the checker
// warns of it).
AgentTerms terms_of(const AgentDecl& agent) {
  AgentTerms terms{agent.name, std::nullopt, std::nullopt};
  if (agent.cost_limit) {
    if (const std::optional<Period> period = period_named(agent.cost_limit->per)) {
      terms.spend = SpendTerm{agent.cost_limit->amount, *period};
    }
  }
  if (agent.rate_limit) {
    if (const std::optional<Period> period = period_named(agent.rate_limit->per)) {
      terms.rate = RateTerm{agent.rate_limit->count, *period};
    }
  }
  return terms;
}

// How long a call may take, waiting for its turn included.
std::chrono::steady_clock::time_point call_deadline() {
  const Result<std::chrono::seconds> limit = model_call_time_limit(process_environment());
  return std::chrono::steady_clock::now() + (limit ? *limit : kDefaultModelCallTimeLimit);
}

// What a trace says of a call before it is made; its texts only `with_content`.
ModelCallEvent call_event(std::string_view form, const AiConfig& config, const std::string& prompt,
                          std::string_view agent, bool with_content) {
  ModelCallEvent event;
  event.form = form;
  event.agent = agent;
  event.provider = config.provider;
  event.model = config.model;
  event.base_url = config.base_url;
  if (with_content) {
    event.system_instruction = config.system_instruction;
    event.prompt = prompt;
  }
  event.api_key = config.api_key;
  return event;
}

}  // namespace

void Runtime::trace_to(const TraceTargets& targets) {
  tracer_ = targets ? std::make_unique<Tracer>(targets) : nullptr;
}

void Runtime::load_agent(const AgentDecl& agent) {
  Agent loaded{terms_of(agent), std::nullopt, system_instruction(agent.rules)};
  if (agent.model) loaded.config = AiConfig::from_env(*agent.model);
  std::size_t index = agent_named(agent.name);
  if (index == kNoAgent) {
    index = agents_.size();
    agents_.push_back(std::move(loaded));
  } else {
    agents_[index] = std::move(loaded);
  }
  if (agent.model && default_agent_ == kNoAgent) default_agent_ = index;
}

std::size_t Runtime::agent_named(std::string_view name) const {
  for (std::size_t i = 0; i < agents_.size(); ++i) {
    if (agents_[i].terms.name == name) return i;
  }
  return kNoAgent;
}

Result<Value> Runtime::ask(std::string_view form, const std::string& prompt) {
  if (pretend) {
    out_ << "  [pretend] would call AI: " << preview(prompt) << "...\n";
    if (tracer_ && tracer_->takes_calls()) {
      ModelCallEvent event;
      event.form = form;
      event.model = kPretendModel;
      if (tracer_->wants_content()) {
        event.prompt = prompt;
        event.answer = kPretendAnswer;
      }
      event.handling = CallHandling::Pretended;
      tracer_->model_call(std::move(event));
    }
    return Value::ai_result(AiResult{Value::text(std::string(kPretendAnswer)), kPretendConfidence,
                                     0.0, std::string(kPretendModel)});
  }
  const Agent* job_agent = job_agent_ != kNoAgent ? &agents_[job_agent_] : nullptr;
  std::optional<AiConfig> config =
      job_agent != nullptr && job_agent->config ? job_agent->config : ai_config;
  if (!config) return fail(std::string(kNoModel));
  // The limits kept are the running job's agent's, else those of the agent whose model
  // answers.
  const Agent* payer = job_agent != nullptr           ? job_agent
                       : default_agent_ != kNoAgent ? &agents_[default_agent_]
                                                    : nullptr;
  if (job_agent != nullptr) config->system_instruction = job_agent->rules;
  const AgentTerms* terms = payer != nullptr ? &payer->terms : nullptr;
  if (!allowance_) allowance_ = std::make_shared<Allowance>(AllowanceOptions{});
  const double worst = worst_case_cost(*config, prompt.size() + config->system_instruction.size());
  const auto deadline = terms != nullptr && terms->rate
                            ? call_deadline()
                            : std::chrono::steady_clock::time_point::max();
  std::optional<ModelCallEvent> event;
  CallOutcome outcome;
  config->outcome = &outcome;
  config->stop = stop_;
  if (tracer_ && tracer_->takes_calls()) {
    event = call_event(form, *config, prompt, terms != nullptr ? terms->name : "",
                       tracer_->wants_content());
  }
  Result<Permit> permit = allowance_->admit(terms, worst, run_ledger_, deadline, stop_);
  if (!permit) {
    if (event) {
      event->handling = CallHandling::Refused;
      event->error = permit.error().message;
      tracer_->model_call(std::move(*event));
    }
    return unexpected(std::move(permit).error());
  }
  config->time_already_spent = permit->waited;
  const auto sent = std::chrono::steady_clock::now();
  if (event) event->start = TraceClock::now();
  Result<AiResponse> answered = ai_caller_(*config, prompt);
  if (event) {
    event->latency = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - sent);
    event->outcome = outcome;
    if (outcome.is_replayed) event->handling = CallHandling::Replayed;
    if (answered) {
      if (tracer_->wants_content()) event->answer = answered->text;
      event->input_tokens = answered->input_tokens;
      event->output_tokens = answered->output_tokens;
      event->cost_usd = answered->cost;
    } else {
      event->error = answered.error().message;
    }
    tracer_->model_call(std::move(*event));
  }
  PX_TRY(AiResponse response, std::move(answered));
  // A replayed answer costs what it cost when recorded, so that reports and limits read as
  // they did then; only the ledger kept across runs is spared, as nothing was spent.
  if (outcome.is_replayed) {
    permit->settle_replayed(response.cost);
  } else {
    permit->settle(response.cost);
  }
  total_cost += response.cost;
  return Value::ai_result(AiResult{Value::text(std::move(response.text)), response.confidence,
                                   response.cost, std::move(response.model)});
}

Result<Value> Runtime::evaluate_ai(const ReasonExpr& reason) {
  PX_TRY(Value about, evaluate(*reason.about));
  std::string prompt = "About: " + display(answer_of(about)) + "\n";
  if (reason.action) prompt += "Task: " + *reason.action + "\n";
  return ask("reason", prompt);
}

Result<Value> Runtime::evaluate_ai(const expr::SenseExpr& sense) {
  PX_TRY(Value subject, evaluate(*sense.subject));
  return ask("sense", "Classify the tone/mood/intent of this text in one word: " + display(answer_of(subject)));
}

Result<Value> Runtime::evaluate_ai(const expr::TranslateExpr& translate) {
  PX_TRY(Value subject, evaluate(*translate.subject));
  return ask("translate", "Translate to " + translate.language + ": " + display(answer_of(subject)));
}

Result<Value> Runtime::evaluate_ai(const expr::SummarizeExpr& summarize) {
  PX_TRY(Value subject, evaluate(*summarize.subject));
  return ask("summarize", "Summarize this briefly: " + display(answer_of(subject)));
}

Result<Value> Runtime::evaluate_ai(const expr::DebateExpr& debate) {
  return ask("debate", "Debate this topic: \"" + debate.topic + "\"\nPresent " +
             std::to_string(debate.rounds) + std::string(kDebateHow));
}

Result<Value> Runtime::evaluate_ai(const expr::BlendExpr& blend) {
  std::string perspectives;
  for (std::size_t i = 0; i < blend.sources.size(); ++i) {
    PX_TRY(Value source, evaluate(blend.sources[i]));
    if (i > 0) perspectives += "\n\n";
    perspectives += "Perspective " + std::to_string(i + 1) + ": " + display(answer_of(source));
  }
  return ask("blend", "You have " + std::to_string(blend.sources.size()) +
             " different perspectives on a topic:\n\n" + perspectives + std::string(kBlendHow));
}

Result<Value> Runtime::evaluate_ai(const expr::ImagineExpr& imagine) {
  return ask("imagine", "Imagine this scenario and predict the outcomes:\n\n" + imagine.scenario +
             std::string(kImagineHow));
}

Result<Value> Runtime::evaluate_ai(const expr::RethinkExpr& rethink) {
  PX_TRY(Value original, evaluate(*rethink.original));
  const std::string challenges =
      rethink.challenges.empty() ? std::string(kRethinkDefault) : joined(rethink.challenges, "\n");
  return ask("rethink", "You previously concluded: " + display(answer_of(original)) +
             "\n\nNow rethink this conclusion:\n" + challenges + std::string(kRethinkHow));
}

Result<Value> Runtime::evaluate_ai(const expr::CompareExpr& compare) {
  PX_TRY(Value left, evaluate(*compare.left));
  PX_TRY(Value right, evaluate(*compare.right));
  const std::string criteria =
      compare.criteria.empty() ? "all relevant factors" : joined(compare.criteria, ", ");
  return ask("compare", "Compare these two options:\n\nOption A: " + display(answer_of(left)) + "\nOption B: " +
             display(answer_of(right)) + "\n\nCompare on: " + criteria + std::string(kCompareHow));
}

}  // namespace pellix
