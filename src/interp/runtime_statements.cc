// Statement lists and the statements that steer execution: conditions, matching, loops,
// early exit, recovery and checks.
#include <string>
#include <utility>
#include <variant>

#include "base/text_format.h"
#include "interp/runtime_nodes.h"

namespace pellix {
namespace {

// The message a `need` statement fails with when it gives no text of its own.
constexpr std::string_view kPreconditionFailed = "precondition failed";
constexpr std::string_view kStopped = "stopped";
// Printed by an assumption just before its recovery block runs, whether or not that block later
// fails.
constexpr std::string_view kAssumptionFailed = "  assumption failed \u2014 running recovery\n";
constexpr std::string_view kPretendBanner = "  [pretend mode \u2014 no real actions]\n";
constexpr std::string_view kCheckPassed = "  checked: passed\n";

// Whether a confidence falls in the named level; the boundaries belong to the lower level.
bool level_matches(std::string_view level, double confidence) {
  // Worked: 0.95 fails `> 0.95` and is "confident", 0.8 is "probable", and 0.4 is "doubtful". A
  // level name outside these five matches no confidence, so its arm can never be chosen.
  if (level == "certain") return confidence > 0.95;
  if (level == "confident") return confidence > 0.8 && confidence <= 0.95;
  if (level == "probable") return confidence > 0.6 && confidence <= 0.8;
  if (level == "uncertain") return confidence > 0.4 && confidence <= 0.6;
  if (level == "doubtful") return confidence <= 0.4;
  return false;
}

// Any value that is not an AI result counts as confidence 1.0, so it lands in "certain" and passes
// every ConfidenceAbove check whose threshold is below 1.0.
double confidence_of(const Value& value) {
  return value.is(ValueKind::AiResult) ? value.as_ai_result().confidence : 1.0;
}

// Only a bare identifier spelled `otherwise` counts. This is decided once when compiling, and the
// pattern is still compiled and run like any other pattern.
bool is_otherwise(const Expression& pattern) {
  const auto* identifier = std::get_if<expr::Identifier>(&pattern.node);
  return identifier != nullptr && identifier->name == "otherwise";
}

// An AI result is looked into through the value it wraps. A target that is not a map, after that
// unwrapping, has no fields at all.
bool has_field(const Value& value, std::string_view field) {
  const Value* map = &value;
  if (value.is(ValueKind::AiResult)) map = &value.as_ai_result().value;
  return map->is(ValueKind::Map) && map->as_map().find(field) != nullptr;
}

// Restores the pretend flag when a pretend block ends, also when its body fails.
class PretendScope {
 public:
  // The old flag is saved before it is set, so a pretend block nested in another restores true on
  // exit rather than clearing the outer block's mode.
  explicit PretendScope(bool& flag) : flag_(flag), saved_(flag) { flag_ = true; }
  PretendScope(const PretendScope&) = delete;
  PretendScope& operator=(const PretendScope&) = delete;
  // Runs on every way out of Pretend::run, including a failing body and a `return` passing
  // through.
  ~PretendScope() { flag_ = saved_; }

 private:
  bool& flag_;
  bool saved_;
};

}  // namespace

// One node class per kind of statement that steers execution or changes variables; the
// actions on records, memory and the outside world run through the runtime's own procedures.
struct Runtime::StatementNodes {
  using Node = CompiledNode;

  // `name = value`; whether the name is the running function's own is known when compiled.
  template <bool kInFrame>
  class Assign final : public Node {
   public:
    // Both references point at nodes owned by the runtime's node list, which keeps each node at a
    // fixed address for the runtime's life.
    Assign(VariableRef ref, const Node& value) : ref_(ref), value_(value) {}
    // The value stays in `out` as the statement's result, for example as a block's last value, so
    // the variable gets a copy of it.
    bool run(Runtime& runtime, Value& out) const override {
      if (!value_.run(runtime, out)) return false;
      set(runtime, Value(out));
      return true;
    }
    // Used when the result is unused, so the value is moved into the variable and no copy is made.
    bool exec(Runtime& runtime) const override {
      Value value;
      if (!value_.run(runtime, value)) return false;
      set(runtime, std::move(value));
      return true;
    }

