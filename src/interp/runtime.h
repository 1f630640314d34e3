// The interpreter: one Runtime holds the loaded declarations, the single variable table, the
// stored record rows, the memory store, the running cost of model calls and the pretend flag,
// and runs flows, jobs and functions over the syntax tree.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ai/allowance.h"
#include "ai/provider.h"
#include "ai/spend.h"
#include "base/result.h"
#include "interp/memory.h"
#include "interp/records.h"
#include "interp/value.h"
#include "observe/trace_targets.h"
#include "syntax/ast.h"

namespace pellix {

class Tracer;

// How many calls of program functions, jobs and flows may be open at once before a call fails
// with "call depth limit exceeded". The runtime also watches the stack itself, so the limit
// holds in every build whatever the size of its frames.
inline constexpr std::size_t kMaxCallDepth = 10000;

inline constexpr std::string_view kStepLimitExceeded = "step limit exceeded";
inline constexpr std::string_view kRunStopped = "run stopped";

// A text literal read once: its plain pieces and its placeholders, each with the variable slot
// of its name (or of the part before the dot).
struct InterpolationPlan {
  struct Piece {
    std::string text;  // plain text, or the placeholder as written without braces
    bool is_placeholder = false;
    std::uint32_t slot = 0;  // the variable, for a placeholder
    std::uint32_t local = 0xFFFFFFFF;  // and its place in a function's frame, if it has one
    std::string member;      // the part after the first dot, up to a second one
    bool has_member = false;
  };
  std::vector<Piece> pieces;
  std::size_t expected_size = 0;  // the usual length of the text it makes
};

class Runtime {
 public:
  // An empty runtime: no model configuration, no declarations or variables, nothing stored,
  // no cost, pretend mode off. Lines that statements print go to `out`.
  explicit Runtime(std::ostream& out);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // Registers the records, functions, jobs (an agent's as "{agent}.{job}") and flows of
  // `program`, replacing entries of the same name; the first agent with a model fixes the
  // model configuration. Keeps its own copies. Never fails.
  void load(const Program& program);

  // Binds `args` to the declared parameters by position and runs the body; yields its value,
  // or the error that ended it ("flow \"{name}\" not found" when there is no such flow).
  Result<Value> run_flow(std::string_view name, std::vector<Value> args);
  Result<Value> run_job(std::string_view name, std::vector<Value> args);
  Result<Value> run_function(std::string_view name, std::vector<Value> args);

  // The value of the variable `name`, or null when no such variable has been set.
  const Value* find_variable(std::string_view name) const;
  // Sets the variable `name`, creating it when new.
  void set_variable(std::string_view name, Value value);

  // Evaluates an expression; yields its value or the error that ended it. The expression's
  // tree must outlive the runtime's use of it (the runtime keeps what it made of it).
  Result<Value> evaluate(const Expression& expression);

  // Bounds the work of every later run: each loop round and each call of a flow, job or
  // function takes one step, and a run that would take more fails with "step limit exceeded"
  // (which `try` can catch). Unbounded unless set; for running untrusted programs.
  void limit_steps(std::uint64_t steps) { steps_left_ = steps; }
  // Makes every later run fail with "run stopped" at its next step once `*stop` turns true,
  // so that another thread can end a run (a server's time limit). The flag must outlive the
  // runs.
  void stop_when(const std::atomic<bool>* stop) { stop_ = stop; }

  // Replaces the store of the rows that `create`, `find` and `delete` work on (by default an
  // in-memory one); `load` declares the program's record types in whichever store it has.
  void set_record_store(std::unique_ptr<RecordStore> store) { records_ = std::move(store); }
  RecordStore& records() { return *records_; }

  // Makes every later model call count against `allowance` (the budget, the spend ledger and
  // each agent's rate window), which the runtimes of other runs may share. Until then a
  // runtime has one of its own, which keeps spending in memory.
  void share_allowance(std::shared_ptr<Allowance> allowance) { allowance_ = std::move(allowance); }

  // Appends a line to `file` for every later run of a flow, job or function and for every
  // model call, asked or not; null stops it. The file may be shared with other runtimes.
  void trace_to(const TraceTargets& targets);

