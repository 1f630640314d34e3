// The names a program uses, gathered from the syntax tree (which knows what each name means),
// then found in the tokens of the source (which know where each name stands). The tree has no
// positions, so each finding is matched to the tokens by its shape: a call is a name before
// "(", a run is "run" and two names, a target is the name after "calls", and a variable is the
// first use of its name in the declaration that reads it.
#include "tools/references.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "base/text_format.h"
#include "syntax/lexer.h"
#include "syntax/token.h"

namespace pellix {
namespace {

// ---------------------------------------------------------------------------------------------
// Every text of these warnings.

std::string undeclared_call_message(std::string_view name) {
  return "call of undeclared function \"" + std::string(name) + "\"";
}
std::string flow_called_message(std::string_view name) {
  return "flow \"" + std::string(name) + "\" cannot be called like a function";
}
std::string unknown_run_message(std::string_view agent, std::string_view job) {
  return "run " + std::string(agent) + " " + std::string(job) + ": no job \"" + std::string(job) +
         "\" in agent \"" + std::string(agent) + "\" and no flow \"" + std::string(job) + "\"";
}
std::string unassigned_message(std::string_view name) {
  return "\"" + std::string(name) + "\" is read but never assigned";
}

// Names a program may read without assigning them: the clock words, and the pattern that
// matches anything.
constexpr std::string_view kAlwaysKnown[] = {"now", "today", "otherwise", "_pipe"};
// Calls the parser makes of `recall` and `find`, which no source text spells as a call.
constexpr std::string_view kMadeCallPrefixes[] = {"recall_", "find_"};

std::string lower_case(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return lower;
}

std::string unknown_target_message(std::string_view item, std::string_view target,
                                   std::string_view record) {
  std::string message = std::string(item) + " calls \"" + std::string(target) +
                        "\", which is no flow or record";
  if (!record.empty()) {
    message += " (the record \"" + std::string(record) + "\" is reached as \"" +
               lower_case(record) + "\")";
  }
  return message;
}
// Calls `use` with the variable each placeholder of a text reads: "{name}" and "{name.member}"
// read `name`. Only a placeholder that is a plain name counts, so braces in other roles (a
// JSON example in a prompt) are no reads.
template <typename Use>
void for_each_placeholder(std::string_view text, Use use) {
  const auto is_name_start = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  const auto is_name_part = [&](char c) { return is_name_start(c) || (c >= '0' && c <= '9'); };
  for (std::size_t open = text.find('{'); open != std::string_view::npos;
       open = text.find('{', open + 1)) {
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) return;
    const std::string_view inside = text.substr(open + 1, close - open - 1);
    const std::string_view name = inside.substr(0, inside.find('.'));
    if (name.empty() || !is_name_start(name.front()) ||
        !std::all_of(name.begin(), name.end(), is_name_part)) {
      continue;
    }
    use(name);
  }
}

// ---------------------------------------------------------------------------------------------
// What the program declares.

struct Declared {
  std::unordered_set<std::string> functions;
  std::unordered_set<std::string> flows;
  std::unordered_set<std::string> agent_jobs;  // "agent.job"
  std::unordered_set<std::string> records;
  std::unordered_set<std::string> names;  // everything a variable read may mean
  bool imports_everything = false;

  explicit Declared(const Program& program) {
    for (const std::string_view name : kAlwaysKnown) names.emplace(name);
    for (const Declaration& declaration : program.declarations) {
      std::visit([this](const auto& node) { add(node); }, declaration.node);
    }
  }

