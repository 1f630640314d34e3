// The interpreter's executable form of a tree, private to the runtime. Each expression and
// statement is turned once into a node that holds what running it needs already resolved
// (variable slots, interpolation plans, compiled children), and the nodes run directly.
//
// Running a node writes its value into `out` and yields true, or records the error in the
// runtime (Runtime::fail_with) and yields false; errors are rare, so the common path carries
// nothing but a Value.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "interp/runtime.h"

namespace pellix {

class CompiledNode {
 public:
  CompiledNode() = default;
  CompiledNode(const CompiledNode&) = delete;
  CompiledNode& operator=(const CompiledNode&) = delete;
  virtual ~CompiledNode() = default;

  virtual bool run(Runtime& runtime, Value& out) const = 0;

  // Runs the node for what it does alone, its value unused: the statements of a list but the
  // last, and loop bodies. Nodes that can skip making their value override it.
  virtual bool exec(Runtime& runtime) const {
    Value unused;
    return run(runtime, unused);
  }

  // Whether the node only reads variables and constants, so that running it can neither run
  // program code nor move the variable tables: its value may then be written straight into a
  // variable (the node writes `out` only once it has read everything and cannot fail after).
  virtual bool is_pure() const { return false; }

  // Runs the node as a condition: whether its value counts as yes goes into `truth`.
  // Comparisons and their combinations override it to skip making a yes/no value.
  virtual bool test(Runtime& runtime, bool& truth) const {
    Value value;
    if (!run(runtime, value)) return false;
    truth = is_truthy(value);
    return true;
  }
};

// A statement list: its value is that of its last statement, Nothing when empty. The
// statements after a `return` are never compiled.
class BlockNode final : public CompiledNode {
 public:
  explicit BlockNode(std::vector<const CompiledNode*> statements)
      : statements_(std::move(statements)) {}

  // Only the last statement's value is kept.
  bool run(Runtime& runtime, Value& out) const override {
    if (statements_.empty()) {
      out = Value();
      return true;
    }
    const std::size_t last = statements_.size() - 1;
    for (std::size_t i = 0; i < last; ++i) {
      if (!statements_[i]->exec(runtime)) return false;
    }
    return statements_[last]->run(runtime, out);
  }
  bool exec(Runtime& runtime) const override {
    for (const CompiledNode* statement : statements_) {
      if (!statement->exec(runtime)) return false;
    }
    return true;
  }

 private:
  std::vector<const CompiledNode*> statements_;
};

// A list of two or three statements, the common loop body, run without a loop of its own.
template <std::size_t kCount>
class FixedBlockNode final : public CompiledNode {
 public:
  explicit FixedBlockNode(const std::vector<const CompiledNode*>& statements) {
    std::copy_n(statements.begin(), kCount, statements_.begin());
  }

  bool run(Runtime& runtime, Value& out) const override {
    for (std::size_t i = 0; i + 1 < kCount; ++i) {
      if (!statements_[i]->exec(runtime)) return false;
    }
    return statements_[kCount - 1]->run(runtime, out);
  }
  bool exec(Runtime& runtime) const override {
    for (std::size_t i = 0; i + 1 < kCount; ++i) {
      if (!statements_[i]->exec(runtime)) return false;
    }
    return statements_[kCount - 1]->exec(runtime);
  }

 private:
  std::array<const CompiledNode*, kCount> statements_;
};

// The frame sits on top of the caller's and is emptied when the call ends, so the values it
// held are released at once and every place above the running frame is always unset. The
// frames move only when they grow, which a call in the body may do, so both frames are found
// again by their places afterwards.
[[gnu::always_inline]] inline bool Runtime::call_function(const Callable& callable, Value* args,
                                                          std::size_t count, Value& out) {
  if (!enter_call()) [[unlikely]]
    return false;
  const FrameLayout* const saved_layout = layout_;
  layout_ = callable.frame.get();
  const std::size_t saved_base = frame_base_;
  const std::size_t base = frame_top_;
  const std::size_t top = base + callable.frame_size;
  if (frames_size_ < top) [[unlikely]]
    grow_frames(top);
  frame_base_ = base;
  frame_top_ = top;
  FramePlace* frame = frames_.data() + base;
  frame_ = frame;
  const std::size_t bound = std::min(count, callable.param_slots.size());
  for (std::size_t i = 0; i < bound; ++i) {
    FramePlace& place = frame[callable.param_slots[i]];
    place.value.move_into_nothing(std::move(args[i]));
    place.set = 1;
  }
  const bool ok = callable.block->run(*this, out);
  FramePlace* const frames = frames_.data();
  frame = frames + base;
  for (std::size_t place = 0; place < callable.frame_size; ++place) {
    frame[place].value.clear();
    frame[place].set = 0;
  }
  frame_top_ = base;
  frame_base_ = saved_base;
  frame_ = frames + saved_base;
  layout_ = saved_layout;
  --call_depth_;
  return ok || take_return(out);
}

template <typename Node, typename... Args>
const Node& Runtime::make_node(Args&&... args) {
  auto node = std::make_unique<Node>(std::forward<Args>(args)...);
  const Node& made = *node;
  nodes_.push_back(std::move(node));
  return made;
}

template <typename Tree>
const CompiledNode& Runtime::cached_node(const Tree& tree) {
  const InterpreterCache& cache = tree.compiled;
  if (cache.owner == id_) return *cache.node;
  const CompiledNode& node = compile(tree);
  cache.node = &node;
  cache.owner = id_;
  return node;
}

inline const CompiledNode& Runtime::node_for(const Expression& expression) {
  return cached_node(expression);
}

inline const CompiledNode& Runtime::node_for(const Statement& statement) {
  return cached_node(statement);
}

}  // namespace pellix
