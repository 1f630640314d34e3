#include "tools/lsp_index.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "base/unicode.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace pellix::lsp {
namespace {

constexpr std::array<std::string_view, 13> kKindWords = {
    "app",  "record", "field",   "agent",    "job",       "team",     "to",
    "flow", "page",   "choices", "always",   "parameter", "variable",
};

// The lines of code as runs of written tokens, with the block depth each stands at.
struct CodeLine {
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t depth = 0;
};

std::vector<CodeLine> code_lines(const TokenList& tokens) {
  std::vector<CodeLine> lines;
  std::size_t depth = 0;
  bool in_line = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const TokenKind kind = tokens[i].token.kind();
    if (kind == TokenKind::Indent) {
      ++depth;
    } else if (kind == TokenKind::Dedent) {
      depth = depth > 0 ? depth - 1 : 0;
    } else if (kind == TokenKind::Newline || kind == TokenKind::Eof) {
      in_line = false;
    } else if (!in_line) {
      lines.push_back({i, i, depth});
      in_line = true;
    } else {
      lines.back().last = i;
    }
  }
  return lines;
}

std::optional<SymbolKind> declaration_kind(TokenKind kind) {
  switch (kind) {
    case TokenKind::App: return SymbolKind::App;
    case TokenKind::Record: return SymbolKind::Record;
    case TokenKind::Agent: return SymbolKind::Agent;
    case TokenKind::Team: return SymbolKind::Team;
    case TokenKind::To: return SymbolKind::Function;
    case TokenKind::Job: return SymbolKind::Job;
    case TokenKind::Flow: return SymbolKind::Flow;
    case TokenKind::Page: return SymbolKind::Page;
    case TokenKind::Choices: return SymbolKind::Choices;
    case TokenKind::Always: return SymbolKind::Constant;
    default: return std::nullopt;
  }
}

bool has_body_of_statements(SymbolKind kind) {
  return kind == SymbolKind::Function || kind == SymbolKind::Job || kind == SymbolKind::Flow ||
         kind == SymbolKind::Page;
}

// The first quoted text of a checker message, which names the declaration it is about.
std::string_view quoted_name(std::string_view message) {
  const std::size_t open = message.find('"');
  if (open == std::string_view::npos) return {};
  const std::size_t close = message.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  return message.substr(open + 1, close - open - 1);
}

}  // namespace

std::string_view symbol_kind_word(SymbolKind kind) {
  return kKindWords[static_cast<std::size_t>(kind)];
}

Index::Index(std::string text)
    : text_(find_invalid_utf8(text) ? replace_invalid_utf8(text) : std::move(text)), map_(text_) {
  auto tokens = Lexer(text_).tokenize();
  if (!tokens) {
    const auto& error = tokens.error();
    const std::size_t begin = map_.offset_of(static_cast<std::uint32_t>(error.line),
                                             static_cast<std::uint32_t>(error.column));
    findings_.push_back({begin, std::min(begin + 1, map_.line_start(error.line)), true,
                         error.message});
    if (findings_.back().end < begin) findings_.back().end = begin;
    return;
  }
  tokens_ = std::move(*tokens);
  ranges_ = map_.token_ranges(tokens_);
  read_symbols();
  for (std::size_t s = 0; s < symbols_.size(); ++s) {
    by_name_[symbols_[s].name].push_back(s);
    by_name_token_[symbols_[s].name_token] = s;
  }
  read_comments();
  auto program = Parser(tokens_).parse();
  if (!program) {
    const auto& error = program.error();
    const std::size_t begin = map_.offset_of(static_cast<std::uint32_t>(error.line),
                                             static_cast<std::uint32_t>(error.column));
    std::size_t end = begin;
    if (const auto token = token_at(begin)) end = ranges_[*token].end;
    findings_.push_back({begin, end, true, error.message});
    return;
  }
  program_ = std::move(*program);
  add_check_findings();
}

