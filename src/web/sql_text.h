// Names and texts written into SQL statements. Both stores quote the standard SQL way, which
// SQLite and PostgreSQL read alike.
#pragma once

#include <string>
#include <string_view>

namespace pellix {

// Appends `name` as a quoted SQL identifier, so that any name, a keyword or one holding
// quotes or spaces, names a column or table and nothing else.
void append_identifier(std::string& sql, std::string_view name);

// Appends `text` as an SQL string literal.
void append_text_literal(std::string& sql, std::string_view text);

}  // namespace pellix
