// The formatter: one canonical layout for a program, keeping every comment. Indentation is two
// spaces a block level, tokens are spaced by one rule per pair, runs of blank lines shrink to
// one, and a declaration that follows a block stands after a blank line.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace pellix {

// Yields `source` in the canonical layout. Fails with the lexical or syntax error
// ("line {line}, column {column}: {message}") when the source does not parse, and with an error
// rather than a changed program should the layout ever alter what the parser reads.
Result<std::string> format_source(std::string_view source);

}  // namespace pellix