   private:
    // Called only after the value node has finished. A call inside that value may grow and move
    // the frames, and call_function sets `frame_` again when it returns, so reading `frame_` here
    // finds the current frame.
    void set(Runtime& runtime, Value&& value) const {
      if constexpr (kInFrame) {
        FramePlace& place = runtime.frame_[ref_.local];
        place.value = std::move(value);
        place.set = 1;
      } else {
        runtime.set_slot(ref_.slot, std::move(value));
      }
    }

    VariableRef ref_;
    const Node& value_;
  };

  // `name = value` where the value only reads variables and constants: it is made in the
  // variable's own place, without a copy.
  class AssignInPlace final : public Node {
   public:
    // Chosen only when the value node reports is_pure. Such a node cannot move the variable
    // tables, and it writes its target only once it cannot fail. That makes it possible to write
    // straight into the variable's place, even for `x = x`.
    AssignInPlace(VariableRef ref, const Node& value) : ref_(ref), value_(value) {}
    bool run(Runtime& runtime, Value& out) const override {
      if (!exec(runtime)) return false;
      // The variable now holds the value, so the statement's result is a copy taken from it.
      out = runtime.place_of(ref_);
      return true;
    }
    bool exec(Runtime& runtime) const override {
      if (!value_.run(runtime, runtime.place_of(ref_))) return false;
      // The set flag is raised only after success. A pure node that fails has, by its contract,
      // left the place untouched.
      runtime.set_flag_of(ref_) = 1;
      return true;
    }

   private:
    VariableRef ref_;
    const Node& value_;
  };

  // Sets a variable, or one entry of a map held in a variable (nothing happens when the
  // variable holds no map).
  class Change final : public Node {
   public:
    // The field is held by reference to the statement's own optional, so the statement tree must
    // live at least as long as this node.
    Change(VariableRef ref, const std::optional<std::string>& field, const Node& value)
        : ref_(ref), field_(field), value_(value) {}
    bool run(Runtime& runtime, Value& out) const override {
      if (!value_.run(runtime, out)) return false;
      // Without a field the whole variable is assigned a copy of `out`. With a field, a missing
      // variable or a non-map is skipped silently, and the statement still yields the value and
      // succeeds.
      if (!field_) {
        runtime.assign(ref_, out);
      } else if (Value* target = runtime.variable_for_update(ref_);
                 target != nullptr && target->is(ValueKind::Map)) {
        target->set_entry(*field_, out);
      }
      return true;
    }

   private:
    VariableRef ref_;
    const std::optional<std::string>& field_;
    const Node& value_;
  };

  // Appends to a list held in a variable; nothing happens when it holds no list.
  class Add final : public Node {
   public:
    Add(VariableRef ref, const Node& item) : ref_(ref), item_(item) {}
    // The item is evaluated before the variable is looked up. Running it could move the variable
    // tables and leave an earlier pointer dangling.
    bool run(Runtime& runtime, Value& out) const override {
      Value item;
      // A failing item leaves the list unchanged. The statement's value is always Nothing.
      if (!item_.run(runtime, item)) return false;
      Value* list = runtime.variable_for_update(ref_);
      if (list != nullptr && list->is(ValueKind::List)) list->append(std::move(item));
      out = Value();
      return true;
    }

   private:
    VariableRef ref_;
    const Node& item_;
  };

