// A small reader for list and map literals given as flow arguments. It reads literals only, never
// names or expressions, so an argument can carry data but nothing that would run.
#include "cli/arguments.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pellix {
namespace {

// Deep enough for any data typed by hand, shallow enough for the stack.
constexpr std::size_t kMaxDepth = 64;

class LiteralReader {
 public:
  explicit LiteralReader(std::string_view text) : text_(text) {}

  // The whole text as one literal, or nothing when it is not one.
  std::optional<Value> read_all() {
    std::optional<Value> value = read_value(0);
    skip_space();
    if (!value || position_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  // value -> list | map | quoted_text | bare_word
  std::optional<Value> read_value(std::size_t depth) {
    skip_space();
    if (depth > kMaxDepth || at_end()) return std::nullopt;
    switch (text_[position_]) {
      case '[':
        return read_list(depth);
      case '{':
        return read_map(depth);
      case '"': {
        std::optional<std::string> text = read_quoted();
        if (!text) return std::nullopt;
        return Value::text(std::move(*text));
      }
      default:
        return read_bare_value();
    }
  }

  // list -> "[" { value [ "," ] } "]"
  std::optional<Value> read_list(std::size_t depth) {
    ++position_;
    std::vector<Value> items;
    while (true) {
      skip_space();
      if (at_end()) return std::nullopt;
      if (text_[position_] == ']') break;
      std::optional<Value> item = read_value(depth + 1);
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
      skip_separator();
    }
    ++position_;
    return Value::list(std::move(items));
  }

  // map -> "{" { ( word | quoted_text ) ":" value [ "," ] } "}"
  std::optional<Value> read_map(std::size_t depth) {
    ++position_;
    Map entries;
    while (true) {
      skip_space();
      if (at_end()) return std::nullopt;
      if (text_[position_] == '}') break;
      std::optional<std::string> key =
          text_[position_] == '"' ? read_quoted() : std::optional<std::string>(read_word());
      if (!key || key->empty()) return std::nullopt;
      skip_space();
      if (at_end() || text_[position_] != ':') return std::nullopt;
      ++position_;
      std::optional<Value> value = read_value(depth + 1);
      if (!value) return std::nullopt;
      entries.set(std::move(*key), std::move(*value));
      skip_separator();
    }
    ++position_;
    return Value::map(std::move(entries));
  }

  // A number, true, false or nothing; any other word is a name, which data cannot hold.
  std::optional<Value> read_bare_value() {
    const std::string word = read_word();
    if (word.empty()) return std::nullopt;
    if (word == "nothing") return Value::nothing();
    Value value = value_from_argument(word);
    if (value.is(ValueKind::Text)) return std::nullopt;
    return value;
  }

  // quoted_text -> '"' { character | "\" character } '"', with \n and \t as line break and tab.
  std::optional<std::string> read_quoted() {
    ++position_;
    std::string text;
    while (!at_end()) {
      char next = text_[position_++];
      if (next == '"') return text;
      if (next == '\\') {
        if (at_end()) return std::nullopt;
        next = text_[position_++];
        if (next == 'n') next = '\n';
        if (next == 't') next = '\t';
      }
      text += next;
    }
    return std::nullopt;
  }

  // The characters up to white space or punctuation of the literal.
  std::string read_word() {
    const std::size_t start = position_;
    while (!at_end() && std::string_view(" \t\r\n,:[]{}\"").find(text_[position_]) ==
                            std::string_view::npos) {
      ++position_;
    }
    return std::string(text_.substr(start, position_ - start));
  }

  void skip_separator() {
    skip_space();
    if (!at_end() && text_[position_] == ',') ++position_;
  }

  void skip_space() {
    while (!at_end() && std::string_view(" \t\r\n").find(text_[position_]) != std::string_view::npos) {
      ++position_;
    }
  }

  bool at_end() const { return position_ >= text_.size(); }

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

Value value_from_command_line(std::string_view argument) {
  if (argument.starts_with('[') || argument.starts_with('{')) {
    if (std::optional<Value> literal = LiteralReader(argument).read_all()) return std::move(*literal);
  }
  return value_from_argument(argument);
}

}  // namespace pellix
