// Flow arguments as typed on the command line of `run`.
#pragma once

#include <string_view>

#include "interp/value.h"

namespace pellix {

// The value of one argument: a list or map literal ("[1, 2, 3.5]", "{name: \"Ann\", age: 4}")
// becomes a list or map whose items are literals too (numbers, quoted texts, true, false,
// nothing, bare words of a number's form, nested lists and maps); anything else, a literal
// that does not read through included, is taken by `value_from_argument`.
Value value_from_command_line(std::string_view argument);

}  // namespace pellix
