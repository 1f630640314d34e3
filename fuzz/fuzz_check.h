// What the fuzz targets share: an invariant that does not hold ends the run with a message, so
// libFuzzer keeps the input that broke it as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode.h"

namespace pellix::fuzz {

[[noreturn]] inline void broken(std::string_view what) {
  std::fprintf(stderr, "\ninvariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void require(bool holds, std::string_view what) {
  if (!holds) broken(what);
}

inline void require_utf8(std::string_view text, std::string_view what) {
  if (find_invalid_utf8(text)) broken(std::string(what) + " is not valid UTF-8");
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace pellix::fuzz