  void add(const AppDecl&) {}
  void add(const RecordDecl& record) {
    records.insert(record.name);
    names.insert(record.name);
  }
  void add(const AgentDecl& agent) {
    names.insert(agent.name);
    for (const JobDecl& job : agent.jobs) {
      agent_jobs.insert(agent.name + "." + job.name);
      add_params(job.params);
    }
  }
  void add(const TeamDecl& team) { names.insert(team.name); }
  void add(const FunctionDecl& function) {
    functions.insert(function.name);
    names.insert(function.name);
    add_params(function.params);
  }
  void add(const JobDecl& job) {
    names.insert(job.name);
    add_params(job.params);
  }
  void add(const FlowDecl& flow) {
    flows.insert(flow.name);
    names.insert(flow.name);
    add_params(flow.params);
  }
  void add(const PageDecl& page_decl) {
    if (page_decl.param) names.insert(page_decl.param->name);
  }
  // What another file gives is unknown here: a listed name may be anything.
  void add(const UseDecl& use) {
    if (!use.items) {
      imports_everything = true;
      return;
    }
    for (const std::string& item : *use.items) {
      functions.insert(item);
      flows.insert(item);
      names.insert(item);
    }
  }
  void add(const AlwaysDecl& always) { names.insert(always.name); }
  void add(const ChoicesDecl& choices) { names.insert(choices.name); }

  void add_params(const std::vector<Param>& params) {
    for (const Param& param : params) names.insert(param.name);
  }

  const std::string* record_reached_as(std::string_view target) const {
    for (const std::string& record : records) {
      if (lower_case(record) == target) return &record;
    }
    return nullptr;
  }
  const std::string* record_named_alike(std::string_view target) const {
    for (const std::string& record : records) {
      if (lower_case(record) == lower_case(target)) return &record;
    }
    return nullptr;
  }
};

// ---------------------------------------------------------------------------------------------
// What the program uses, in source order. Every statement and expression is visited, one
// overload per kind, except the conditions that name a record's fields (`delete … where`,
// `find … where`), whose names are no variables.

struct Uses {
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, std::string>> runs;
  std::vector<std::pair<std::string_view, std::string>> targets;  // "form" or "button", name
  std::vector<std::vector<std::string>> reads;  // per declaration, each name once
  std::unordered_set<std::string> assigned;
};

class UseWalk {
 public:
  explicit UseWalk(Uses& uses) : uses_(uses) {}

  void declaration(const Declaration& declaration) {
    uses_.reads.emplace_back();
    read_here_.clear();
    std::visit([this](const auto& node) { visit_declaration(node); }, declaration.node);
  }

  void body(const Body& statements) {
    for (const Statement& statement : statements) {
      std::visit([this](const auto& node) { visit(node); }, statement.node);
    }
  }
  void expression(const Expression& expression) {
    std::visit([this](const auto& node) { visit(node); }, expression.node);
  }
  void expressions(const std::vector<Expression>& list) {
    for (const Expression& item : list) expression(item);
  }
  void optional(const std::optional<Expression>& item) {
    if (item) expression(*item);
  }
  void optional(const OptionalBox<Expression>& item) {
    if (item) expression(*item);
  }
  void fields(const FieldValues& values) {
    for (const auto& [name, value] : values) expression(value);
  }
  void assign(const std::string& name) { uses_.assigned.insert(name); }
  void read(const std::string& name) {
    if (read_here_.insert(name).second) uses_.reads.back().push_back(name);
  }

 private:
  // Declarations: the bodies that run, and the targets of pages.
  void visit_declaration(const AppDecl&) {}
  void visit_declaration(const RecordDecl&) {}
  void visit_declaration(const AgentDecl& agent) {
    for (const JobDecl& job : agent.jobs) body(job.body);
  }
  void visit_declaration(const TeamDecl&) {}
  void visit_declaration(const FunctionDecl& function) { body(function.body); }
  void visit_declaration(const JobDecl& job) { body(job.body); }
  void visit_declaration(const FlowDecl& flow) { body(flow.body); }
  void visit_declaration(const PageDecl& page_decl) { page_items(page_decl.body); }
  void visit_declaration(const UseDecl&) {}
  void visit_declaration(const AlwaysDecl&) {}
  void visit_declaration(const ChoicesDecl&) {}