  // Elements go when their display text equals the item's, so 1 and "1" both go; an AI result
  // counts as its answer on either side.
  class Remove final : public Node {
   public:
    Remove(VariableRef ref, const Node& item) : ref_(ref), item_(item) {}
    bool run(Runtime& runtime, Value& out) const override {
      Value item;
      // As in Add, the item is run first and the list pointer is taken only afterwards.
      if (!item_.run(runtime, item)) return false;
      Value* list = runtime.variable_for_update(ref_);
      if (list != nullptr && list->is(ValueKind::List)) {
        // The item's text is computed once. Worked: removing 1 from [1, "1", 2] compares "1" with
        // each element's text and leaves [2].
        const std::string text = display(answer_of(item));
        list->remove_elements_if(
            [&](const Value& element) { return display(answer_of(element)) == text; });
      }
      out = Value();
      return true;
    }

   private:
    VariableRef ref_;
    const Node& item_;
  };

  // The general form, built only when there is at least one `else if`. Otherwise IfElse or a fused
  // branch is used.
  class If final : public Node {
   public:
    struct Branch {
      const Node* condition;
      const Node* body;
    };
    If(std::vector<Branch> branches, const Node& otherwise)
        : branches_(std::move(branches)), otherwise_(otherwise) {}
    bool run(Runtime& runtime, Value& out) const override {
      const Node* body = nullptr;
      // `body` is set only when choose returns true, and `&&` skips the call otherwise, so a null
      // body is never run.
      return choose(runtime, body) && body->run(runtime, out);
    }
    bool exec(Runtime& runtime) const override {
      const Node* body = nullptr;
      return choose(runtime, body) && body->exec(runtime);
    }

   private:
    // The body of the first branch whose condition holds, else the otherwise block.
    bool choose(Runtime& runtime, const Node*& body) const {
      // Conditions are tested in order, and those after the first that holds are not evaluated at
      // all. A failing condition fails the whole statement, with no branch run.
      for (const Branch& branch : branches_) {
        bool holds = false;
        if (!branch.condition->test(runtime, holds)) return false;
        if (holds) {
          body = branch.body;
          return true;
        }
      }
      // The otherwise block always exists. For a missing `else` it is an empty block whose value
      // is Nothing.
      body = &otherwise_;
      return true;
    }

    std::vector<Branch> branches_;  // the `if` and every `else if`, in order
    const Node& otherwise_;
  };

  // `if … otherwise`, the common form, without the list of branches.
  class IfElse final : public Node {
   public:
    // Built for an `if` without `else if` when compile_branch offers no fused node of its own.
    IfElse(const Node& condition, const Node& then_body, const Node& otherwise)
        : condition_(condition), then_body_(then_body), otherwise_(otherwise) {}
    bool run(Runtime& runtime, Value& out) const override {
      bool holds = false;
      if (!condition_.test(runtime, holds)) return false;
      return (holds ? then_body_ : otherwise_).run(runtime, out);
    }
    bool exec(Runtime& runtime) const override {
      bool holds = false;
      if (!condition_.test(runtime, holds)) return false;
      return (holds ? then_body_ : otherwise_).exec(runtime);
    }

   private:
    const Node& condition_;
    const Node& then_body_;
    const Node& otherwise_;
  };

  // Every pattern up to the matching one is evaluated; "otherwise" matches anything.
  class Match final : public Node {
   public:
    // `is_otherwise` is fixed when compiling. `pattern` is still run for such an arm before the
    // flag is looked at.
    struct Arm {
      const Node* pattern;
      bool is_otherwise;
      const Node* body;
    };
    Match(const Node& subject, std::vector<Arm> arms) : subject_(subject), arms_(std::move(arms)) {}
    bool run(Runtime& runtime, Value& out) const override {
      Value subject;
      // The subject is evaluated once and compared with each pattern in turn.
      if (!subject_.run(runtime, subject)) return false;
      for (const Arm& arm : arms_) {
        Value pattern;
        if (!arm.pattern->run(runtime, pattern)) return false;
        // Worked: subject 2 with arms `1` and `otherwise`. Pattern 1 runs and differs, then the
        // otherwise pattern runs and its arm is chosen. When no arm matches, the value is Nothing.
        if (equals(subject, pattern) || arm.is_otherwise) return arm.body->run(runtime, out);
      }
      out = Value();
      return true;
    }