void Index::read_symbols() {
  std::optional<std::size_t> declaration;  // the open top-level declaration
  std::optional<std::size_t> job;          // the open job of an agent
  std::unordered_map<std::string, std::size_t> locals;  // the names of the open body
  std::size_t previous_last = 0;
  const auto token_kind = [&](std::size_t i) {
    return i < tokens_.size() ? tokens_[i].token.kind() : TokenKind::Eof;
  };
  const auto add = [&](std::size_t name, SymbolKind kind, std::size_t first, std::size_t last,
                       std::optional<std::size_t> parent, std::optional<std::size_t> scope) {
    const Token& token = tokens_[name].token;
    symbols_.push_back({std::string(token.text()), kind, name, first, last, parent, scope});
    return symbols_.size() - 1;
  };
  const auto read_parameters = [&](const CodeLine& line, std::size_t owner) {
    bool in_parameters = false;
    bool expects_name = false;
    for (std::size_t i = line.first; i <= line.last; ++i) {
      const TokenKind kind = token_kind(i);
      if (kind == TokenKind::Given) {
        in_parameters = expects_name = true;
      } else if (in_parameters && kind == TokenKind::Comma) {
        expects_name = true;
      } else if (in_parameters && expects_name && kind == TokenKind::Identifier) {
        locals[std::string(tokens_[i].token.text())] =
            add(i, SymbolKind::Parameter, i, i, owner, owner);
        expects_name = false;
      } else {
        expects_name = false;
      }
    }
  };
  const auto close = [&](std::optional<std::size_t>& open) {
    if (open) symbols_[*open].last_token = previous_last;
    open.reset();
  };

  for (const CodeLine& line : code_lines(tokens_)) {
    const TokenKind first = token_kind(line.first);
    const TokenKind second = token_kind(line.first + 1);
    if (line.depth == 0) {
      close(job);
      close(declaration);
      locals.clear();
      const auto kind = declaration_kind(first);
      const bool names_by_text = kind == SymbolKind::App || kind == SymbolKind::Page;
      if (kind && (second == TokenKind::Identifier ||
                   (names_by_text && second == TokenKind::StringLit))) {
        declaration = add(line.first + 1, *kind, line.first, line.last, std::nullopt,
                          std::nullopt);
        if (has_body_of_statements(*kind)) read_parameters(line, *declaration);
      }
    } else if (declaration) {
      const SymbolKind owner_kind = symbols_[*declaration].kind;
      if (line.depth == 1) close(job);
      if (owner_kind == SymbolKind::Record && line.depth == 1 &&
          first == TokenKind::Identifier && second == TokenKind::Is) {
        add(line.first, SymbolKind::Field, line.first, line.last, declaration, std::nullopt);
      } else if (owner_kind == SymbolKind::Agent && line.depth == 1 && first == TokenKind::Job &&
                 second == TokenKind::Identifier) {
        locals.clear();
        job = add(line.first + 1, SymbolKind::Job, line.first, line.last, declaration,
                  std::nullopt);
        read_parameters(line, *job);
      } else if (has_body_of_statements(owner_kind) || job) {
        const std::size_t owner = job ? *job : *declaration;
        std::optional<std::size_t> name;
        if (first == TokenKind::Identifier && second == TokenKind::Equals) name = line.first;
        if (first == TokenKind::For && second == TokenKind::Each &&
            token_kind(line.first + 2) == TokenKind::Identifier) {
          name = line.first + 2;
        }
        if (name) {
          const std::string text(tokens_[*name].token.text());
          if (!locals.contains(text)) {
            locals[text] = add(*name, SymbolKind::Variable, line.first, line.last, owner, owner);
          }
        }
      }
    }
    previous_last = line.last;
  }
  close(job);
  close(declaration);
}

void Index::read_comments() {
  std::size_t previous_end = 0;
  const auto scan_gap = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const char c = text_[i];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
      std::size_t stop = text_.find('\n', i);
      if (stop == std::string::npos || stop > end) stop = end;
      std::size_t trimmed = stop;
      while (trimmed > i && (text_[trimmed - 1] == '\r' || text_[trimmed - 1] == ' ')) --trimmed;
      comments_.push_back({i, trimmed});
      i = stop;
    }
  };
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    if (!is_written_token(tokens_[i].token.kind())) continue;
    scan_gap(previous_end, ranges_[i].begin);
    previous_end = ranges_[i].end;
  }
  scan_gap(previous_end, text_.size());
}