  // Page items: only the targets of forms and buttons; a page's expressions are shown, not run.
  void page_items(const std::vector<PageItem>& items) {
    for (const PageItem& item : items) {
      std::visit([this](const auto& node) { visit_item(node); }, item.node);
    }
  }
  void visit_item(const page::Title&) {}
  void visit_item(const page::Text&) {}
  void visit_item(const page::Show&) {}
  void visit_item(const page::Form& form) {
    if (form.form.submit && !form.form.submit->calls.empty()) {
      uses_.targets.emplace_back("form", form.form.submit->calls);
    }
  }
  void visit_item(const page::Button& button) {
    const auto* calls = std::get_if<action::Calls>(&button.button.action.node);
    if (calls != nullptr && !calls->flow.empty()) uses_.targets.emplace_back("button", calls->flow);
  }
  void visit_item(const page::Beside& beside) { page_items(beside.items); }
  void visit_item(const page::Panels& panels) {
    for (const PanelDecl& panel : panels.panels) page_items(panel.body);
  }
  void visit_item(const page::Card& card) { page_items(card.card.body); }
  void visit_item(const page::Divider&) {}
  void visit_item(const page::Spacer&) {}
  void visit_item(const page::Conditional& conditional) {
    page_items(conditional.then_body);
    page_items(conditional.else_body);
  }

  // Statements.
  void visit(const stmt::Assignment& s) {
    expression(s.value);
    assign(s.name);
  }
  // `change name to value` sets the variable when it names no field.
  void visit(const stmt::Change& s) {
    expression(s.value);
    if (!s.field) assign(s.target);
  }
  void visit(const stmt::If& s) {
    expression(s.condition);
    body(s.then_body);
    for (const auto& [condition, else_if_body] : s.else_ifs) {
      expression(condition);
      body(else_if_body);
    }
    body(s.else_body);
  }
  void visit(const stmt::Match& s) {
    expression(s.expression);
    for (const MatchArm& arm : s.arms) {
      expression(arm.pattern);
      body(arm.body);
    }
  }
  void visit(const stmt::ConfidenceMatch& s) {
    expression(s.expression);
    for (const ConfidenceArm& arm : s.arms) body(arm.body);
  }
  void visit(const stmt::ForEach& s) {
    expression(s.collection);
    assign(s.item);
    optional(s.filter);
    body(s.body);
  }
  void visit(const stmt::Repeat& s) {
    optional(s.count);
    optional(s.until);
    optional(s.max);
    body(s.body);
  }
  void visit(const stmt::Return& s) { expression(s.value); }
  void visit(const stmt::Need& s) { expression(s.condition); }
  void visit(const stmt::Try& s) {
    body(s.body);
    body(s.on_fail);
    if (s.on_timeout) {
      expression(s.on_timeout->first);
      body(s.on_timeout->second);
    }
  }
  void visit(const stmt::Assume& s) {
    expression(s.condition);
    body(s.but_if_wrong);
  }
  void visit(const stmt::Pretend& s) { body(s.body); }
  void visit(const stmt::Together& s) { body(s.body); }
  void visit(const stmt::Stop&) {}
  void visit(const stmt::Check& s) {
    expression(s.check.target);
    for (const CheckCondition& condition : s.check.conditions) {
      if (const auto* custom = std::get_if<check::Custom>(&condition.node)) {
        expression(custom->condition);
      }
    }
    body(s.check.otherwise);
  }
  void visit(const stmt::Remember& s) {
    expression(s.what);
    if (s.as_name) assign(*s.as_name);
  }
  void visit(const stmt::Recall& s) { optional(s.from_last); }
  void visit(const stmt::Forget&) {}
  void visit(const stmt::Teach&) {}
  void visit(const stmt::Narrate& s) { expression(s.message); }
  void visit(const stmt::Log& s) { expression(s.message); }
  void visit(const stmt::Flag& s) { expression(s.target); }
  void visit(const stmt::Notify& s) { expression(s.message); }
  void visit(const stmt::Send& s) {
    expression(s.send->to);
    optional(s.send->subject);
    expression(s.send->body);
  }
  void visit(const stmt::CallApi& s) { fields(s.call.fields); }
  void visit(const stmt::Run& s) {
    uses_.runs.emplace_back(s.agent, s.job);
    expressions(s.args);
  }
  void visit(const stmt::Create& s) { fields(s.create.fields); }
  void visit(const stmt::Update& s) { fields(s.update.changes); }
  void visit(const stmt::Delete&) {}
  void visit(const stmt::Add& s) { expression(s.item); }
  void visit(const stmt::Remove& s) { expression(s.item); }
  void visit(const stmt::Undo&) {}
  void visit(const stmt::ExprStatement& s) { expression(s.expression); }