   private:
    const Node& subject_;
    std::vector<Arm> arms_;
  };

  class ConfidenceMatch final : public Node {
   public:
    // `level` points at the arm's text in the statement tree, which must outlive the node.
    struct Arm {
      const std::string* level;
      const Node* body;
    };
    ConfidenceMatch(const Node& subject, std::vector<Arm> arms)
        : subject_(subject), arms_(std::move(arms)) {}
    bool run(Runtime& runtime, Value& out) const override {
      Value subject;
      if (!subject_.run(runtime, subject)) return false;
      // Worked: an AI result at 0.7 selects a "probable" arm. A plain number counts as 1.0 and can
      // only select "certain".
      const double confidence = confidence_of(subject);
      for (const Arm& arm : arms_) {
        // The first matching arm wins, so a later arm with the same level never runs.
        if (level_matches(*arm.level, confidence)) return arm.body->run(runtime, out);
      }
      out = Value();
      return true;
    }

   private:
    const Node& subject_;
    std::vector<Arm> arms_;
  };

  // The elements are those of the list when the loop starts; the item variable keeps the last.
  class ForEach final : public Node {
   public:
    ForEach(VariableRef ref, const Node& collection, const Node* filter, const Node& body)
        : ref_(ref), collection_(collection), filter_(filter), body_(body) {}
    bool run(Runtime& runtime, Value& out) const override {
      Value collection;
      if (!collection_.run(runtime, collection)) return false;
      out = Value();
      // A collection that is not a list runs no iterations and is no error. The loop's value is
      // Nothing in every case.
      if (!collection.is(ValueKind::List)) return true;
      for (const Value& element : collection.as_list()) {
        // Each element costs one step before anything else happens. A false from take_step ends
        // the loop as a failure.
        if (!runtime.take_step()) return false;
        // The item is assigned before the filter runs, so the filter sees the current element
        // through the variable. A filtered-out element is still left in the variable.
        runtime.assign(ref_, element);
        if (filter_ != nullptr) {
          bool holds = false;
          if (!filter_->test(runtime, holds)) return false;
          if (!holds) continue;
        }
        // Body values are discarded through exec. A failure or a `return` in the body ends the
        // loop at once.
        if (!body_.exec(runtime)) return false;
      }
      return true;
    }

   private:
    VariableRef ref_;
    const Node& collection_;
    const Node* filter_;
    const Node& body_;
  };

  // Only a count repeats; the other forms of the loop do nothing.
  class Repeat final : public Node {
   public:
    Repeat(const Node* count, const Node& body) : count_(count), body_(body) {}
    bool run(Runtime& runtime, Value& out) const override {
      out = Value();
      // A repeat without a count, a count that is not an integer (such as 2.5 or "3"), or a count
      // of zero or less runs the body no times.
      if (count_ == nullptr) return true;
      Value count;
      if (!count_->run(runtime, count)) return false;
      if (!count.is(ValueKind::Integer)) return true;
      for (std::int64_t i = 0; i < count.as_integer(); ++i) {
        // One step is taken before each pass, so a count of 3 takes three steps and runs the body
        // three times.
        if (!runtime.take_step() || !body_.exec(runtime)) return false;
      }
      return true;
    }

   private:
    const Node* count_;
    const Node& body_;
  };

  class Need final : public Node {
   public:
    // `otherwise` refers to the statement's optional message, so the tree must outlive this node.
    Need(const Node& condition, const std::optional<std::string>& otherwise)
        : condition_(condition), otherwise_(otherwise) {}
    bool run(Runtime& runtime, Value& out) const override {
      Value condition;
      if (!condition_.run(runtime, condition)) return false;
      if (!is_truthy(condition)) {
        // The statement's result is whatever fail_with returns after recording the given text, or
        // the default text when none was written.
        return runtime.fail_with(otherwise_ ? *otherwise_ : std::string(kPreconditionFailed));
      }
      out = Value();
      return true;
    }

