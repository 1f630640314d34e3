// Expression evaluation: literals, variables, interpolation, lists and maps, member access,
// calls, operators and the aggregate form. An error from any part ends the evaluation at once.
#include <array>
#include <string>
#include <utility>
#include <variant>

#include "interp/runtime_nodes.h"

namespace pellix {
namespace {

constexpr std::string_view kNow = "2026-04-10T00:00:00Z";
constexpr std::string_view kToday = "2026-04-10";
constexpr std::string_view kPipeVariable = "_pipe";
// `find Task where …` reads as a call of "find_Task" with the condition as its one argument.
constexpr std::string_view kFindPrefix = "find_";

// The member of a map (its entry), a list ("count", "first", "last") or a text ("length"):
// points at the entry or element in place, or at `computed` holding a count; null when there
// is no such entry, the list is empty, or the kind has no such member. Member access and
// placeholders in texts read members alike.
const Value* find_member(const Value& value, std::string_view member, Value& computed) {
  switch (value.kind()) {
    case ValueKind::Map:
      return value.as_map().find(member);
    case ValueKind::List: {
      const std::vector<Value>& list = value.as_list();
      if (member == "count") {
        computed = Value::integer(static_cast<std::int64_t>(list.size()));
        return &computed;
      }
      if (list.empty()) return nullptr;
      if (member == "first") return &list.front();
      if (member == "last") return &list.back();
      return nullptr;
    }
    case ValueKind::Text:
      if (member != "length") return nullptr;
      computed = Value::integer(static_cast<std::int64_t>(value.as_text().size()));
      return &computed;
    case ValueKind::Integer:
    case ValueKind::Decimal:
    case ValueKind::Bool:
    case ValueKind::Nothing:
    case ValueKind::AiResult:
      return nullptr;
  }
  return nullptr;
}

}  // namespace

// One node class per kind of expression, each running with its operands compiled.
struct Runtime::ExpressionNodes {
  using Node = CompiledNode;

  class Constant final : public Node {
   public:
    explicit Constant(Value value) : value_(std::move(value)) {}
    bool run(Runtime&, Value& out) const override {
      out = value_;
      return true;
    }
    bool is_pure() const override { return true; }

   private:
    Value value_;
  };

  // A variable never set reads as nothing: its slot holds Nothing until then.
  class Variable final : public Node {
   public:
    explicit Variable(std::uint32_t slot) : slot_(slot) {}
    bool run(Runtime& runtime, Value& out) const override {
      out = runtime.slots_[slot_];
      return true;
    }
    bool is_pure() const override { return true; }

   private:
    std::uint32_t slot_;
  };

  // A variable of the running function: its frame's value once set, else the shared table's.
  class FrameVariable final : public Node {
   public:
    explicit FrameVariable(VariableRef ref) : ref_(ref) {}
    bool run(Runtime& runtime, Value& out) const override {
      out = runtime.read_local(ref_);
      return true;
    }
    bool is_pure() const override { return true; }

   private:
    VariableRef ref_;
  };

  class Text final : public Node {
   public:
    explicit Text(InterpolationPlan plan) : plan_(std::move(plan)) {}
    bool run(Runtime& runtime, Value& out) const override {
      out = Value::text(runtime.interpolate(plan_));
      return true;
    }

   private:
    InterpolationPlan plan_;
  };

  class ListLiteral final : public Node {
   public:
    explicit ListLiteral(std::vector<const Node*> items) : items_(std::move(items)) {}
    bool run(Runtime& runtime, Value& out) const override {
      std::vector<Value> values(items_.size());
      for (std::size_t i = 0; i < items_.size(); ++i) {
        if (!items_[i]->run(runtime, values[i])) return false;
      }
      out = Value::list(std::move(values));
      return true;
    }

   private:
    std::vector<const Node*> items_;
  };

  class MapLiteral final : public Node {
   public:
    explicit MapLiteral(std::vector<std::pair<std::string, const Node*>> entries)
        : entries_(std::move(entries)) {}
    bool run(Runtime& runtime, Value& out) const override {
      Map map;
      map.reserve(entries_.size());
      for (const auto& [key, node] : entries_) {
        Value value;
        if (!node->run(runtime, value)) return false;
        map.set(key, std::move(value));
      }
      out = Value::map(std::move(map));
      return true;
    }

   private:
    std::vector<std::pair<std::string, const Node*>> entries_;
  };

  class Member final : public Node {
   public:
    Member(const Node& object, std::string member) : object_(object), member_(std::move(member)) {}
    bool run(Runtime& runtime, Value& out) const override {
      Value object;
      if (!object_.run(runtime, object)) return false;
      Value computed;
      const Value* member = find_member(object, member_, computed);
      out = member != nullptr ? *member : Value();
      return true;
    }

