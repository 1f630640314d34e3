// The runtime's tables, loading, the three entry points and the variable table.
#include "interp/runtime.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <variant>

#include "interp/runtime_nodes.h"
#include "observe/tracer.h"

namespace pellix {
namespace {

constexpr std::string_view kCallDepthExceeded = "call depth limit exceeded";

// The stack the runtime allows itself: half of the thread's limit, at most 4 MiB, so that the
// rest of the process keeps its share whatever the build's frame sizes.
std::size_t stack_budget() {
  constexpr std::size_t kMaxBudget = std::size_t{4} << 20;
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return kMaxBudget;
  }
  return std::min(kMaxBudget, static_cast<std::size_t>(limit.rlim_cur) / 2);
}

// Marks the caches a runtime fills in trees; 0 is never handed out, so an empty cache never
// matches.
std::uint64_t next_runtime_id() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

std::string not_found(std::string_view kind, std::string_view name) {
  std::string message(kind);
  message.append(" \"").append(name).append("\" not found");
  return message;
}

// Calls `add` with every name a body assigns: by `=`, by `change name to`, or as a loop's item,
// in nested blocks too. The other statements assign nothing and hold no block.
template <typename Add>
void for_each_assigned_name(const Body& body, const Add& add);

template <typename Add>
struct AssignedNames {
  const Add& add;

  void operator()(const stmt::Assignment& s) const { add(s.name); }
  void operator()(const stmt::Change& s) const {
    if (!s.field) add(s.target);
  }
  void operator()(const stmt::ForEach& s) const {
    add(s.item);
    for_each_assigned_name(s.body, add);
  }
  void operator()(const stmt::If& s) const {
    for_each_assigned_name(s.then_body, add);
    for (const auto& [condition, body] : s.else_ifs) for_each_assigned_name(body, add);
    for_each_assigned_name(s.else_body, add);
  }
  void operator()(const stmt::Match& s) const {
    for (const MatchArm& arm : s.arms) for_each_assigned_name(arm.body, add);
  }
  void operator()(const stmt::ConfidenceMatch& s) const {
    for (const ConfidenceArm& arm : s.arms) for_each_assigned_name(arm.body, add);
  }
  void operator()(const stmt::Repeat& s) const { for_each_assigned_name(s.body, add); }
  void operator()(const stmt::Try& s) const {
    for_each_assigned_name(s.body, add);
    for_each_assigned_name(s.on_fail, add);
    if (s.on_timeout) for_each_assigned_name(s.on_timeout->second, add);
  }
  void operator()(const stmt::Assume& s) const { for_each_assigned_name(s.but_if_wrong, add); }
  void operator()(const stmt::Pretend& s) const { for_each_assigned_name(s.body, add); }
  void operator()(const stmt::Together& s) const { for_each_assigned_name(s.body, add); }
  void operator()(const stmt::Check& s) const { for_each_assigned_name(s.check.otherwise, add); }
  template <typename Other>
  void operator()(const Other&) const {}
};

template <typename Add>
void for_each_assigned_name(const Body& body, const Add& add) {
  for (const Statement& statement : body) std::visit(AssignedNames<Add>{add}, statement.node);
}

}  // namespace

Runtime::Runtime(std::ostream& out)
    : out_(out),
      ai_caller_(call_ai),
      records_(std::make_unique<MemoryRecordStore>()),
      id_(next_runtime_id()) {
  const char here = 0;
  stack_base_ = &here;
  stack_budget_ = stack_budget();
}

Runtime::~Runtime() = default;

std::optional<std::uint32_t> Runtime::Table::find(std::string_view name) const {
  const auto found = index_.find(name);
  if (found == index_.end()) return std::nullopt;
  return found->second;
}

void Runtime::Table::set(const std::string& name, std::shared_ptr<const Callable> callable) {
  if (const auto found = index_.find(name); found != index_.end()) {
    entries_[found->second] = std::move(callable);
    return;
  }
  index_.emplace(name, static_cast<std::uint32_t>(entries_.size()));
  entries_.push_back(std::move(callable));
}

// A function's frame holds its parameters and every name its body assigns anywhere; the names
// are known before the body is compiled, so each read in it resolves to the frame or the
// shared table once.
std::shared_ptr<const Runtime::Callable> Runtime::make_callable(const std::vector<Param>& params,
                                                                const Body& body, Frame frame) {
  auto callable = std::make_shared<Callable>(Callable{params, {}, body, nullptr, nullptr, 0});
  const FrameLayout* const saved_layout = layout_;
  if (frame == Frame::OwnFrame) {
    callable->frame = std::make_unique<FrameLayout>();
    FrameLayout& layout = *callable->frame;
    const auto add = [&layout](const std::string& name) {
      if (layout.index_of.emplace(name, layout.size).second) ++layout.size;
    };
    for (const Param& param : params) add(param.name);
    for_each_assigned_name(callable->body, add);
    callable->frame_size = layout.size;
  }
  layout_ = callable->frame.get();
  for (const Param& param : params) {
    const VariableRef ref = resolve(param.name);
    callable->param_slots.push_back(frame == Frame::OwnFrame ? ref.local : ref.slot);
  }
  callable->block = &compile_body(callable->body);
  layout_ = saved_layout;
  return callable;
}