   private:
    const Node& condition_;
    const std::optional<std::string>& otherwise_;
  };

  class Try final : public Node {
   public:
    Try(const Node& body, const Node& on_fail) : body_(body), on_fail_(on_fail) {}
    // A `return` in the body is no failure: it passes on to the call.
    bool run(Runtime& runtime, Value& out) const override {
      // On a false from the body, a set `returning_` means a `return` is travelling up, so on_fail
      // is skipped and false passes on. Any other failure, including `stop`, runs on_fail, and its
      // value becomes the statement's.
      return body_.run(runtime, out) || (!runtime.returning_ && on_fail_.run(runtime, out));
    }

   private:
    const Node& body_;
    const Node& on_fail_;
  };

  class Assume final : public Node {
   public:
    Assume(const Node& condition, const Node& but_if_wrong)
        : condition_(condition), but_if_wrong_(but_if_wrong) {}
    bool run(Runtime& runtime, Value& out) const override {
      Value condition;
      if (!condition_.run(runtime, condition)) return false;
      // A false assumption is no failure in itself. The recovery block runs, and only its own
      // failure fails the statement.
      if (!is_truthy(condition)) {
        runtime.out() << kAssumptionFailed;
        // `condition` is reused to take the recovery block's value, which is thrown away. The
        // statement's value is always Nothing.
        if (!but_if_wrong_.run(runtime, condition)) return false;
      }
      out = Value();
      return true;
    }

   private:
    const Node& condition_;
    const Node& but_if_wrong_;
  };

  class Pretend final : public Node {
   public:
    explicit Pretend(const Node& body) : body_(body) {}
    bool run(Runtime& runtime, Value& out) const override {
      // Pretend mode is switched on before the banner and the body, and stays on for every call
      // made inside the body.
      PretendScope scope(runtime.pretend);
      runtime.out() << kPretendBanner;
      return body_.run(runtime, out);
    }

   private:
    const Node& body_;
  };

  // Below the top of a body, a `return` ends every statement around it up to the call, which
  // takes its value (Runtime::call).
  class Return final : public Node {
   public:
    explicit Return(const Node& value) : value_(value) {}
    bool run(Runtime& runtime, Value&) const override {
      // The value goes into the runtime's return slot. Yielding false then unwinds every enclosing
      // node, and call_function's take_return passes the value on as the call's result.
      if (!value_.run(runtime, runtime.returned_)) return false;
      runtime.returning_ = true;
      return false;
    }

   private:
    const Node& value_;
  };

  class Stop final : public Node {
   public:
    bool run(Runtime& runtime, Value&) const override {
      // Always fails, with the fixed text. Because `returning_` is not set, an enclosing `try`
      // treats this like any error and runs its on_fail block.
      return runtime.fail_with(std::string(kStopped));
    }
  };

  // Every condition is examined, also after one fails; the value is whether all held.
  class Check final : public Node {
   public:
    // `custom` has one entry per condition, in the same order, and is indexed alongside
    // `check_.conditions`.
    Check(const CheckExpr& check, const Node& target, std::vector<const Node*> custom,
          const Node& otherwise)
        : check_(check), target_(target), custom_(std::move(custom)), otherwise_(otherwise) {}
    bool run(Runtime& runtime, Value& out) const override {
      Value target;
      if (!target_.run(runtime, target)) return false;
      bool passed = true;
      for (std::size_t i = 0; i < check_.conditions.size(); ++i) {
        bool held = false;
        if (!holds(runtime, i, target, held)) return false;
        // `held` is computed before the `&&`, so a condition that fails does not keep later ones
        // from running and printing their own failure lines.
        passed = passed && held;
      }
      if (passed) {
        runtime.out() << kCheckPassed;
      } else if (!otherwise_.run(runtime, out)) {
        return false;
      }
      // The proof line is printed whether or not the check passed. Worked: prove_with ["a", "b"]
      // prints "  proof: a, b".
      if (!check_.prove_with.empty()) {
        std::string proof = "  proof: ";
        for (std::size_t i = 0; i < check_.prove_with.size(); ++i) {
          if (i > 0) proof += ", ";
          proof += check_.prove_with[i];
        }
        runtime.out() << proof << '\n';
      }
      // The result is the pass flag, never the otherwise block's value.
      out = Value::boolean(passed);
      return true;
    }