  // Replaces the procedure that makes model calls (by default `call_ai`).
  void set_ai_caller(AiCaller caller) { ai_caller_ = std::move(caller); }
  std::ostream& out() { return out_; }

  std::optional<AiConfig> ai_config;
  MemoryStore memory;
  double total_cost = 0.0;  // US dollars, every model call through this runtime
  bool pretend = false;

 private:
  // Hashes texts and views alike, so lookups by view build no string.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  template <typename T>
  using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

  // The variables of one function: each parameter and each name its body assigns, by place in
  // its frame (parameters first). Fixed once the function is loaded.
  struct FrameLayout {
    TextMap<std::uint32_t> index_of;
    std::uint32_t size = 0;
  };

  // A loaded flow, job or function: the runtime's own copy of its parameters and body, with
  // where each parameter goes (a variable slot for flows and jobs, a place in the frame for
  // functions).
  struct Callable {
    std::vector<Param> params;
    std::vector<std::uint32_t> param_slots;
    Body body;
    const CompiledNode* block = nullptr;  // the body, compiled
    std::unique_ptr<FrameLayout> frame;   // functions only
    std::uint32_t frame_size = 0;         // the frame's places, for functions
  };

  // Where a name lives for the code being compiled: always its slot in the shared table, and
  // its place in the running function's frame when it is one of the function's variables. A
  // frame variable not yet set reads the shared table's.
  static constexpr std::uint32_t kShared = 0xFFFFFFFF;
  struct VariableRef {
    std::uint32_t slot;
    std::uint32_t local = kShared;
  };

  // Callables by name; an entry keeps its index when a later load replaces it, so the index
  // can be cached in the tree like a variable slot.
  class Table {
   public:
    std::optional<std::uint32_t> find(std::string_view name) const;
    void set(const std::string& name, std::shared_ptr<const Callable> callable);
    const std::shared_ptr<const Callable>& at(std::uint32_t index) const { return entries_[index]; }

   private:
    TextMap<std::uint32_t> index_;
    std::vector<std::shared_ptr<const Callable>> entries_;
  };

  enum class Frame { Shared, OwnFrame };
  std::shared_ptr<const Callable> make_callable(const std::vector<Param>& params, const Body& body,
                                                Frame frame);
  Result<Value> run(const Table& table, std::string_view kind, std::string_view name,
                    std::vector<Value> args);
  // Binds the arguments from `args` (any number) and runs the body into `out`.
  bool call(const Callable& callable, Value* args, std::size_t count, Value& out);
  std::uint32_t slot_for(std::string_view name);
  // Both setters take the value by reference, so a move into place is the only copy.
  void set_slot(std::uint32_t slot, Value&& value) {
    slots_[slot] = std::move(value);
    is_set_[slot] = 1;
  }
  void set_slot(std::uint32_t slot, const Value& value) {
    slots_[slot] = value;
    is_set_[slot] = 1;
  }
  // The variable in `slot` for changing in place, or null when it is not set.
  Value* variable_for_update(std::uint32_t slot) { return is_set_[slot] ? &slots_[slot] : nullptr; }

