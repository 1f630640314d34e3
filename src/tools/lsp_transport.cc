#include "tools/lsp_transport.h"

#include <charconv>
#include <istream>
#include <optional>
#include <ostream>

#include "base/text_format.h"

namespace pellix::lsp {
namespace {

constexpr std::string_view kContentLength = "content-length";
constexpr std::string_view kNoLength = "the header has no valid Content-Length";
constexpr std::string_view kTooLarge = "the message is larger than 64 MiB";
constexpr std::size_t kMaxHeaderLine = 4096;

// One header line without its line end; nothing at the end of input.
std::optional<std::string> read_header_line(std::istream& in) {
  std::string line;
  char c = 0;
  while (in.get(c)) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (line.size() < kMaxHeaderLine) line += c;
  }
  if (line.empty()) return std::nullopt;
  return line;
}

std::optional<std::size_t> content_length(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon != kContentLength.size()) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = line[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kContentLength[i]) return std::nullopt;
  }
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  std::size_t length = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return length;
}

}  // namespace

Incoming read_message(std::istream& in) {
  std::optional<std::size_t> length;
  bool saw_header = false;
  while (true) {
    const auto line = read_header_line(in);
    if (!line) return {};
    if (line->empty()) {
      if (!saw_header) continue;  // stray line ends between messages
      break;
    }
    saw_header = true;
    if (const auto value = content_length(*line)) length = value;
  }
  if (!length) return {Incoming::Status::Malformed, {}, std::string(kNoLength)};
  if (*length > kMaxMessageBytes) {
    in.ignore(static_cast<std::streamsize>(*length));
    return {Incoming::Status::Malformed, {}, std::string(kTooLarge)};
  }
  std::string body(*length, '\0');
  in.read(body.data(), static_cast<std::streamsize>(*length));
  if (static_cast<std::size_t>(in.gcount()) != *length) return {};
  return {Incoming::Status::Message, std::move(body), {}};
}

void write_message(std::ostream& out, std::string_view body) {
  std::string header = "Content-Length: ";
  append_unsigned(header, body.size());
  header += "\r\n\r\n";
  out << header << body;
  out.flush();
}

}  // namespace pellix::lsp
