// How a text a record store kept reads back as a value, the same for every engine.
#pragma once

#include <string_view>

#include "interp/value.h"

namespace pellix {

// Stored text back as the value it most likely was: values are stored as their text, so
// numbers and nothing that landed in text columns are recognised here. An empty text, the
// text NULL and text that is not valid UTF-8 read as nothing, number texts as numbers.
Value value_from_stored_text(std::string_view text);

}  // namespace pellix