  // Expressions.
  void visit(const expr::Integer&) {}
  void visit(const expr::Decimal&) {}
  void visit(const expr::StringLit& e) {
    for_each_placeholder(e.value, [this](std::string_view name) { read(std::string(name)); });
  }
  void visit(const expr::Bool&) {}
  void visit(const expr::Nothing&) {}
  void visit(const expr::Identifier& e) { read(e.name); }
  void visit(const expr::List& e) { expressions(e.items); }
  void visit(const expr::Map& e) {
    for (const auto& [key, value] : e.entries) expression(value);
  }
  void visit(const expr::MemberAccess& e) { expression(*e.object); }
  void visit(const expr::FunctionCall& e) {
    for (const std::string_view prefix : kMadeCallPrefixes) {
      if (e.callee.starts_with(prefix)) return;
    }
    uses_.calls.push_back(e.callee);
    expressions(e.args);
  }
  void visit(const expr::BinaryOp& e) {
    expression(*e.left);
    expression(*e.right);
  }
  void visit(const expr::UnaryNot& e) { expression(*e.operand); }
  void visit(const expr::Negate& e) { expression(*e.operand); }
  void visit(const expr::Comparison& e) {
    expression(*e.left);
    expression(*e.right);
  }
  void visit(const expr::LogicalAnd& e) {
    expression(*e.left);
    expression(*e.right);
  }
  void visit(const expr::LogicalOr& e) {
    expression(*e.left);
    expression(*e.right);
  }
  void visit(const expr::Pipe& e) {
    expression(*e.left);
    expression(*e.right);
  }
  void visit(const expr::SumOf& e) { expression(*e.collection); }
  void visit(const Box<ReasonExpr>& e) {
    expression(*e->about);
    expressions(e->given);
    body(e->on_unsure);
    body(e->on_confused);
    body(e->on_too_expensive);
  }
  void visit(const expr::SenseExpr& e) { expression(*e.subject); }
  void visit(const expr::TranslateExpr& e) { expression(*e.subject); }
  void visit(const expr::SummarizeExpr& e) { expression(*e.subject); }
  void visit(const expr::DebateExpr&) {}
  void visit(const expr::BlendExpr& e) { expressions(e.sources); }
  void visit(const expr::ImagineExpr& e) { expressions(e.context); }
  void visit(const expr::RethinkExpr& e) { expression(*e.original); }
  void visit(const expr::CompareExpr& e) {
    expression(*e.left);
    expression(*e.right);
  }

  Uses& uses_;
  std::unordered_set<std::string> read_here_;  // the names read in the current declaration
};

// ---------------------------------------------------------------------------------------------
// Where things stand in the source.

struct Finding {
  std::size_t line = 0;  // 0: no position known
  std::size_t column = 0;
  std::string message;
};

class Positions {
 public:
  explicit Positions(std::string_view source) {
    if (source.empty()) return;
    auto lexed = Lexer(std::string(source)).tokenize();
    if (!lexed) return;
    tokens_ = std::move(*lexed);
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      const SpannedToken& spanned = tokens_[i];
      const TokenKind kind = spanned.token.kind();
      if (spanned.column == 1 && kind != TokenKind::Indent && kind != TokenKind::Dedent &&
          kind != TokenKind::Newline && kind != TokenKind::Eof) {
        declaration_starts_.push_back(i);
      }
      index_shapes(i);
    }
  }

  bool known() const { return !tokens_.empty(); }

  // Every place `name (` stands.
  std::vector<const SpannedToken*> calls_of(const std::string& name) const {
    const auto found = calls_.find(name);
    return found == calls_.end() ? std::vector<const SpannedToken*>{} : found->second;
  }

  // Every place `run agent job` stands, at "run".
  std::vector<const SpannedToken*> runs_of(const std::string& agent, const std::string& job) const {
    const auto found = runs_.find(agent + " " + job);
    return found == runs_.end() ? std::vector<const SpannedToken*>{} : found->second;
  }