  // Names resolved for the code being compiled (in the frame of the function being compiled or
  // run, else in the shared table), and variables read and written through what they resolved
  // to.
  VariableRef resolve(std::string_view name);
  const Value& read(VariableRef ref) const {
    if (ref.local != kShared && frame_[ref.local].set) return frame_[ref.local].value;
    return slots_[ref.slot];
  }
  // The same for a name known to be one of the running function's variables.
  const Value& read_local(VariableRef ref) const {
    const FramePlace& place = frame_[ref.local];
    return place.set ? place.value : slots_[ref.slot];
  }
  bool is_set(VariableRef ref) const {
    return (ref.local != kShared && frame_[ref.local].set) || is_set_[ref.slot];
  }
  void assign(VariableRef ref, Value&& value) {
    if (ref.local == kShared) return set_slot(ref.slot, std::move(value));
    frame_[ref.local].value = std::move(value);
    frame_[ref.local].set = 1;
  }
  void assign(VariableRef ref, const Value& value) {
    if (ref.local == kShared) return set_slot(ref.slot, value);
    frame_[ref.local].value = value;
    frame_[ref.local].set = 1;
  }
  // The variable for changing in place (the frame's when set there, else the shared table's),
  // or null when neither is set.
  Value* variable_for_update(VariableRef ref) {
    if (ref.local != kShared && frame_[ref.local].set) return &frame_[ref.local].value;
    return variable_for_update(ref.slot);
  }
  // Where a variable is kept for writing, in the frame or the table, and its set flag.
  Value& place_of(VariableRef ref) {
    return ref.local == kShared ? slots_[ref.slot] : frame_[ref.local].value;
  }
  std::uint8_t& set_flag_of(VariableRef ref) {
    return ref.local == kShared ? is_set_[ref.slot] : frame_[ref.local].set;
  }
  // Runs a function in a frame of its own (runtime_nodes.h, inlined into its callers).
  bool call_function(const Callable& callable, Value* args, std::size_t count, Value& out);
  // After a body failed: whether it was a `return` below its top, whose value then goes into
  // `out`.
  bool take_return(Value& out);
  bool call_shared(const Callable& callable, Value* args, std::size_t count, Value& out);
  // Makes room for frames up to `top` places (growing moves every frame).
  void grow_frames(std::size_t top);
  // Takes one call level, or fails with the depth error when too many calls are open or the
  // stack is nearly used up.
  bool enter_call() {
    const char here = 0;
    const auto used =
        static_cast<std::size_t>(stack_base_ > &here ? stack_base_ - &here : &here - stack_base_);
    if (call_depth_ >= kMaxCallDepth || used > stack_budget_) [[unlikely]] {
      return fail_call_depth();
    }
    if (!take_step()) [[unlikely]] return false;
    ++call_depth_;
    return true;
  }
  bool fail_call_depth();
  // Compiles a callable's own body: a `return` that ends it is just its value there.
  const CompiledNode& compile_body(const Body& body);

  // Compiled nodes (runtime_nodes.h). The node of a tree node is made on first use and kept
  // in the tree node's cache; the runtime owns every node it made.
  const CompiledNode& node_for(const Expression& expression);
  const CompiledNode& node_for(const Statement& statement);
  const CompiledNode& compile(const Expression& expression);  // runtime_expressions.cc
  const CompiledNode& compile(const Statement& statement);    // runtime_statements.cc
  const CompiledNode& compile_block(const Body& body);        // runtime_statements.cc
  const CompiledNode& block_of(std::vector<const CompiledNode*> statements);
  // `name = value` as one node when the value is arithmetic on variables and constants; null
  // for every other value (runtime_expressions.cc).
  const CompiledNode* compile_assignment(VariableRef ref, const Expression& value);
  // `if condition` with a comparison of variables and constants as its condition, made as one
  // node; null for any other condition.
  const CompiledNode* compile_branch(const Expression& condition, const CompiledNode& then_body,
                                     const CompiledNode& otherwise);
  template <typename Tree>
  const CompiledNode& cached_node(const Tree& tree);
  template <typename Node, typename... Args>
  const Node& make_node(Args&&... args);
  // Takes one step of the budget; false, with the error recorded, when none is left.
  bool take_step() {
    if (steps_left_ == 0 || (stop_ != nullptr && stop_->load(std::memory_order_relaxed)))
        [[unlikely]] {
      return refuse_step();
    }
    --steps_left_;
    return true;
  }
  bool refuse_step();
  // Records `message` as the error of the node being run; yields false for the node to return.
  bool fail_with(std::string message) {
    error_ = std::move(message);
    return false;
  }
  // Moves a result's value into `out`, or its error into the runtime.
  bool deliver(Result<Value> result, Value& out);
  struct ExpressionNodes;
  struct StatementNodes;

  // Expressions (runtime_expressions.cc).
  InterpolationPlan make_plan(std::string_view text);
  std::string interpolate(const InterpolationPlan& plan) const;