   private:
    const Node& object_;
    std::string member_;
  };

  // Arguments are evaluated before the name is looked up; an unknown function gives nothing.
  // The function's index is kept once found, so later calls skip the lookup; a function loaded
  // later under the same name takes the same index.
  class Callee {
   public:
    explicit Callee(std::string name) : name_(std::move(name)) {}
    bool call(Runtime& runtime, Value* values, std::size_t count, Value& out) const {
      if (index_ == kNotFound) [[unlikely]] {
        const auto index = runtime.functions_.find(name_);
        if (!index) {
          out = Value();
          return true;
        }
        index_ = *index;
      }
      return runtime.call_function(*runtime.functions_.at(index_), values, count, out);
    }

   private:
    static constexpr std::uint32_t kNotFound = 0xFFFFFFFF;
    std::string name_;
    mutable std::uint32_t index_ = kNotFound;
  };

  class Call final : public Node {
   public:
    Call(std::string callee, std::vector<const Node*> args)
        : callee_(std::move(callee)), args_(std::move(args)) {}
    bool run(Runtime& runtime, Value& out) const override {
      if (args_.size() <= 4) {
        std::array<Value, 4> values;
        return evaluate_and_call(runtime, values.data(), out);
      }
      std::vector<Value> values(args_.size());
      return evaluate_and_call(runtime, values.data(), out);
    }

   private:
    bool evaluate_and_call(Runtime& runtime, Value* values, Value& out) const {
      for (std::size_t i = 0; i < args_.size(); ++i) {
        if (!args_[i]->run(runtime, values[i])) return false;
      }
      return callee_.call(runtime, values, args_.size(), out);
    }

    Callee callee_;
    std::vector<const Node*> args_;
  };

  // A call with one argument, the common case, read where it lies when it is a variable or a
  // constant (see the operands below).
  template <typename Operand>
  class CallWithOne final : public Node {
   public:
    CallWithOne(std::string callee, Operand argument)
        : callee_(std::move(callee)), argument_(std::move(argument)) {}
    bool run(Runtime& runtime, Value& out) const override {
      if constexpr (Operand::kRunsCode) {
        Value value;
        if (argument_.read(runtime, value) == nullptr) return false;
        return callee_.call(runtime, &value, 1, out);
      } else {
        Value unused;
        Value value(*argument_.read(runtime, unused));
        return callee_.call(runtime, &value, 1, out);
      }
    }

   private:
    Callee callee_;
    Operand argument_;
  };

  // `find Type [where condition]`: the stored rows of the type for which the condition holds,
  // with each row's fields readable by name. A function a program declares under the same
  // name is called instead, as any function.
  class Find final : public Node {
   public:
    Find(const Node& as_call, std::string callee, const Node* condition)
        : as_call_(as_call), callee_(std::move(callee)), condition_(condition) {}
    bool run(Runtime& runtime, Value& out) const override {
      if (runtime.functions_.find(callee_)) return as_call_.run(runtime, out);
      return runtime.find_rows(std::string_view(callee_).substr(kFindPrefix.size()), condition_,
                               out);
    }

   private:
    const Node& as_call_;
    std::string callee_;
    const Node* condition_;
  };

  // The operands of the binary operators. A variable or a constant is read where it lies
  // instead of being copied out by a node of its own, which is most of the work in loops like
  // `total = total + item`; each operator node is made for the kinds of its two operands.
  struct VariableOperand {
    static constexpr bool kRunsCode = false;
    static constexpr bool kIsInteger = false;
    std::uint32_t slot;
    const Value* read(Runtime& runtime, Value&) const { return &runtime.slots_[slot]; }
  };
  struct FrameOperand {
    static constexpr bool kRunsCode = false;
    static constexpr bool kIsInteger = false;
    VariableRef ref;
    const Value* read(Runtime& runtime, Value&) const { return &runtime.read_local(ref); }
  };
  // Made only from integer literals, so its kind need not be looked at when it runs.
  struct ConstantOperand {
    static constexpr bool kRunsCode = false;
    static constexpr bool kIsInteger = true;
    Value value;
    const Value* read(Runtime&, Value&) const { return &value; }
  };
  struct NodeOperand {
    static constexpr bool kRunsCode = true;
    static constexpr bool kIsInteger = false;
    const Node* node;
    const Value* read(Runtime& runtime, Value& scratch) const {
      return node->run(runtime, scratch) ? &scratch : nullptr;
    }
  };