  // The names after "calls" (and an optional "flow"), in source order.
  const std::vector<const SpannedToken*>& targets() const { return targets_; }

  // The first of each of `names` in the `index`th declaration that is no member after a dot,
  // else the first anywhere; null for a name found nowhere.
  std::vector<const SpannedToken*> first_uses(std::size_t index,
                                              const std::vector<std::string>& names) const {
    std::size_t begin = 0;
    std::size_t end = tokens_.size();
    if (index < declaration_starts_.size()) {
      begin = declaration_starts_[index];
      if (index + 1 < declaration_starts_.size()) end = declaration_starts_[index + 1];
    }
    std::vector<const SpannedToken*> places(names.size(), nullptr);
    fill_first_uses(begin, end, names, places);
    fill_first_uses(0, tokens_.size(), names, places);
    return places;
  }

 private:
  bool is_name(std::size_t i, std::string_view name) const {
    return tokens_[i].token.kind() == TokenKind::Identifier && tokens_[i].token.text() == name;
  }

  // Notes the call, run or target that starts at token `i`, if any.
  void index_shapes(std::size_t i) {
    if (tokens_[i].token.kind() == TokenKind::Identifier && i + 1 < tokens_.size() &&
        tokens_[i + 1].token.kind() == TokenKind::LeftParen) {
      calls_[std::string(tokens_[i].token.text())].push_back(&tokens_[i]);
    }
    if (tokens_[i].token.kind() == TokenKind::Run && i + 2 < tokens_.size() &&
        tokens_[i + 1].token.kind() == TokenKind::Identifier &&
        tokens_[i + 2].token.kind() == TokenKind::Identifier) {
      const std::string key = std::string(tokens_[i + 1].token.text()) + " " +
                              std::string(tokens_[i + 2].token.text());
      runs_[key].push_back(&tokens_[i]);
    }
    if (is_name(i, "calls")) {
      std::size_t target = i + 1;
      if (target < tokens_.size() && tokens_[target].token.kind() == TokenKind::Flow) ++target;
      if (target < tokens_.size() && tokens_[target].token.kind() == TokenKind::Identifier) {
        targets_.push_back(&tokens_[target]);
      }
    }
  }

  void fill_first_uses(std::size_t begin, std::size_t end, const std::vector<std::string>& names,
                       std::vector<const SpannedToken*>& places) const {
    std::unordered_map<std::string_view, std::size_t> wanted;
    for (std::size_t n = 0; n < names.size(); ++n) {
      if (places[n] == nullptr) wanted.emplace(names[n], n);
    }
    const auto take = [&](std::string_view name, const SpannedToken& place) {
      const auto found = wanted.find(name);
      if (found == wanted.end()) return;
      places[found->second] = &place;
      wanted.erase(found);
    };
    for (std::size_t i = begin; i < end && !wanted.empty(); ++i) {
      const TokenKind kind = tokens_[i].token.kind();
      // A name read in a text is found at the text.
      if (kind == TokenKind::StringLit) {
        for_each_placeholder(tokens_[i].token.text(),
                             [&](std::string_view name) { take(name, tokens_[i]); });
      }
      if (kind != TokenKind::Identifier ||
          (i > 0 && tokens_[i - 1].token.kind() == TokenKind::Dot)) {
        continue;
      }
      take(tokens_[i].token.text(), tokens_[i]);
    }
  }

  TokenList tokens_;
  std::vector<std::size_t> declaration_starts_;
  std::unordered_map<std::string, std::vector<const SpannedToken*>> calls_;
  std::unordered_map<std::string, std::vector<const SpannedToken*>> runs_;
  std::vector<const SpannedToken*> targets_;
};

void add_finding(std::vector<Finding>& findings, const SpannedToken* place, std::string message) {
  Finding finding;
  if (place != nullptr) {
    finding.line = place->line;
    finding.column = place->column;
  }
  finding.message = std::move(message);
  findings.push_back(std::move(finding));
}

