// References: the names a program uses that nothing in it declares. A call of a function that
// does not exist, or of a flow, yields nothing at run time; a variable that is never assigned
// reads as nothing; a form posting to a flow that does not exist answers "not found". None of
// these stops a program, so the checker warns about each, at its line and column.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "syntax/ast.h"

namespace pellix {

// The warnings about unknown names in `program`, each "line {line}, column {column}: {what}",
// in the order of the source. The positions are found in `source`, the text `program` was
// parsed from; with an empty source the warnings carry no position. A program that takes
// everything from another file (`use` without a list of names) gets none of them.
std::vector<std::string> reference_warnings(const Program& program, std::string_view source);

}  // namespace pellix