void Runtime::load(const Program& program) {
  for (const Declaration& declaration : program.declarations) {
    if (const auto* record = std::get_if<RecordDecl>(&declaration.node)) {
      records_->declare(record->name);
    } else if (const auto* agent = std::get_if<AgentDecl>(&declaration.node)) {
      if (agent->model && !ai_config) ai_config = AiConfig::from_env(*agent->model);
      load_agent(*agent);
      for (const JobDecl& job : agent->jobs) {
        jobs_.set(agent->name + "." + job.name,
                  make_callable(job.params, job.body, Frame::Shared));
      }
    } else if (const auto* function = std::get_if<FunctionDecl>(&declaration.node)) {
      functions_.set(function->name,
                     make_callable(function->params, function->body, Frame::OwnFrame));
    } else if (const auto* job = std::get_if<JobDecl>(&declaration.node)) {
      jobs_.set(job->name, make_callable(job->params, job->body, Frame::Shared));
    } else if (const auto* flow = std::get_if<FlowDecl>(&declaration.node)) {
      flows_.set(flow->name, make_callable(flow->params, flow->body, Frame::Shared));
    }
  }
}

Result<Value> Runtime::run_flow(std::string_view name, std::vector<Value> args) {
  return run(flows_, "flow", name, std::move(args));
}

// An agent's job ("{agent}.{job}") makes its model calls as that agent, and so does all it
// runs; the agent of the caller comes back when it ends.
Result<Value> Runtime::run_job(std::string_view name, std::vector<Value> args) {
  const std::size_t caller_agent = job_agent_;
  if (const std::size_t dot = name.find('.'); dot != std::string_view::npos) {
    if (const std::size_t agent = agent_named(name.substr(0, dot)); agent != kNoAgent) {
      job_agent_ = agent;
    }
  }
  Result<Value> result = run(jobs_, "job", name, std::move(args));
  job_agent_ = caller_agent;
  return result;
}

Result<Value> Runtime::run_function(std::string_view name, std::vector<Value> args) {
  return run(functions_, "function", name, std::move(args));
}

Result<Value> Runtime::run(const Table& table, std::string_view kind, std::string_view name,
                           std::vector<Value> args) {
  const auto index = table.find(name);
  if (!index) return fail(not_found(kind, name));
  if (tracer_) tracer_->begin(kind, name);
  Value result;
  const bool ok = call(*table.at(*index), args.data(), args.size(), result);
  if (tracer_) tracer_->end(ok ? nullptr : &error_);
  if (!ok) return fail(std::move(error_));
  return result;
}

Result<Value> Runtime::evaluate(const Expression& expression) {
  Value value;
  if (!node_for(expression).run(*this, value)) return fail(std::move(error_));
  return value;
}

bool Runtime::deliver(Result<Value> result, Value& out) {
  if (!result) return fail_with(std::move(result).error().message);
  out = std::move(*result);
  return true;
}

// Parameters bind by position: a flow's or job's into the one variable table, a function's
// into a frame of its own for this call. A parameter without an argument stays unset (and so
// reads what the shared table holds). Loading happens only between runs, never inside a body,
// so the callable stays in place for the length of the call.
//
// Deep recursion in a program ends in an error, not in a crash: by count, and by the stack
// actually used. A `return` below the top of the body arrives here as a failure marked as a
// return, and becomes the call's value.
bool Runtime::call(const Callable& callable, Value* args, std::size_t count, Value& out) {
  if (callable.frame) return call_function(callable, args, count, out);
  if (!enter_call()) [[unlikely]] return false;
  const FrameLayout* const saved_layout = layout_;
  layout_ = nullptr;
  const bool ok = call_shared(callable, args, count, out);
  layout_ = saved_layout;
  --call_depth_;
  return ok || take_return(out);
}

bool Runtime::take_return(Value& out) {
  if (!returning_) return false;
  returning_ = false;
  out = std::move(returned_);
  return true;
}

bool Runtime::fail_call_depth() { return fail_with(std::string(kCallDepthExceeded)); }

bool Runtime::refuse_step() {
  return fail_with(std::string(steps_left_ == 0 ? kStepLimitExceeded : kRunStopped));
}

bool Runtime::call_shared(const Callable& callable, Value* args, std::size_t count, Value& out) {
  const std::size_t bound = std::min(count, callable.param_slots.size());
  for (std::size_t i = 0; i < bound; ++i) set_slot(callable.param_slots[i], std::move(args[i]));
  return callable.block->run(*this, out);
}

void Runtime::grow_frames(std::size_t top) {
  frames_.resize(std::max(top, 2 * frames_.size()));
  frames_size_ = frames_.size();
  frame_ = frames_.data() + frame_base_;
}

Runtime::VariableRef Runtime::resolve(std::string_view name) {
  VariableRef ref{slot_for(name)};
  if (layout_ != nullptr) {
    if (const auto found = layout_->index_of.find(name); found != layout_->index_of.end()) {
      ref.local = found->second;
    }
  }
  return ref;
}

std::uint32_t Runtime::slot_for(std::string_view name) {
  const auto found = slot_of_.find(name);
  if (found != slot_of_.end()) return found->second;
  const auto slot = static_cast<std::uint32_t>(slots_.size());
  slot_of_.emplace(std::string(name), slot);
  slots_.emplace_back();
  is_set_.push_back(0);
  return slot;
}

const Value* Runtime::find_variable(std::string_view name) const {
  const auto found = slot_of_.find(name);
  if (found == slot_of_.end() || !is_set_[found->second]) return nullptr;
  return &slots_[found->second];
}

void Runtime::set_variable(std::string_view name, Value value) {
  set_slot(slot_for(name), std::move(value));
}

}  // namespace pellix