  // Reads both operands in order; each result points at the value in place or at its scratch
  // value and stays valid until the next node runs.
  template <typename First, typename Second>
  static bool read_pair(Runtime& runtime, const First& first, const Second& second,
                        Value (&scratch)[2], const Value*& left, const Value*& right) {
    left = first.read(runtime, scratch[0]);
    if (left == nullptr) return false;
    if constexpr (Second::kRunsCode && !First::kRunsCode) {
      // The second operand runs code that may change the first's variable or move the table,
      // so the first is copied out before it.
      scratch[0] = *left;
      left = &scratch[0];
    }
    right = second.read(runtime, scratch[1]);
    return right != nullptr;
  }

  // Calls `make` with the operand of `expression` in its kind.
  template <typename Make>
  static const Node& with_operand(Runtime& runtime, const Expression& expression, Make make) {
    if (const auto* identifier = std::get_if<expr::Identifier>(&expression.node);
        identifier != nullptr && identifier->name != "now" && identifier->name != "today") {
      const VariableRef ref = runtime.resolve(identifier->name);
      if (ref.local != kShared) return make(FrameOperand{ref});
      return make(VariableOperand{ref.slot});
    }
    if (const auto* integer = std::get_if<expr::Integer>(&expression.node)) {
      return make(ConstantOperand{Value::integer(integer->value)});
    }
    return make(NodeOperand{&runtime.node_for(expression)});
  }

  // The operators that loops count and compare with are built into their nodes, so that
  // running them needs no look at the operator; the others are read when the node runs.
  static constexpr int kAnyOperator = -1;
  template <int kKnown>
  using Known = std::integral_constant<int, kKnown>;

  template <typename Make>
  static const Node& with_known(BinaryOperator op, Make make) {
    switch (op) {
      case BinaryOperator::Add:
        return make(Known<static_cast<int>(BinaryOperator::Add)>{});
      case BinaryOperator::Subtract:
        return make(Known<static_cast<int>(BinaryOperator::Subtract)>{});
      default:
        return make(Known<kAnyOperator>{});
    }
  }

  // A comparison, or its opposite when `not` stands before it.
  struct CompareOp {
    ComparisonOperator op;
    bool negated;
  };

  template <typename Make>
  static const Node& with_known(const CompareOp& op, Make make) {
    switch (op.op) {
      case ComparisonOperator::Is:
        return make(Known<static_cast<int>(ComparisonOperator::Is)>{});
      case ComparisonOperator::Above:
        return make(Known<static_cast<int>(ComparisonOperator::Above)>{});
      case ComparisonOperator::Below:
        return make(Known<static_cast<int>(ComparisonOperator::Below)>{});
      default:
        return make(Known<kAnyOperator>{});
    }
  }

  // Whether a value read through `Operand` is an integer.
  template <typename Operand>
  static bool is_integer(const Value& value) {
    if constexpr (Operand::kIsInteger) return true;
    return value.is(ValueKind::Integer);
  }

  // The node `Operator<First, Second, kKnown>` for the operand kinds of `left` and `right` and
  // the operator when it is one that nodes are made for.
  template <template <typename, typename, int> class Operator, typename Op>
  static const Node& binary(Runtime& runtime, Op op, const Expression& left,
                            const Expression& right) {
    return with_operand(runtime, left, [&](auto first) -> const Node& {
      return with_operand(runtime, right, [&](auto second) -> const Node& {
        return with_known(op, [&](auto known) -> const Node& {
          return runtime
              .make_node<Operator<decltype(first), decltype(second), decltype(known)::value>>(
                  op, std::move(first), std::move(second));
        });
      });
    });
  }

  [[gnu::noinline]] static bool apply_by_rule(Runtime& runtime, BinaryOperator op,
                                              const Value& left, const Value& right, Value& out) {
    return runtime.deliver(arithmetic(op, left, right), out);
  }

  template <typename First, typename Second, int kKnown>
  class Arithmetic final : public Node {
   public:
    Arithmetic(BinaryOperator op, First left, Second right)
        : op_(op), left_(std::move(left)), right_(std::move(right)) {}
    bool run(Runtime& runtime, Value& out) const override {
      if constexpr (!First::kRunsCode && !Second::kRunsCode) {
        Value unused;
        return apply(runtime, *left_.read(runtime, unused), *right_.read(runtime, unused), out);
      } else {
        Value scratch[2];
        const Value* left = nullptr;
        const Value* right = nullptr;
        if (!read_pair(runtime, left_, right_, scratch, left, right)) return false;
        return apply(runtime, *left, *right, out);
      }
    }

    bool is_pure() const override { return !First::kRunsCode && !Second::kRunsCode; }

