#include "web/stored_text.h"

#include <optional>
#include <string>
#include <utility>

#include "base/unicode.h"

namespace pellix {

Value value_from_stored_text(std::string_view text) {
  if (text.empty() || text == "NULL") return Value::nothing();
  if (std::optional<Value> number = number_from_text(text)) return std::move(*number);
  if (find_invalid_utf8(text)) return Value::nothing();
  return Value::text(std::string(text));
}

}  // namespace pellix
