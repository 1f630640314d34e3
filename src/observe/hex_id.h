// The id of a trace or a span as lowercase hex, held in place: a busy server makes tens of
// thousands of ids a second and copies each into two or three events, which strings of 16 or 32
// characters would each put on the heap.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace pellix {

class HexId {
 public:
  // The most digits an id has: a trace's 16 bytes.
  static constexpr std::size_t kMostDigits = 32;

  HexId() = default;
  // Keeps at most the first 32 characters: ids are made here, at 16 or 32.
  HexId(std::string_view hex)
      : size_(static_cast<std::uint8_t>(std::min(hex.size(), kMostDigits))) {
    std::copy_n(hex.data(), size_, digits_.data());
  }
  HexId(const char* hex) : HexId(std::string_view(hex)) {}

  std::string_view view() const { return std::string_view(digits_.data(), size_); }
  operator std::string_view() const { return view(); }
  bool empty() const { return size_ == 0; }

  friend bool operator==(const HexId& left, const HexId& right) {
    return left.view() == right.view();
  }

 private:
  std::array<char, kMostDigits> digits_{};
  std::uint8_t size_ = 0;
};

}  // namespace pellix