   private:
    // Field and confidence conditions are judged straight from the target. Any other kind runs the
    // node compiled for this index.
    bool holds(Runtime& runtime, std::size_t index, const Value& target, bool& held) const {
      const CheckCondition& condition = check_.conditions[index];
      if (const auto* field = std::get_if<check::HasField>(&condition.node)) {
        held = has_field(target, field->field);
        if (!held) runtime.out() << "  check failed: missing field \"" << field->field << "\"\n";
        return true;
      }
      if (const auto* above = std::get_if<check::ConfidenceAbove>(&condition.node)) {
        const double confidence = confidence_of(target);
        // The comparison is strict: a threshold of 0.8 fails a confidence of exactly 0.8. A target
        // that is not an AI result counts as 1.0.
        held = confidence > above->threshold;
        if (!held) {
          runtime.out() << "  check failed: confidence " << format_confidence(confidence)
                        << " is not above " << format_confidence(above->threshold) << '\n';
        }
        return true;
      }
      Value value;
      if (!custom_[index]->run(runtime, value)) return false;
      held = is_truthy(value);
      if (!held) runtime.out() << "  check failed: condition not met\n";
      return true;
    }

    const CheckExpr& check_;
    const Node& target_;
    std::vector<const Node*> custom_;  // per condition: the compiled custom condition, or null
    const Node& otherwise_;
  };

  // The actions on records, memory, messages and jobs, each run by the runtime's procedure.
  template <typename Statement>
  class Action final : public Node {
   public:
    explicit Action(const Statement& statement) : statement_(statement) {}
    // The runtime's execute performs the statement, and deliver turns its result into this node's
    // value or failure.
    bool run(Runtime& runtime, Value& out) const override {
      return runtime.deliver(runtime.execute(statement_), out);
    }

   private:
    // The node keeps a reference into the statement tree, which must outlive it.
    const Statement& statement_;
  };

  // One overload per kind of statement, so a new kind fails to compile until it has a node.
  struct Compiler {
    Runtime& runtime;

