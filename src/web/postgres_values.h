// Values on their way to and from PostgreSQL, converted as the SQLite file converts them, so
// that both stores give back the same values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/value.h"
#include "web/column_kind.h"

namespace pellix {

// The PostgreSQL type of a column of `kind` ("BIGINT", "DOUBLE PRECISION", "TEXT COLLATE
// \"C\"", the last so that text sorts by its bytes as in the file).
std::string_view postgres_column_type(ColumnKind kind);

// The text to send for `value` into a column of `kind`, or none for SQL NULL. Values are sent
// as the file stores them: a number text in a number column as the number (a whole decimal
// in an integer column as the integer); an empty text, the text NULL and not-a-number in a
// number column, and text that is not valid UTF-8, as NULL (each reads back as nothing from
// the file too). Fails with "text holds a NUL character, which PostgreSQL cannot store".
Result<std::optional<std::string>> postgres_form(ColumnKind kind, const Value& value);

// The text to compare a column of `kind` with for a list's filter `text`, or none when no
// stored value can equal it (a number column and a text that is no number).
std::optional<std::string> postgres_filter_form(ColumnKind kind, std::string_view text);

// The value of a field PostgreSQL sent as `text` for a column of type `type_oid`: integers
// and reals as numbers (not-a-number as nothing), text as the file's texts read back.
Value value_from_postgres(unsigned type_oid, std::string_view text);

}  // namespace pellix