void Index::add_check_findings() {
  const CheckReport report = Checker().check(*program_);
  const auto add = [&](const Diagnostic& diagnostic, bool is_error) {
    const std::string_view name = quoted_name(diagnostic.message);
    std::size_t begin = 0;
    std::size_t end = 0;
    for (const Symbol& symbol : symbols_) {
      if (!symbol.scope && !symbol.parent && symbol.name == name) {
        begin = ranges_[symbol.name_token].begin;
        end = ranges_[symbol.name_token].end;
        break;
      }
    }
    std::string message = diagnostic.message;
    if (!diagnostic.why.empty()) message.append("\nWhy: ").append(diagnostic.why);
    findings_.push_back({begin, end, is_error, std::move(message)});
  };
  for (const Diagnostic& error : report.errors) add(error, true);
  for (const Diagnostic& warning : report.warnings) add(warning, false);
}

std::optional<std::size_t> Index::token_at(std::size_t offset) const {
  const auto found = token_before(offset + 1);
  if (found && ranges_[*found].end >= offset) return found;
  return std::nullopt;
}

std::optional<std::size_t> Index::token_before(std::size_t offset) const {
  // The tokens are in order of their ranges: find the last that starts before `offset`.
  std::size_t low = 0;
  std::size_t high = ranges_.size();
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    if (ranges_[middle].begin < offset) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  for (std::size_t i = low; i-- > 0;) {
    if (is_written_token(tokens_[i].token.kind())) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> Index::enclosing_declaration(std::size_t token) const {
  std::optional<std::size_t> found;
  for (std::size_t s = 0; s < symbols_.size(); ++s) {
    const Symbol& symbol = symbols_[s];
    if (symbol.scope || symbol.kind == SymbolKind::Field) continue;
    if (symbol.first_token <= token && token <= symbol.last_token) found = s;
  }
  return found;
}

std::optional<std::size_t> Index::resolve(std::size_t token) const {
  if (token >= tokens_.size()) return std::nullopt;
  const Token& spelled = tokens_[token].token;
  if (const auto declared = by_name_token_.find(token); declared != by_name_token_.end()) {
    return declared->second;
  }
  const auto named = by_name_.find(spelled.text());
  if (named == by_name_.end()) return std::nullopt;
  if (spelled.kind() == TokenKind::StringLit) {
    // A page is named by its text where it is declared and after "page" elsewhere.
    const bool after_page = token > 0 && tokens_[token - 1].token.kind() == TokenKind::Page;
    for (const std::size_t s : named->second) {
      if (after_page && symbols_[s].kind == SymbolKind::Page) return s;
    }
    return std::nullopt;
  }
  if (spelled.kind() != TokenKind::Identifier) return std::nullopt;
  std::optional<std::size_t> global;
  std::optional<std::size_t> field;
  std::optional<std::size_t> local;
  for (const std::size_t s : named->second) {
    const Symbol& symbol = symbols_[s];
    if (symbol.kind == SymbolKind::App || symbol.kind == SymbolKind::Page) continue;
    if (symbol.scope) {
      const Symbol& owner = symbols_[*symbol.scope];
      if (owner.first_token <= token && token <= owner.last_token && !local) local = s;
    } else if (symbol.kind == SymbolKind::Field) {
      if (!field) field = s;
    } else if (!global) {
      global = s;
    }
  }
  if (local) return local;
  if (global) return global;
  return field;
}

std::vector<std::size_t> Index::references(std::size_t symbol) const {
  std::vector<std::size_t> found;
  const Symbol& target = symbols_[symbol];
  std::size_t first = 0;
  std::size_t last = tokens_.empty() ? 0 : tokens_.size() - 1;
  if (target.scope) {
    first = symbols_[*target.scope].first_token;
    last = symbols_[*target.scope].last_token;
  }
  for (std::size_t i = first; i <= last && i < tokens_.size(); ++i) {
    const Token& token = tokens_[i].token;
    const bool may_name = (token.kind() == TokenKind::Identifier ||
                           token.kind() == TokenKind::StringLit) &&
                          token.text() == target.name;
    if (may_name && resolve(i) == symbol) found.push_back(i);
  }
  return found;
}

}  // namespace pellix::lsp