// Adds one finding per place, or one without a position when no place is known.
void add_at_each(std::vector<Finding>& findings, const std::vector<const SpannedToken*>& places,
                 bool positions_known, const std::string& message) {
  if (!positions_known) {
    add_finding(findings, nullptr, message);
    return;
  }
  for (const SpannedToken* place : places) add_finding(findings, place, message);
}

}  // namespace

std::vector<std::string> reference_warnings(const Program& program, std::string_view source) {
  const Declared declared(program);
  if (declared.imports_everything) return {};
  Uses uses;
  UseWalk walk(uses);
  for (const Declaration& declaration : program.declarations) walk.declaration(declaration);

  // The problems first, from the tree alone; the source is read again only when there is one.
  std::vector<std::pair<std::string, bool>> bad_calls;  // name, whether it is a flow
  for (const std::string& callee : uses.calls) {
    if (declared.functions.contains(callee)) continue;
    const bool is_flow = declared.flows.contains(callee);
    const std::pair<std::string, bool> call{callee, is_flow};
    if (std::find(bad_calls.begin(), bad_calls.end(), call) == bad_calls.end()) {
      bad_calls.push_back(call);
    }
  }
  std::vector<std::pair<std::string, std::string>> bad_runs;
  for (const auto& run : uses.runs) {
    if (declared.agent_jobs.contains(run.first + "." + run.second) ||
        declared.flows.contains(run.second)) {
      continue;
    }
    if (std::find(bad_runs.begin(), bad_runs.end(), run) == bad_runs.end()) bad_runs.push_back(run);
  }
  std::vector<std::size_t> bad_targets;  // indexes into uses.targets
  for (std::size_t i = 0; i < uses.targets.size(); ++i) {
    const std::string& target = uses.targets[i].second;
    if (!declared.flows.contains(target) && declared.record_reached_as(target) == nullptr) {
      bad_targets.push_back(i);
    }
  }
  std::vector<std::vector<std::string>> bad_reads(uses.reads.size());  // per declaration
  bool any_bad_read = false;
  for (std::size_t index = 0; index < uses.reads.size(); ++index) {
    for (const std::string& name : uses.reads[index]) {
      if (!declared.names.contains(name) && !uses.assigned.contains(name)) {
        bad_reads[index].push_back(name);
        any_bad_read = true;
      }
    }
  }
  if (bad_calls.empty() && bad_runs.empty() && bad_targets.empty() && !any_bad_read) return {};

  const Positions positions(source);
  const bool known = positions.known();
  std::vector<Finding> findings;
  for (const auto& [name, is_flow] : bad_calls) {
    add_at_each(findings, positions.calls_of(name), known,
                is_flow ? flow_called_message(name) : undeclared_call_message(name));
  }
  for (const auto& [agent, job] : bad_runs) {
    add_at_each(findings, positions.runs_of(agent, job), known, unknown_run_message(agent, job));
  }
  const std::vector<const SpannedToken*>& target_places = positions.targets();
  for (const std::size_t index : bad_targets) {
    const auto& [item, target] = uses.targets[index];
    const std::string* alike = declared.record_named_alike(target);
    std::string message = unknown_target_message(item, target, alike ? *alike : "");
    // The targets in the tree and after "calls" in the source stand in the same order.
    const SpannedToken* place =
        target_places.size() == uses.targets.size() ? target_places[index] : nullptr;
    add_finding(findings, place, std::move(message));
  }
  for (std::size_t index = 0; index < bad_reads.size(); ++index) {
    if (bad_reads[index].empty()) continue;
    const std::vector<const SpannedToken*> places =
        known ? positions.first_uses(index, bad_reads[index])
              : std::vector<const SpannedToken*>(bad_reads[index].size(), nullptr);
    for (std::size_t n = 0; n < places.size(); ++n) {
      add_finding(findings, places[n], unassigned_message(bad_reads[index][n]));
    }
  }

  std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    return std::pair(a.line, a.column) < std::pair(b.line, b.column);
  });
  std::vector<std::string> messages;
  messages.reserve(findings.size());
  for (Finding& finding : findings) {
    messages.push_back(finding.line == 0
                           ? std::move(finding.message)
                           : format_positioned(finding.line, finding.column, finding.message));
  }
  return messages;
}

}  // namespace pellix
