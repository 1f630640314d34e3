// The one classification of field types into column types, shared by the SQLite file and the
// PostgreSQL store so that a field holds the same kind of value in both.
#pragma once

#include "syntax/ast.h"

namespace pellix {

// What a column holds: the SQLite file's INTEGER, REAL and TEXT column types.
enum class ColumnKind { Integer, Real, Text };

// The kind of the column of a field of type `type`: whole numbers and yes/no are integers,
// numbers, currencies and percentages reals, everything else text.
ColumnKind column_kind(FieldTypeKind type);

}  // namespace pellix