   private:
    // Two integers are the common case; the rest goes out of line, so that this path needs no
    // stack frame of its own.
    bool apply(Runtime& runtime, const Value& left, const Value& right, Value& out) const {
      if (is_integer<First>(left) && is_integer<Second>(right)) [[likely]] {
        const std::int64_t a = left.as_integer();
        const std::int64_t b = right.as_integer();
        std::int64_t result = 0;
        // Wrapping, as integer_arithmetic computes it.
        if constexpr (kKnown == static_cast<int>(BinaryOperator::Add)) {
          static_cast<void>(__builtin_add_overflow(a, b, &result));
        } else if constexpr (kKnown == static_cast<int>(BinaryOperator::Subtract)) {
          static_cast<void>(__builtin_sub_overflow(a, b, &result));
        } else if (!integer_arithmetic(op_, a, b, result)) {
          return apply_by_rule(runtime, op_, left, right, out);
        }
        out = Value::integer(result);
        return true;
      }
      return apply_by_rule(runtime, op_, left, right, out);
    }

    BinaryOperator op_;
    First left_;
    Second right_;
  };

  // `name = left op right` where both operands are variables or constants: the arithmetic
  // node is held here and run without a call of its own, straight into the variable's place
  // (it writes there only once it has read both operands).
  template <typename First, typename Second, int kKnown, bool kInFrame>
  class AssignArithmetic final : public Node {
   public:
    AssignArithmetic(VariableRef ref, BinaryOperator op, First left, Second right)
        : ref_(ref), value_(op, std::move(left), std::move(right)) {}
    bool run(Runtime& runtime, Value& out) const override {
      if (!exec(runtime)) return false;
      out = runtime.place_of(ref_);
      return true;
    }
    bool exec(Runtime& runtime) const override {
      if constexpr (kInFrame) {
        FramePlace& place = runtime.frame_[ref_.local];
        if (!value_.Made::run(runtime, place.value)) return false;
        place.set = 1;
      } else {
        if (!value_.Made::run(runtime, runtime.slots_[ref_.slot])) return false;
        runtime.is_set_[ref_.slot] = 1;
      }
      return true;
    }

   private:
    using Made = Arithmetic<First, Second, kKnown>;
    VariableRef ref_;
    Made value_;
  };

  // `name = name + constant` (or minus) while the variable holds an integer: the number is
  // changed where it lies, without a new value or a look at what the place held. Any other
  // value takes the general node.
  template <int kKnown, bool kInFrame>
  class Step final : public Node {
   public:
    using General = AssignArithmetic<std::conditional_t<kInFrame, FrameOperand, VariableOperand>,
                                     ConstantOperand, kKnown, kInFrame>;
    Step(const General& general, VariableRef ref, std::int64_t amount)
        : general_(general), ref_(ref), amount_(amount) {}
    bool run(Runtime& runtime, Value& out) const override {
      if (!exec(runtime)) return false;
      out = runtime.place_of(ref_);
      return true;
    }
    bool exec(Runtime& runtime) const override {
      Value& place = kInFrame ? runtime.frame_[ref_.local].value : runtime.slots_[ref_.slot];
      if (!place.is(ValueKind::Integer)) [[unlikely]] {
        return general_.General::exec(runtime);
      }
      std::int64_t result = 0;
      if constexpr (kKnown == static_cast<int>(BinaryOperator::Add)) {
        static_cast<void>(__builtin_add_overflow(place.as_integer(), amount_, &result));
      } else {
        static_cast<void>(__builtin_sub_overflow(place.as_integer(), amount_, &result));
      }
      place.set_integer(result);
      if constexpr (kInFrame) {
        runtime.frame_[ref_.local].set = 1;
      } else {
        runtime.is_set_[ref_.slot] = 1;
      }
      return true;
    }

   private:
    const General& general_;
    VariableRef ref_;
    std::int64_t amount_;
  };

  // `name = left op right` as one node: a step when it is `name = name + constant` (or minus),
  // else the general node. A function template rather than a lambda, so that the branches for
  // other operand kinds are never compiled.
  template <typename First, typename Second, int kKnown, bool kInFrame>
  static const Node& assign_arithmetic(Runtime& runtime, VariableRef ref, BinaryOperator op,
                                       const First& first, const Second& second) {
    const auto& general =
        runtime.make_node<AssignArithmetic<First, Second, kKnown, kInFrame>>(ref, op, first, second);
    if constexpr (kKnown != kAnyOperator && std::is_same_v<Second, ConstantOperand>) {
      if constexpr (kInFrame && std::is_same_v<First, FrameOperand>) {
        if (first.ref.local == ref.local) {
          return runtime.make_node<Step<kKnown, true>>(general, ref, second.value.as_integer());
        }
      } else if constexpr (!kInFrame && std::is_same_v<First, VariableOperand>) {
        if (first.slot == ref.slot) {
          return runtime.make_node<Step<kKnown, false>>(general, ref, second.value.as_integer());
        }
      }
    }
    return general;
  }

