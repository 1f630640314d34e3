// Colours that stay readable: the accent of a theme is any colour a program picks, and white
// text on most accents (or accent text on a light page) is below the contrast that people with
// low vision need. These helpers shade a colour toward black or white just far enough.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "web/html.h"

namespace pellix {
namespace {

constexpr double kNormalTextContrast = 4.5;  // WCAG 2 level AA for text of ordinary size
constexpr int kShadeSteps = 40;

using Rgb = std::array<double, 3>;  // each 0 to 255

std::optional<Rgb> parse_hex(std::string_view color) {
  if (color.size() != 7 || color[0] != '#') return std::nullopt;
  Rgb rgb{};
  for (int i = 0; i < 3; ++i) {
    unsigned value = 0;
    const char* start = color.data() + 1 + 2 * i;
    const auto [end, error] = std::from_chars(start, start + 2, value, 16);
    if (error != std::errc() || end != start + 2) return std::nullopt;
    rgb[i] = value;
  }
  return rgb;
}

std::string to_hex(const Rgb& rgb) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex = "#";
  for (const double channel : rgb) {
    const int value = std::clamp(static_cast<int>(std::lround(channel)), 0, 255);
    hex += kDigits[value / 16];
    hex += kDigits[value % 16];
  }
  return hex;
}

// Relative luminance as WCAG 2 defines it.
double luminance(const Rgb& rgb) {
  double sum = 0;
  constexpr double kWeights[] = {0.2126, 0.7152, 0.0722};
  for (int i = 0; i < 3; ++i) {
    const double c = rgb[i] / 255.0;
    sum += kWeights[i] * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  return sum;
}

double contrast(const Rgb& a, const Rgb& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

std::string readable_shade(std::string_view color, std::string_view against) {
  const std::optional<Rgb> base = parse_hex(color);
  const std::optional<Rgb> other = parse_hex(against);
  if (!base || !other) return std::string(color);
  // Toward black on a light ground, toward white on a dark one.
  const double target = luminance(*other) > 0.18 ? 0.0 : 255.0;
  Rgb shade = *base;
  for (int step = 1; step <= kShadeSteps && contrast(shade, *other) < kNormalTextContrast; ++step) {
    const double mix = static_cast<double>(step) / kShadeSteps;
    for (int i = 0; i < 3; ++i) shade[i] = (*base)[i] + ((target - (*base)[i]) * mix);
  }
  return to_hex(shade);
}

}  // namespace pellix
