// The check of the fields a client sends for a record against the record's declaration, before
// anything reaches the database.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "interp/value.h"
#include "syntax/ast.h"
#include "web/json.h"

namespace pellix {

// Why a client's fields were refused: the rule broken and the field that broke it.
struct FieldRefusal {
  std::string error;
  std::string field;
};

// Turns the `members` of a request body into the values to store for `record` of `program`:
// only declared fields (never `id` or the internal columns), each value of its field's kind
// (whole numbers, numbers, yes/no, one of a choice's options), a null member stored as
// nothing. When `is_whole_row`, every required field must be given a value. Yields the
// entries in the body's order, or the first refusal.
struct CheckedFields {
  std::vector<Map::Entry> entries;
  std::optional<FieldRefusal> refusal;
};
CheckedFields check_fields(const Program& program, const RecordDecl& record,
                           std::vector<BodyMember> members, bool is_whole_row);

}  // namespace pellix
