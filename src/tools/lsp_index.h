// What the language server knows about one buffer: its tokens with their byte ranges, the first
// lexical or syntax error, the checker's findings, and the names it declares with the tokens
// that use them. Built from scratch on every change; the syntax tree has no positions, so
// declarations are found in the tokens, which follow the grammar's line shapes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "syntax/ast.h"
#include "syntax/token.h"
#include "tools/checker.h"
#include "tools/source_map.h"

namespace pellix::lsp {

enum class SymbolKind {
  App,
  Record,
  Field,
  Agent,
  Job,
  Team,
  Function,
  Flow,
  Page,
  Choices,
  Constant,
  Parameter,
  Variable,
};

// The word a declaration of this kind starts with ("record"; "to" for a function, "variable"
// for a variable, "parameter" for a parameter).
std::string_view symbol_kind_word(SymbolKind kind);

// One declared name.
struct Symbol {
  std::string name;
  SymbolKind kind = SymbolKind::Variable;
  std::size_t name_token = 0;            // the token that declares the name
  std::size_t first_token = 0;           // the declaration's first and last written tokens
  std::size_t last_token = 0;
  std::optional<std::size_t> parent;     // the record of a field, the agent of a job, ...
  std::optional<std::size_t> scope;      // for parameters and variables: the symbol whose body
                                         // holds them; nothing for names seen everywhere
};

// A finding with its byte range in the buffer.
struct Finding {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool is_error = true;
  std::string message;
};

class Index {
 public:
  // Reads `text` (well-formed UTF-8 or not; ill-formed bytes read as U+FFFD).
  explicit Index(std::string text);
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  const std::string& text() const { return text_; }
  const SourceMap& map() const { return map_; }
  const TokenList& tokens() const { return tokens_; }
  const std::vector<TokenRange>& ranges() const { return ranges_; }
  const std::vector<Symbol>& symbols() const { return symbols_; }
  const std::vector<Finding>& findings() const { return findings_; }
  const Program* program() const { return program_ ? &*program_ : nullptr; }
  // The comments' byte ranges, in order.
  const std::vector<TokenRange>& comments() const { return comments_; }

  // The written token whose bytes hold `offset` or end right at it; nothing when none does.
  std::optional<std::size_t> token_at(std::size_t offset) const;
  // The last written token that starts before `offset`; nothing when none does.
  std::optional<std::size_t> token_before(std::size_t offset) const;
  // The symbol a name token stands for: the local one of its scope, else the one seen
  // everywhere; nothing for tokens that name no declared thing.
  std::optional<std::size_t> resolve(std::size_t token) const;
  // Every token that stands for the symbol, its declaration included, in order.
  std::vector<std::size_t> references(std::size_t symbol) const;
  // The top-level declaration symbol whose tokens hold `token`.
  std::optional<std::size_t> enclosing_declaration(std::size_t token) const;

 private:
  void read_symbols();
  void read_comments();
  void add_check_findings();

  std::string text_;
  SourceMap map_;
  TokenList tokens_;
  std::vector<TokenRange> ranges_;
  std::optional<Program> program_;
  std::vector<Symbol> symbols_;
  std::vector<Finding> findings_;
  std::vector<TokenRange> comments_;
  // Lookups for resolving names quickly: symbols by name, and by the token that declares them.
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_name_;
  std::unordered_map<std::size_t, std::size_t> by_name_token_;
};

}  // namespace pellix::lsp