    // The order of choices goes from cheapest to most general. First comes a fused node from
    // compile_assignment, then an in-place write for a pure value, then a write into the running
    // function's frame, and last a shared slot.
    const Node& operator()(const stmt::Assignment& s) const {
      const VariableRef ref = runtime.resolve(s.name);
      if (const Node* fused = runtime.compile_assignment(ref, s.value)) return *fused;
      const Node& value = runtime.node_for(s.value);
      if (value.is_pure()) return runtime.make_node<AssignInPlace>(ref, value);
      if (ref.local != kShared) return runtime.make_node<Assign<true>>(ref, value);
      return runtime.make_node<Assign<false>>(ref, value);
    }
    const Node& operator()(const stmt::Change& s) const {
      const VariableRef ref = runtime.resolve(s.target);
      return runtime.make_node<Change>(ref, s.field, runtime.node_for(s.value));
    }
    const Node& operator()(const stmt::Add& s) const {
      const VariableRef ref = runtime.resolve(s.to);
      return runtime.make_node<Add>(ref, runtime.node_for(s.item));
    }
    const Node& operator()(const stmt::Remove& s) const {
      const VariableRef ref = runtime.resolve(s.from);
      return runtime.make_node<Remove>(ref, runtime.node_for(s.item));
    }
    const Node& operator()(const stmt::If& s) const {
      // Both blocks are compiled first because compile_branch needs them to build a fused node.
      // IfElse is the fallback when it offers none.
      if (s.else_ifs.empty()) {
        const Node& then_body = runtime.compile_block(s.then_body);
        const Node& otherwise = runtime.compile_block(s.else_body);
        if (const Node* fused = runtime.compile_branch(s.condition, then_body, otherwise)) {
          return *fused;
        }
        return runtime.make_node<IfElse>(runtime.node_for(s.condition), then_body, otherwise);
      }
      std::vector<If::Branch> branches;
      branches.reserve(1 + s.else_ifs.size());
      // The `if` comes first and each `else if` follows in source order, which is the order choose
      // tests them.
      branches.push_back({&runtime.node_for(s.condition), &runtime.compile_block(s.then_body)});
      for (const auto& [condition, body] : s.else_ifs) {
        branches.push_back({&runtime.node_for(condition), &runtime.compile_block(body)});
      }
      return runtime.make_node<If>(std::move(branches), runtime.compile_block(s.else_body));
    }
    const Node& operator()(const stmt::Match& s) const {
      std::vector<Match::Arm> arms;
      arms.reserve(s.arms.size());
      for (const MatchArm& arm : s.arms) {
        // Patterns are compiled expressions, not constants, so each one runs every time its arm is
        // reached.
        arms.push_back({&runtime.node_for(arm.pattern), is_otherwise(arm.pattern),
                        &runtime.compile_block(arm.body)});
      }
      return runtime.make_node<Match>(runtime.node_for(s.expression), std::move(arms));
    }
    const Node& operator()(const stmt::ConfidenceMatch& s) const {
      std::vector<ConfidenceMatch::Arm> arms;
      arms.reserve(s.arms.size());
      for (const ConfidenceArm& arm : s.arms) {
        arms.push_back({&arm.level, &runtime.compile_block(arm.body)});
      }
      return runtime.make_node<ConfidenceMatch>(runtime.node_for(s.expression), std::move(arms));
    }
    const Node& operator()(const stmt::ForEach& s) const {
      // A missing filter stays null, and the loop then runs the body for every element.
      const Node* filter = s.filter ? &runtime.node_for(*s.filter) : nullptr;
      const VariableRef ref = runtime.resolve(s.item);
      return runtime.make_node<ForEach>(ref, runtime.node_for(s.collection), filter,
                                        runtime.compile_block(s.body));
    }
    const Node& operator()(const stmt::Repeat& s) const {
      // A missing count stays null, and that makes the loop do nothing.
      const Node* count = s.count ? &runtime.node_for(*s.count) : nullptr;
      return runtime.make_node<Repeat>(count, runtime.compile_block(s.body));
    }
    const Node& operator()(const stmt::Return& s) const {
      return runtime.make_node<Return>(runtime.node_for(s.value));
    }
    const Node& operator()(const stmt::Need& s) const {
      return runtime.make_node<Need>(runtime.node_for(s.condition), s.otherwise);
    }
    const Node& operator()(const stmt::Try& s) const {
      return runtime.make_node<Try>(runtime.compile_block(s.body), runtime.compile_block(s.on_fail));
    }
    const Node& operator()(const stmt::Assume& s) const {
      return runtime.make_node<Assume>(runtime.node_for(s.condition),
                                       runtime.compile_block(s.but_if_wrong));
    }
    const Node& operator()(const stmt::Pretend& s) const {
      return runtime.make_node<Pretend>(runtime.compile_block(s.body));
    }
    // A `together` block has no node of its own. Its statements run one after another as an
    // ordinary block.
    const Node& operator()(const stmt::Together& s) const { return runtime.compile_block(s.body); }
    const Node& operator()(const stmt::Stop&) const { return runtime.make_node<Stop>(); }
    const Node& operator()(const stmt::Check& s) const {
      const CheckExpr& check = s.check;
      std::vector<const Node*> custom;
      custom.reserve(check.conditions.size());
      // A null entry marks a condition judged without running code. Only check::Custom conditions
      // get a compiled node.
      for (const CheckCondition& condition : check.conditions) {
        const auto* own = std::get_if<check::Custom>(&condition.node);
        custom.push_back(own != nullptr ? &runtime.node_for(own->condition) : nullptr);
      }
      return runtime.make_node<Check>(check, runtime.node_for(check.target), std::move(custom),
                                      runtime.compile_block(check.otherwise));
    }
    // The expression's cached node serves as the statement itself, with no wrapper.
    const Node& operator()(const stmt::ExprStatement& s) const {
      return runtime.node_for(s.expression);
    }