  // Calls `make` with the operand of `expression` when it is a variable or a constant; null
  // otherwise.
  template <typename Make>
  static const Node* with_plain_operand(Runtime& runtime, const Expression& expression, Make make) {
    if (const auto* identifier = std::get_if<expr::Identifier>(&expression.node);
        identifier != nullptr && identifier->name != "now" && identifier->name != "today") {
      const VariableRef ref = runtime.resolve(identifier->name);
      if (ref.local != kShared) return make(FrameOperand{ref});
      return make(VariableOperand{ref.slot});
    }
    if (const auto* integer = std::get_if<expr::Integer>(&expression.node)) {
      return make(ConstantOperand{Value::integer(integer->value)});
    }
    return nullptr;
  }

  class Not final : public Node {
   public:
    explicit Not(const Node& operand) : operand_(operand) {}
    bool run(Runtime& runtime, Value& out) const override {
      bool truth = false;
      if (!test(runtime, truth)) return false;
      out = Value::boolean(truth);
      return true;
    }
    bool test(Runtime& runtime, bool& truth) const override {
      if (!operand_.test(runtime, truth)) return false;
      truth = !truth;
      return true;
    }

   private:
    const Node& operand_;
  };

  class Negate final : public Node {
   public:
    explicit Negate(const Node& operand) : operand_(operand) {}
    bool run(Runtime& runtime, Value& out) const override {
      Value operand;
      if (!operand_.run(runtime, operand)) return false;
      out = negate(operand);
      return true;
    }

   private:
    const Node& operand_;
  };

  template <typename First, typename Second, int kKnown>
  class Compare final : public Node {
   public:
    Compare(CompareOp op, First left, Second right)
        : op_(op.op), negated_(op.negated), left_(std::move(left)), right_(std::move(right)) {}
    bool run(Runtime& runtime, Value& out) const override {
      bool truth = false;
      if (!test(runtime, truth)) return false;
      out = Value::boolean(truth);
      return true;
    }
    bool test(Runtime& runtime, bool& truth) const override {
      if constexpr (!First::kRunsCode && !Second::kRunsCode) {
        Value unused;
        truth = holds(*left_.read(runtime, unused), *right_.read(runtime, unused)) != negated_;
        return true;
      } else {
        Value scratch[2];
        const Value* left = nullptr;
        const Value* right = nullptr;
        if (!read_pair(runtime, left_, right_, scratch, left, right)) return false;
        truth = holds(*left, *right) != negated_;
        return true;
      }
    }
    bool is_pure() const override { return !First::kRunsCode && !Second::kRunsCode; }

   private:
    // Two integers, the common case in loops, are compared here; the rest by the value rules.
    bool holds(const Value& left, const Value& right) const {
      if (is_integer<First>(left) && is_integer<Second>(right)) {
        const std::int64_t a = left.as_integer();
        const std::int64_t b = right.as_integer();
        // As numbers, the way the value rules compare them.
        if constexpr (kKnown == static_cast<int>(ComparisonOperator::Is)) {
          return a == b;
        } else if constexpr (kKnown == static_cast<int>(ComparisonOperator::Above)) {
          return static_cast<double>(a) > static_cast<double>(b);
        } else if constexpr (kKnown == static_cast<int>(ComparisonOperator::Below)) {
          return static_cast<double>(a) < static_cast<double>(b);
        }
        switch (op_) {
          case ComparisonOperator::Is:
            return a == b;
          case ComparisonOperator::IsNot:
            return a != b;
          // As numbers, the way the value rules compare them.
          case ComparisonOperator::Above:
            return static_cast<double>(a) > static_cast<double>(b);
          case ComparisonOperator::Below:
            return static_cast<double>(a) < static_cast<double>(b);
          case ComparisonOperator::Contains:
          case ComparisonOperator::Exists:
          case ComparisonOperator::IsEmpty:
          case ComparisonOperator::IsNothing:
          case ComparisonOperator::StartsWith:
          case ComparisonOperator::EndsWith:
          case ComparisonOperator::IsPast:
          case ComparisonOperator::IsFuture:
          case ComparisonOperator::IsWeekend:
            break;
        }
      }
      return compare(op_, left, right);
    }

    ComparisonOperator op_;
    bool negated_;  // `not` before the comparison
    First left_;
    Second right_;
  };