  // Action statements (runtime_actions.cc).
  Result<Value> execute(const stmt::Remember& remember);
  Result<Value> execute(const stmt::Recall& recall);
  Result<Value> execute(const stmt::Forget& forget);
  Result<Value> execute(const stmt::Teach& teach);
  Result<Value> execute(const stmt::Narrate& narrate);
  Result<Value> execute(const stmt::Log& log);
  Result<Value> execute(const stmt::Flag& flag);
  Result<Value> execute(const stmt::Notify& notify);
  Result<Value> execute(const stmt::Undo& undo);
  Result<Value> execute(const stmt::Send& send);
  Result<Value> execute(const stmt::CallApi& call);
  Result<Value> execute(const stmt::Run& run);
  Result<Value> execute(const stmt::Create& create);
  Result<Value> execute(const stmt::Update& update);
  Result<Value> execute(const stmt::Delete& deletion);
  // Whether `condition` holds with the fields of `row` readable as variables; the variables
  // of those names are as they were afterwards.
  Result<bool> holds_for_row(const CompiledNode& condition, const Map& row);
  // The rows of `type` for which `condition` holds (every row when it is null), as a list.
  bool find_rows(std::string_view type, const CompiledNode* condition, Value& out);

  // An agent as its model calls need it: its limits, its model's configuration (none when it
  // names no model) and its rules as one system instruction.
  struct Agent {
    AgentTerms terms;
    std::optional<AiConfig> config;
    std::string rules;
  };
  static constexpr std::size_t kNoAgent = SIZE_MAX;

  // AI forms (runtime_ai.cc): each builds one prompt and asks it, as the agent whose job is
  // running (else with the program's first model, under its agent's limits).
  void load_agent(const AgentDecl& agent);
  std::size_t agent_named(std::string_view name) const;
  Result<Value> ask(std::string_view form, const std::string& prompt);
  Result<Value> evaluate_ai(const ReasonExpr& reason);
  Result<Value> evaluate_ai(const expr::SenseExpr& sense);
  Result<Value> evaluate_ai(const expr::TranslateExpr& translate);
  Result<Value> evaluate_ai(const expr::SummarizeExpr& summarize);
  Result<Value> evaluate_ai(const expr::DebateExpr& debate);
  Result<Value> evaluate_ai(const expr::BlendExpr& blend);
  Result<Value> evaluate_ai(const expr::ImagineExpr& imagine);
  Result<Value> evaluate_ai(const expr::RethinkExpr& rethink);
  Result<Value> evaluate_ai(const expr::CompareExpr& compare);

  std::ostream& out_;
  AiCaller ai_caller_;
  std::vector<Agent> agents_;
  std::size_t job_agent_ = kNoAgent;      // the agent whose job is running
  std::size_t default_agent_ = kNoAgent;  // the first agent that names a model
  std::shared_ptr<Allowance> allowance_;
  std::unique_ptr<Tracer> tracer_;  // null unless tracing
  MemoryLedger run_ledger_;               // what this run spent, for limits per run
  // The one variable table, addressed by slot: names are resolved to slots once and the slot
  // cached in the runtime's own copy of the tree, so a variable read is an index.
  std::vector<Value> slots_;
  std::vector<std::uint8_t> is_set_;
  TextMap<std::uint32_t> slot_of_;
  std::unique_ptr<RecordStore> records_;
  // Every node this runtime compiled, and the mark its caches in trees carry.
  std::vector<std::unique_ptr<CompiledNode>> nodes_;
  std::uint64_t id_;
  // The error of the node that failed last, until it is handed on.
  std::string error_;
  Table functions_;
  Table jobs_;
  Table flows_;
  std::size_t call_depth_ = 0;
  // The frames of the functions running, one above the other: each place's value and whether
  // it has been set. The running function's frame starts at frame_base_ (where frame_ points,
  // so a read is one index) and ends at frame_top_; layout_ is its layout (null while a flow or
  // job runs), which names compiled now resolve in.
  struct FramePlace {
    Value value;
    std::uint8_t set = 0;
  };
  std::vector<FramePlace> frames_;
  std::size_t frames_size_ = 0;  // frames_.size(), kept at hand for every call's check
  FramePlace* frame_ = nullptr;
  std::size_t frame_base_ = 0;
  std::size_t frame_top_ = 0;
  const FrameLayout* layout_ = nullptr;
  // A `return` below the top of a body ends every statement around it as a failure would; this
  // tells the call that it was a return, with its value.
  bool returning_ = false;
  Value returned_;
  std::uint64_t steps_left_ = UINT64_MAX;
  const std::atomic<bool>* stop_ = nullptr;
  const char* stack_base_ = nullptr;
  std::size_t stack_budget_ = 0;
};

}  // namespace pellix