    const Node& operator()(const stmt::Remember& s) const { return action(s); }
    const Node& operator()(const stmt::Recall& s) const { return action(s); }
    const Node& operator()(const stmt::Forget& s) const { return action(s); }
    const Node& operator()(const stmt::Teach& s) const { return action(s); }
    const Node& operator()(const stmt::Narrate& s) const { return action(s); }
    const Node& operator()(const stmt::Log& s) const { return action(s); }
    const Node& operator()(const stmt::Flag& s) const { return action(s); }
    const Node& operator()(const stmt::Notify& s) const { return action(s); }
    const Node& operator()(const stmt::Send& s) const { return action(s); }
    const Node& operator()(const stmt::CallApi& s) const { return action(s); }
    const Node& operator()(const stmt::Run& s) const { return action(s); }
    const Node& operator()(const stmt::Create& s) const { return action(s); }
    const Node& operator()(const stmt::Update& s) const { return action(s); }
    const Node& operator()(const stmt::Delete& s) const { return action(s); }
    const Node& operator()(const stmt::Undo& s) const { return action(s); }

    template <typename Statement>
    const Node& action(const Statement& statement) const {
      return runtime.make_node<Action<Statement>>(statement);
    }
  };
};

const CompiledNode& Runtime::compile(const Statement& statement) {
  // Each overload builds nodes through make_node, so the runtime owns them all. node_for stores
  // the result in the tree's cache and compiles each tree once per runtime.
  return std::visit(StatementNodes::Compiler{*this}, statement.node);
}

// A list of one statement is that statement's node; short lists need no loop.
const CompiledNode& Runtime::block_of(std::vector<const CompiledNode*> statements) {
  // An empty list falls to the default case and becomes an empty BlockNode whose value is Nothing.
  // Worked: one statement returns its own node, two give FixedBlockNode<2>, and five give a
  // BlockNode.
  switch (statements.size()) {
    case 1:
      return *statements.front();
    case 2:
      return make_node<FixedBlockNode<2>>(statements);
    case 3:
      return make_node<FixedBlockNode<3>>(statements);
    default:
      return make_node<BlockNode>(std::move(statements));
  }
}

// The statements after a `return` never run, so they are left out.
const CompiledNode& Runtime::compile_block(const Body& body) {
  std::vector<const CompiledNode*> statements;
  statements.reserve(body.size());
  // Worked: [a, return x, b] becomes [a, Return x]. The Return node is kept so it can unwind
  // enclosing statements, and b is never compiled.
  for (const Statement& statement : body) {
    statements.push_back(&node_for(statement));
    if (std::holds_alternative<stmt::Return>(statement.node)) break;
  }
  return block_of(std::move(statements));
}

// A `return` at the top of a body ends the body, which is what the last statement does anyway,
// so there it is just its value: the common `return x + 1` costs no more than the expression.
const CompiledNode& Runtime::compile_body(const Body& body) {
  std::vector<const CompiledNode*> statements;
  statements.reserve(body.size());
  for (const Statement& statement : body) {
    // Only a `return` at the top level is replaced by its value's node. Worked: [a, return x + 1,
    // b] becomes [a, x + 1]. A `return` nested in an `if` or a loop still compiles to a Return
    // node.
    if (const auto* ending = std::get_if<stmt::Return>(&statement.node)) {
      statements.push_back(&node_for(ending->value));
      break;
    }
    statements.push_back(&node_for(statement));
  }
  return block_of(std::move(statements));
}

}  // namespace pellix