  // `if left op right` where both operands are variables or constants: the comparison is made
  // in the branch node itself, without a call or a yes/no value of its own.
  template <typename First, typename Second, int kKnown>
  class IfCompare final : public Node {
   public:
    IfCompare(CompareOp op, First left, Second right, const Node& then_body, const Node& otherwise)
        : condition_(op, std::move(left), std::move(right)),
          then_body_(then_body),
          otherwise_(otherwise) {}
    bool run(Runtime& runtime, Value& out) const override {
      bool holds = false;
      if (!condition_.Made::test(runtime, holds)) return false;
      return (holds ? then_body_ : otherwise_).run(runtime, out);
    }
    bool exec(Runtime& runtime) const override {
      bool holds = false;
      if (!condition_.Made::test(runtime, holds)) return false;
      return (holds ? then_body_ : otherwise_).exec(runtime);
    }

   private:
    using Made = Compare<First, Second, kKnown>;
    Made condition_;
    const Node& then_body_;
    const Node& otherwise_;
  };

  // `and` always yields yes or no; `or` yields one of its operands unchanged.
  class And final : public Node {
   public:
    And(const Node& left, const Node& right) : left_(left), right_(right) {}
    bool run(Runtime& runtime, Value& out) const override {
      Value operand;
      if (!left_.run(runtime, operand)) return false;
      if (is_truthy(operand) && !right_.run(runtime, operand)) return false;
      out = Value::boolean(is_truthy(operand));
      return true;
    }
    bool test(Runtime& runtime, bool& truth) const override {
      return left_.test(runtime, truth) && (!truth || right_.test(runtime, truth));
    }

   private:
    const Node& left_;
    const Node& right_;
  };

  class Or final : public Node {
   public:
    Or(const Node& left, const Node& right) : left_(left), right_(right) {}
    bool run(Runtime& runtime, Value& out) const override {
      if (!left_.run(runtime, out)) return false;
      return is_truthy(out) || right_.run(runtime, out);
    }
    bool test(Runtime& runtime, bool& truth) const override {
      return left_.test(runtime, truth) && (truth || right_.test(runtime, truth));
    }

   private:
    const Node& left_;
    const Node& right_;
  };

  // The left side's value is kept in the variable "_pipe" for the right side to read.
  class Pipe final : public Node {
   public:
    Pipe(VariableRef ref, const Node& left, const Node& right)
        : ref_(ref), left_(left), right_(right) {}
    bool run(Runtime& runtime, Value& out) const override {
      Value left;
      if (!left_.run(runtime, left)) return false;
      runtime.assign(ref_, std::move(left));
      return right_.run(runtime, out);
    }

   private:
    VariableRef ref_;
    const Node& left_;
    const Node& right_;
  };

  // The numbers of a list added up as a decimal; 0 (an integer) for anything but a list.
  class Sum final : public Node {
   public:
    explicit Sum(const Node& collection) : collection_(collection) {}
    bool run(Runtime& runtime, Value& out) const override {
      Value collection;
      if (!collection_.run(runtime, collection)) return false;
      if (!collection.is(ValueKind::List)) {
        out = Value::integer(0);
        return true;
      }
      double total = 0.0;
      for (const Value& element : collection.as_list()) {
        if (element.is(ValueKind::Integer) || element.is(ValueKind::Decimal)) {
          total += to_number(element);
        }
      }
      out = Value::decimal(total);
      return true;
    }

   private:
    const Node& collection_;
  };

  // An AI form: the runtime's own procedure for it evaluates the operands and asks the model.
  template <typename Form>
  class Ask final : public Node {
   public:
    explicit Ask(const Form& form) : form_(form) {}
    bool run(Runtime& runtime, Value& out) const override {
      return runtime.deliver(runtime.evaluate_ai(form_), out);
    }

   private:
    const Form& form_;
  };

  // One overload per kind of expression, so a new kind fails to compile until it has a node.
  struct Compiler {
    Runtime& runtime;

