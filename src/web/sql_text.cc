#include "web/sql_text.h"

namespace pellix {

namespace {

// Standard SQL escapes its quote character inside a quoted run by doubling it.
void append_quoted(std::string& sql, std::string_view text, char quote) {
  sql += quote;
  for (const char c : text) {
    if (c == quote) sql += quote;
    sql += c;
  }
  sql += quote;
}

}  // namespace

void append_identifier(std::string& sql, std::string_view name) { append_quoted(sql, name, '"'); }

void append_text_literal(std::string& sql, std::string_view text) {
  append_quoted(sql, text, '\'');
}

}  // namespace pellix
