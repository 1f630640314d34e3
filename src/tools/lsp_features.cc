#include "tools/lsp_features.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text_format.h"
#include "base/unicode.h"
#include "tools/format.h"

namespace pellix::lsp {
namespace {

// What the commonest keywords do, for hover; the others are named as keywords.
constexpr std::array<std::pair<std::string_view, std::string_view>, 44> kKeywordHelp = {{
    {"app", "Declares the application: its name, theme and accent."},
    {"record", "Declares a record: named fields with types, stored by the app."},
    {"agent", "Declares an agent: an AI model with abilities, limits and jobs."},
    {"team", "Declares a team of agents that work on a task together."},
    {"to", "Declares a function: plain computation without AI or side effects."},
    {"job", "Declares a job an agent can do, with its parameters and steps."},
    {"page", "Declares a page of the web app, with its items."},
    {"flow", "Declares a flow: steps that mix computation with AI operations."},
    {"choices", "Declares a choice list: a name for a fixed set of text values."},
    {"always", "Declares a constant value seen by every flow."},
    {"use", "Brings in declarations from another file."},
    {"given", "Introduces the parameters of a flow, function, job or page."},
    {"uses", "Names the model an agent calls."},
    {"can", "Lists what an agent is able to do."},
    {"if", "Runs its block when the condition holds."},
    {"else", "Runs its block when no condition before it held."},
    {"otherwise", "Runs its block when no condition before it held."},
    {"for", "Repeats its block for each item of a list."},
    {"each", "Names the item a for loop gives its block."},
    {"repeat", "Runs its block a number of times."},
    {"match", "Picks the block whose pattern fits a value."},
    {"return", "Ends the block it stands in with a value."},
    {"try", "Runs its block and catches a failure in it."},
    {"stop", "Stops the flow."},
    {"log", "Writes a line to the run's log."},
    {"reason", "Asks the model to reason about a value and answer."},
    {"sense", "Asks the model what a text expresses."},
    {"translate", "Asks the model to translate a text."},
    {"summarize", "Asks the model to summarize a text."},
    {"debate", "Has the model argue sides of a question."},
    {"blend", "Asks the model to combine several sources into one."},
    {"imagine", "Asks the model to make something new."},
    {"rethink", "Asks the model to revise an answer."},
    {"compare", "Asks the model to compare values."},
    {"remember", "Stores a value in the agent's memory under a name."},
    {"recall", "Reads a value back from memory."},
    {"run", "Runs a flow by name with arguments."},
    {"pretend", "Runs its block with AI forms answering by themselves."},
    {"create", "Stores a new record."},
    {"find", "Looks up stored records."},
    {"show", "Shows records or values on a page."},
    {"form", "Puts a form on a page."},
    {"is", "Compares values, or gives a field or setting its value."},
    {"in", "Names the list a loop goes over, or tests membership."},
}};

constexpr std::array<std::string_view, 10> kDeclarationKeywords = {
    "app", "record", "agent", "team", "to", "flow", "page", "choices", "always", "use"};

constexpr std::array<std::string_view, 14> kSemanticTypes = {
    "keyword", "string",  "number", "variable", "function",  "class",     "property",
    "parameter", "enum", "comment", "operator", "namespace", "enumMember", "type"};

enum SemanticType : int {
  kKeyword, kString, kNumber, kVariable, kFunction, kClass, kProperty, kParameter, kEnum,
  kComment, kOperator, kNamespace,
};

std::string lower_name(TokenKind kind) { return to_lower(token_kind_name(kind)); }

bool is_keyword(TokenKind kind) {
  return (kind >= TokenKind::App && kind < TokenKind::Eof) || kind == TokenKind::True ||
         kind == TokenKind::False || kind == TokenKind::Nothing;
}

// LSP symbol kinds: class, field, module, method, ... by our kinds.
int lsp_symbol_kind(SymbolKind kind) {
  switch (kind) {
    case SymbolKind::App: return 2;        // Module
    case SymbolKind::Record: return 23;    // Struct
    case SymbolKind::Field: return 8;      // Field
    case SymbolKind::Agent: return 5;      // Class
    case SymbolKind::Job: return 6;        // Method
    case SymbolKind::Team: return 3;       // Namespace
    case SymbolKind::Function: return 12;  // Function
    case SymbolKind::Flow: return 12;      // Function
    case SymbolKind::Page: return 1;       // File
    case SymbolKind::Choices: return 10;   // Enum
    case SymbolKind::Constant: return 14;  // Constant
    case SymbolKind::Parameter: return 13; // Variable
    case SymbolKind::Variable: return 13;  // Variable
  }
  return 13;
}

int completion_kind(SymbolKind kind) {
  switch (kind) {
    case SymbolKind::Record: return 22;    // Struct
    case SymbolKind::Field: return 5;      // Field
    case SymbolKind::Agent: return 7;      // Class
    case SymbolKind::Job: return 2;        // Method
    case SymbolKind::Function: return 3;   // Function
    case SymbolKind::Flow: return 3;       // Function
    case SymbolKind::Choices: return 13;   // Enum
    case SymbolKind::Constant: return 21;  // Constant
    default: return 6;                     // Variable
  }
}

int semantic_type(const Index& index, std::size_t token) {
  const TokenKind kind = index.tokens()[token].token.kind();
  if (kind == TokenKind::Integer || kind == TokenKind::Decimal) return kNumber;
  if (kind == TokenKind::StringLit) return kString;
  if (is_keyword(kind)) return kKeyword;
  if (kind != TokenKind::Identifier) return kOperator;
  const auto symbol = index.resolve(token);
  if (!symbol) return kVariable;
  switch (index.symbols()[*symbol].kind) {
    case SymbolKind::Record: return kClass;
    case SymbolKind::Field: return kProperty;
    case SymbolKind::Agent:
    case SymbolKind::Team: return kNamespace;
    case SymbolKind::Job:
    case SymbolKind::Function:
    case SymbolKind::Flow: return kFunction;
    case SymbolKind::Choices: return kEnum;
    case SymbolKind::Parameter: return kParameter;
    default: return kVariable;
  }
}

bool is_punctuation(TokenKind kind) {
  switch (kind) {
    case TokenKind::Comma:
    case TokenKind::Colon:
    case TokenKind::LeftParen:
    case TokenKind::RightParen:
    case TokenKind::LeftBracket:
    case TokenKind::RightBracket:
    case TokenKind::LeftBrace:
    case TokenKind::RightBrace:
    case TokenKind::Dot:
      return true;
    default:
      return false;
  }
}

// The source line a token stands on, without its indentation.
std::string_view line_of(const Index& index, std::size_t token) {
  const auto position = index.map().utf16_position(index.ranges()[token].begin);
  std::string_view line = index.map().line_text(position.line);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::string symbol_hover(const Index& index, std::size_t s) {
  const Symbol& symbol = index.symbols()[s];
  std::string text = "```pellix\n";
  text.append(line_of(index, symbol.first_token)).append("\n```");
  std::vector<std::string> details;
  for (const Symbol& child : index.symbols()) {
    if (child.parent != s || child.scope) continue;
    details.emplace_back(child.kind == SymbolKind::Field ? line_of(index, child.first_token)
                                                          : "job " + child.name);
  }
  if (symbol.kind == SymbolKind::Agent) {
    // Model, limits and abilities: the agent's lines that are not jobs or their steps.
    for (std::size_t t = symbol.first_token + 1; t <= symbol.last_token; ++t) {
      const TokenKind kind = index.tokens()[t].token.kind();
      if (index.tokens()[t - 1].token.kind() != TokenKind::Indent &&
          index.tokens()[t - 1].token.kind() != TokenKind::Newline) {
        continue;
      }
      if (kind == TokenKind::Job) break;
      details.emplace(details.begin(), line_of(index, t));
    }
  }
  if (symbol.parent && !symbol.scope) {
    text.append("\n\n").append(symbol_kind_word(symbol.kind)).append(" of ");
    text.append(index.symbols()[*symbol.parent].name);
  }
  if (symbol.scope) {
    text.append("\n\n").append(symbol_kind_word(symbol.kind)).append(" of ");
    text.append(index.symbols()[*symbol.scope].name);
  }
  if (!details.empty()) {
    text.append("\n\n");
    for (std::size_t i = 0; i < details.size(); ++i) {
      if (i > 0) text.append(" \u00b7 ");
      text.append(details[i]);
    }
  }
  return text;
}

Json location(const Index& index, const std::string& uri, std::size_t token) {
  return {{"uri", uri},
          {"range", range_json(index, index.ranges()[token].begin, index.ranges()[token].end)}};
}

std::optional<std::size_t> symbol_at(const Index& index, std::size_t offset) {
  const auto token = index.token_at(offset);
  if (!token) return std::nullopt;
  return index.resolve(*token);
}

bool is_identifier_text(std::string_view text) {
  if (text.empty()) return false;
  std::size_t offset = 0;
  bool first = true;
  while (offset < text.size()) {
    const DecodedCodePoint decoded = decode_utf8(text, offset);
    const char32_t c = decoded.code_point;
    const bool letter = c == '_' || (c < 0x80 ? ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
                                              : is_alphabetic(c));
    const bool digit = c < 0x80 ? (c >= '0' && c <= '9') : is_numeric(c);
    if (!(letter || (!first && digit))) return false;
    first = false;
    offset += decoded.length;
  }
  return true;
}

// The texts of a choice list's values, read from its declaration line.
std::vector<std::string_view> choice_values(const Index& index, const Symbol& symbol) {
  std::vector<std::string_view> values;
  for (std::size_t t = symbol.first_token; t <= symbol.last_token; ++t) {
    if (index.tokens()[t].token.kind() == TokenKind::StringLit) {
      values.push_back(index.tokens()[t].token.text());
    }
  }
  return values;
}

}  // namespace

Json semantic_token_legend() {
  Json types = Json::array();
  for (std::string_view type : kSemanticTypes) types.push_back(std::string(type));
  return {{"tokenTypes", types}, {"tokenModifiers", Json::array()}};
}

Json position_json(const Index& index, std::size_t offset) {
  const auto position = index.map().utf16_position(offset);
  return {{"line", position.line}, {"character", position.column}};
}

Json range_json(const Index& index, std::size_t begin, std::size_t end) {
  return {{"start", position_json(index, begin)}, {"end", position_json(index, end)}};
}

std::size_t offset_of(const SourceMap& map, const Json& position) {
  const auto line = position.at("line").get<std::int64_t>();
  const auto column = position.at("character").get<std::int64_t>();
  if (line < 0) return 0;
  return map.offset_of_utf16(static_cast<std::size_t>(line),
                             column < 0 ? 0 : static_cast<std::size_t>(column));
}

Json diagnostics(const Index& index) {
  Json out = Json::array();
  for (const Finding& finding : index.findings()) {
    out.push_back({{"range", range_json(index, finding.begin, finding.end)},
                   {"severity", finding.is_error ? 1 : 2},
                   {"source", "pellix"},
                   {"message", finding.message}});
  }
  return out;
}

Json hover(const Index& index, std::size_t offset) {
  const auto token = index.token_at(offset);
  if (!token) return nullptr;
  const TokenKind kind = index.tokens()[*token].token.kind();
  std::string text;
  if (is_keyword(kind)) {
    const std::string word = lower_name(kind);
    text = "`" + word + "`: ";
    const auto* found = std::find_if(kKeywordHelp.begin(), kKeywordHelp.end(),
                                     [&](const auto& entry) { return entry.first == word; });
    text += found != kKeywordHelp.end() ? std::string(found->second) : "a keyword of the language.";
  } else if (const auto symbol = index.resolve(*token)) {
    text = symbol_hover(index, *symbol);
  } else {
    return nullptr;
  }
  const TokenRange range = index.ranges()[*token];
  return {{"contents", {{"kind", "markdown"}, {"value", text}}},
          {"range", range_json(index, range.begin, range.end)}};
}

Json definition(const Index& index, const std::string& uri, std::size_t offset) {
  const auto symbol = symbol_at(index, offset);
  if (!symbol) return nullptr;
  return location(index, uri, index.symbols()[*symbol].name_token);
}

Json references(const Index& index, const std::string& uri, std::size_t offset,
                bool include_declaration) {
  Json out = Json::array();
  const auto symbol = symbol_at(index, offset);
  if (!symbol) return out;
  for (const std::size_t token : index.references(*symbol)) {
    if (!include_declaration && token == index.symbols()[*symbol].name_token) continue;
    out.push_back(location(index, uri, token));
  }
  return out;
}

Json document_symbols(const Index& index) {
  Json out = Json::array();
  const auto symbol_json = [&](const Symbol& symbol) {
    const TokenRange first = index.ranges()[symbol.first_token];
    const TokenRange last = index.ranges()[symbol.last_token];
    const TokenRange name = index.ranges()[symbol.name_token];
    return Json{{"name", symbol.name.empty() ? std::string("\"\"") : symbol.name},
                {"detail", std::string(symbol_kind_word(symbol.kind))},
                {"kind", lsp_symbol_kind(symbol.kind)},
                {"range", range_json(index, first.begin, std::max(last.end, name.end))},
                {"selectionRange", range_json(index, name.begin, name.end)},
                {"children", Json::array()}};
  };
  const auto& symbols = index.symbols();
  std::vector<std::size_t> position_in_out(symbols.size(), 0);
  for (std::size_t s = 0; s < symbols.size(); ++s) {
    const Symbol& symbol = symbols[s];
    if (symbol.scope) continue;
    if (!symbol.parent) {
      position_in_out[s] = out.size();
      out.push_back(symbol_json(symbol));
    } else if (!symbols[*symbol.parent].parent) {
      // Children follow their parent, whose entry is already in place.
      out[position_in_out[*symbol.parent]]["children"].push_back(symbol_json(symbol));
    }
  }
  return out;
}

Json workspace_symbols(const std::vector<std::pair<std::string, const Index*>>& documents,
                       std::string_view query) {
  Json out = Json::array();
  const std::string wanted = to_lower(query);
  for (const auto& [uri, index] : documents) {
    for (const Symbol& symbol : index->symbols()) {
      if (symbol.scope) continue;
      if (to_lower(symbol.name).find(wanted) == std::string::npos) continue;
      Json entry = {{"name", symbol.name},
                    {"kind", lsp_symbol_kind(symbol.kind)},
                    {"location", location(*index, uri, symbol.name_token)}};
      if (symbol.parent) entry["containerName"] = index->symbols()[*symbol.parent].name;
      out.push_back(std::move(entry));
    }
  }
  return out;
}

Json completion(const Index& index, std::size_t offset) {
  const std::string& text = index.text();
  offset = std::min(offset, text.size());
  // Back over the word being typed, then see what stands before it.
  std::size_t word_start = offset;
  while (word_start > 0) {
    const unsigned char c = static_cast<unsigned char>(text[word_start - 1]);
    if (!(c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'))) {
      break;
    }
    --word_start;
  }
  Json items = Json::array();
  const auto& symbols = index.symbols();
  if (word_start > 0 && text[word_start - 1] == '.') {
    for (const Symbol& symbol : symbols) {
      if (symbol.kind != SymbolKind::Field) continue;
      items.push_back({{"label", symbol.name},
                       {"kind", completion_kind(symbol.kind)},
                       {"detail", "field of " + symbols[*symbol.parent].name}});
    }
    return items;
  }
  const std::size_t line_start = text.rfind('\n', word_start == 0 ? 0 : word_start - 1);
  const std::size_t first_of_line = line_start == std::string::npos || word_start == 0 ? 0 : line_start + 1;
  const std::string_view before = std::string_view(text).substr(first_of_line, word_start - first_of_line);
  const bool starts_line = before.find_first_not_of(" \t") == std::string_view::npos;
  if (starts_line && before.empty()) {
    for (std::string_view word : kDeclarationKeywords) {
      items.push_back({{"label", std::string(word)}, {"kind", 14}});
    }
    return items;
  }
  for (auto k = static_cast<std::size_t>(TokenKind::App); k < static_cast<std::size_t>(TokenKind::Eof); ++k) {
    const std::string word = lower_name(static_cast<TokenKind>(k));
    if (starts_line && std::find(kDeclarationKeywords.begin(), kDeclarationKeywords.end(), word) !=
                           kDeclarationKeywords.end()) {
      continue;
    }
    items.push_back({{"label", word}, {"kind", 14}});
  }
  for (TokenKind literal : {TokenKind::True, TokenKind::False, TokenKind::Nothing}) {
    items.push_back({{"label", lower_name(literal)}, {"kind", 14}});
  }
  std::optional<std::size_t> scope;
  if (const auto token = index.token_before(word_start)) {
    scope = index.enclosing_declaration(*token);
  }
  for (std::size_t s = 0; s < symbols.size(); ++s) {
    const Symbol& symbol = symbols[s];
    if (symbol.kind == SymbolKind::App || symbol.kind == SymbolKind::Page ||
        symbol.kind == SymbolKind::Field) {
      continue;
    }
    if (symbol.scope) {
      const Symbol& owner = symbols[*symbol.scope];
      const bool inside = scope && (*symbol.scope == *scope || owner.parent == scope);
      if (!inside) continue;
    }
    items.push_back({{"label", symbol.name},
                     {"kind", completion_kind(symbol.kind)},
                     {"detail", std::string(symbol_kind_word(symbol.kind))}});
    if (symbol.kind == SymbolKind::Choices) {
      for (std::string_view value : choice_values(index, symbol)) {
        items.push_back({{"label", "\"" + std::string(value) + "\""},
                         {"kind", 20},  // EnumMember
                         {"detail", "choice of " + symbol.name}});
      }
    }
  }
  return items;
}

Json formatting(const Index& index) {
  auto formatted = format_source(index.text());
  if (!formatted) return nullptr;
  if (*formatted == index.text()) return Json::array();
  return Json::array({{{"range", range_json(index, 0, index.text().size())},
                       {"newText", *formatted}}});
}

Json rename(const Index& index, const std::string& uri, std::size_t offset,
            const std::string& new_name, std::string& refusal) {
  const auto symbol = symbol_at(index, offset);
  if (!symbol) {
    refusal = "there is no declared name here to rename";
    return nullptr;
  }
  const Symbol& target = index.symbols()[*symbol];
  const bool by_text = target.kind == SymbolKind::Page || target.kind == SymbolKind::App;
  std::string replacement = new_name;
  if (by_text) {
    if (new_name.find_first_of("\"\n") != std::string::npos) {
      refusal = "a page's name cannot hold a double quote or a line break";
      return nullptr;
    }
    replacement = "\"" + new_name + "\"";
  } else if (!is_identifier_text(new_name)) {
    refusal = "\"" + new_name + "\" is not a name: use letters, digits and _, not first a digit";
    return nullptr;
  } else if (keyword_from_str(new_name)) {
    refusal = "\"" + new_name + "\" is a reserved word; pick another name";
    return nullptr;
  }
  for (const Symbol& other : index.symbols()) {
    if (other.name != new_name || &other == &target) continue;
    const bool same_scope = other.scope == target.scope || !other.scope || !target.scope;
    const bool same_kind_family = (other.kind == SymbolKind::Page) == (target.kind == SymbolKind::Page);
    if (same_scope && same_kind_family) {
      refusal = "\"" + new_name + "\" is already the name of " +
                std::string(symbol_kind_word(other.kind)) + " " + other.name;
      return nullptr;
    }
  }
  Json edits = Json::array();
  for (const std::size_t token : index.references(*symbol)) {
    const TokenRange range = index.ranges()[token];
    edits.push_back({{"range", range_json(index, range.begin, range.end)}, {"newText", replacement}});
  }
  return {{"changes", {{uri, edits}}}};
}

std::string semantic_tokens(const Index& index) {
  // Each written token and comment, line by line (a string can span lines), in order.
  struct Piece {
    std::size_t begin;
    std::size_t end;
    int type;
  };
  std::vector<Piece> pieces;
  for (std::size_t t = 0; t < index.tokens().size(); ++t) {
    const TokenKind kind = index.tokens()[t].token.kind();
    if (!is_written_token(kind) || is_punctuation(kind)) continue;
    pieces.push_back({index.ranges()[t].begin, index.ranges()[t].end, semantic_type(index, t)});
  }
  for (const TokenRange comment : index.comments()) {
    pieces.push_back({comment.begin, comment.end, kComment});
  }
  std::sort(pieces.begin(), pieces.end(),
            [](const Piece& a, const Piece& b) { return a.begin < b.begin; });
  // Tens of thousands of numbers: written straight into the text, not built as JSON values.
  std::string data = "{\"data\":[";
  std::size_t previous_line = 0;
  std::size_t previous_column = 0;
  const auto emit = [&](std::size_t begin, std::size_t end, int type) {
    if (end <= begin) return;
    const auto start = index.map().utf16_position(begin);
    const auto stop = index.map().utf16_position(end);
    const std::size_t delta_line = start.line - previous_line;
    for (const std::size_t number :
         {delta_line, delta_line == 0 ? start.column - previous_column : start.column,
          stop.column - start.column, static_cast<std::size_t>(type), std::size_t{0}}) {
      append_unsigned(data, number);
      data += ',';
    }
    previous_line = start.line;
    previous_column = start.column;
  };
  for (const Piece& piece : pieces) {
    std::size_t begin = piece.begin;
    while (begin < piece.end) {
      std::size_t end = index.text().find('\n', begin);
      if (end == std::string::npos || end > piece.end) end = piece.end;
      emit(begin, end, piece.type);
      begin = end + 1;
    }
  }
  if (data.back() == ',') data.pop_back();
  data += "]}";
  return data;
}

Json folding_ranges(const Index& index) {
  Json out = Json::array();
  const auto& tokens = index.tokens();
  std::vector<std::size_t> open;  // the header line of each open block
  std::size_t last_written = 0;
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    const TokenKind kind = tokens[t].token.kind();
    if (kind == TokenKind::Indent) {
      open.push_back(index.map().utf16_position(index.ranges()[last_written].begin).line);
    } else if (kind == TokenKind::Dedent && !open.empty()) {
      const std::size_t end = index.map().utf16_position(index.ranges()[last_written].end).line;
      if (end > open.back()) out.push_back({{"startLine", open.back()}, {"endLine", end}});
      open.pop_back();
    } else if (is_written_token(kind)) {
      last_written = t;
    }
  }
  return out;
}

}  // namespace pellix::lsp