    const Node& operator()(const expr::Integer& e) const {
      return constant(Value::integer(e.value));
    }
    const Node& operator()(const expr::Decimal& e) const {
      return constant(Value::decimal(e.value));
    }
    const Node& operator()(const expr::Bool& e) const { return constant(Value::boolean(e.value)); }
    const Node& operator()(const expr::Nothing&) const { return constant(Value()); }
    const Node& operator()(const expr::StringLit& e) const {
      return runtime.make_node<Text>(runtime.make_plan(e.value));
    }
    // "now" and "today" are fixed texts whatever the variables hold.
    const Node& operator()(const expr::Identifier& e) const {
      if (e.name == "now") return constant(Value::text(std::string(kNow)));
      if (e.name == "today") return constant(Value::text(std::string(kToday)));
      const VariableRef ref = runtime.resolve(e.name);
      if (ref.local != kShared) return runtime.make_node<FrameVariable>(ref);
      return runtime.make_node<Variable>(ref.slot);
    }
    const Node& operator()(const expr::List& e) const {
      return runtime.make_node<ListLiteral>(nodes(e.items));
    }
    const Node& operator()(const expr::Map& e) const {
      std::vector<std::pair<std::string, const Node*>> entries;
      entries.reserve(e.entries.size());
      for (const auto& [key, value] : e.entries) {
        entries.emplace_back(key, &runtime.node_for(value));
      }
      return runtime.make_node<MapLiteral>(std::move(entries));
    }
    const Node& operator()(const expr::MemberAccess& e) const {
      return runtime.make_node<Member>(runtime.node_for(*e.object), e.member);
    }
    const Node& operator()(const expr::FunctionCall& e) const {
      const Node& call =
          e.args.size() == 1
              ? with_operand(runtime, e.args.front(),
                             [&](auto argument) -> const Node& {
                               return runtime.make_node<CallWithOne<decltype(argument)>>(
                                   e.callee, std::move(argument));
                             })
              : runtime.make_node<Call>(e.callee, nodes(e.args));
      if (!e.callee.starts_with(kFindPrefix) || e.args.size() > 1) return call;
      const Node* condition = e.args.empty() ? nullptr : &runtime.node_for(e.args.front());
      return runtime.make_node<Find>(call, e.callee, condition);
    }
    const Node& operator()(const expr::BinaryOp& e) const {
      return binary<Arithmetic>(runtime, e.op, *e.left, *e.right);
    }
    const Node& operator()(const expr::UnaryNot& e) const {
      if (const auto* comparison = std::get_if<expr::Comparison>(&e.operand->node)) {
        return binary<Compare>(runtime, CompareOp{comparison->op, true}, *comparison->left,
                               *comparison->right);
      }
      return runtime.make_node<Not>(runtime.node_for(*e.operand));
    }
    const Node& operator()(const expr::Comparison& e) const {
      return binary<Compare>(runtime, CompareOp{e.op, false}, *e.left, *e.right);
    }
    const Node& operator()(const expr::LogicalAnd& e) const {
      return runtime.make_node<And>(runtime.node_for(*e.left), runtime.node_for(*e.right));
    }
    const Node& operator()(const expr::LogicalOr& e) const {
      return runtime.make_node<Or>(runtime.node_for(*e.left), runtime.node_for(*e.right));
    }
    const Node& operator()(const expr::Pipe& e) const {
      const VariableRef ref = runtime.resolve(kPipeVariable);
      return runtime.make_node<Pipe>(ref, runtime.node_for(*e.left), runtime.node_for(*e.right));
    }
    const Node& operator()(const expr::SumOf& e) const {
      return runtime.make_node<Sum>(runtime.node_for(*e.collection));
    }
    const Node& operator()(const Box<ReasonExpr>& e) const { return ask(*e); }
    const Node& operator()(const expr::SenseExpr& e) const { return ask(e); }
    const Node& operator()(const expr::TranslateExpr& e) const { return ask(e); }
    const Node& operator()(const expr::SummarizeExpr& e) const { return ask(e); }
    const Node& operator()(const expr::DebateExpr& e) const { return ask(e); }
    const Node& operator()(const expr::BlendExpr& e) const { return ask(e); }
    const Node& operator()(const expr::ImagineExpr& e) const { return ask(e); }
    const Node& operator()(const expr::RethinkExpr& e) const { return ask(e); }
    const Node& operator()(const expr::CompareExpr& e) const { return ask(e); }
    // A negated number literal is a constant.
    const Node& operator()(const expr::Negate& e) const {
      if (const auto* integer = std::get_if<expr::Integer>(&e.operand->node)) {
        return constant(negate(Value::integer(integer->value)));
      }
      if (const auto* decimal = std::get_if<expr::Decimal>(&e.operand->node)) {
        return constant(negate(Value::decimal(decimal->value)));
      }
      return runtime.make_node<Negate>(runtime.node_for(*e.operand));
    }

    const Node& constant(Value value) const {
      return runtime.make_node<Constant>(std::move(value));
    }
    template <typename Form>
    const Node& ask(const Form& form) const {
      return runtime.make_node<Ask<Form>>(form);
    }
    std::vector<const Node*> nodes(const std::vector<Expression>& expressions) const {
      std::vector<const Node*> made;
      made.reserve(expressions.size());
      for (const Expression& expression : expressions)
        made.push_back(&runtime.node_for(expression));
      return made;
    }
  };
};

const CompiledNode& Runtime::compile(const Expression& expression) {
  return std::visit(ExpressionNodes::Compiler{*this}, expression.node);
}

const CompiledNode* Runtime::compile_assignment(VariableRef ref, const Expression& value) {
  using Nodes = ExpressionNodes;
  const auto* binary = std::get_if<expr::BinaryOp>(&value.node);
  if (binary == nullptr) return nullptr;
  return Nodes::with_plain_operand(*this, *binary->left, [&](auto first) {
    return Nodes::with_plain_operand(*this, *binary->right, [&](auto second) -> const Nodes::Node* {
      using First = decltype(first);
      using Second = decltype(second);
      return &Nodes::with_known(binary->op, [&](auto known) -> const Nodes::Node& {
        constexpr int kKnown = decltype(known)::value;
        if (ref.local != kShared) {
          return Nodes::assign_arithmetic<First, Second, kKnown, true>(*this, ref, binary->op,
                                                                       first, second);
        }
        return Nodes::assign_arithmetic<First, Second, kKnown, false>(*this, ref, binary->op, first,
                                                                      second);
      });
    });
  });
}

const CompiledNode* Runtime::compile_branch(const Expression& condition,
                                            const CompiledNode& then_body,
                                            const CompiledNode& otherwise) {
  using Nodes = ExpressionNodes;
  const expr::Comparison* comparison = std::get_if<expr::Comparison>(&condition.node);
  bool negated = false;
  if (const auto* inverse = std::get_if<expr::UnaryNot>(&condition.node)) {
    comparison = std::get_if<expr::Comparison>(&inverse->operand->node);
    negated = true;
  }
  if (comparison == nullptr) return nullptr;
  const Nodes::CompareOp op{comparison->op, negated};
  return Nodes::with_plain_operand(*this, *comparison->left, [&](auto first) {
    return Nodes::with_plain_operand(
        *this, *comparison->right, [&](auto second) -> const Nodes::Node* {
          return &Nodes::with_known(op, [&](auto known) -> const Nodes::Node& {
            return make_node<
                Nodes::IfCompare<decltype(first), decltype(second), decltype(known)::value>>(
                op, first, second, then_body, otherwise);
          });
        });
  });
}

// A literal is read once: placeholders "{name}" and "{base.member}" (only the first two
// parts of a dotted name count), and an unclosed "{name" at the end.
InterpolationPlan Runtime::make_plan(std::string_view text) {
  InterpolationPlan plan;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t open = text.find('{', start);
    if (open == std::string_view::npos) {
      plan.pieces.push_back({std::string(text.substr(start)), false, 0, kShared, {}, false});
      break;
    }
    if (open > start) {
      plan.pieces.push_back(
          {std::string(text.substr(start, open - start)), false, 0, kShared, {}, false});
    }
    const std::size_t close = text.find('}', open + 1);
    const std::size_t end = close == std::string_view::npos ? text.size() : close;
    const std::string_view name = text.substr(open + 1, end - open - 1);
    const std::size_t dot = name.find('.');
    const VariableRef ref = resolve(name.substr(0, dot));
    InterpolationPlan::Piece piece{
        std::string(name), true, ref.slot, ref.local, {}, dot != std::string_view::npos};
    if (piece.has_member) {
      const std::string_view member = name.substr(dot + 1);
      piece.member = std::string(member.substr(0, member.find('.')));
    }
    plan.pieces.push_back(std::move(piece));
    start = end + 1;
  }
  // Room for the plain text and a short value per placeholder, so that most texts are built
  // without growing.
  constexpr std::size_t kPlaceholderGuess = 8;
  for (const InterpolationPlan::Piece& piece : plan.pieces) {
    plan.expected_size += piece.is_placeholder ? kPlaceholderGuess : piece.text.size();
  }
  return plan;
}

// Placeholders are replaced by display texts (an AI result's is its answer's); whatever does not resolve is written back as it
// was, braces included (so an unclosed "{name" at the end gains its brace).
std::string Runtime::interpolate(const InterpolationPlan& plan) const {
  std::string out;
  out.reserve(plan.expected_size);
  for (const InterpolationPlan::Piece& piece : plan.pieces) {
    if (!piece.is_placeholder) {
      out += piece.text;
      continue;
    }
    if (const VariableRef ref{piece.slot, piece.local}; is_set(ref)) {
      const Value& value = read(ref);
      if (!piece.has_member) {
        append_display(out, answer_of(value));
        continue;
      }
      Value computed;
      if (const Value* member = find_member(value, piece.member, computed)) {
        append_display(out, *member);
        continue;
      }
    }
    out.append("{").append(piece.text).append("}");
  }
  return out;
}

}  // namespace pellix
