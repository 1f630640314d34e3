// The server's request reader on arbitrary bytes under small limits: the request it reads does
// not depend on how the bytes were split into reads, the limits hold, the outcome flags agree
// with the state, and a reader that was reset reads like a new one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "web/http.h"

namespace pellix::fuzz {
namespace {

using State = RequestReader::State;

// The input: three bytes of limits, one that seeds the read sizes, then the connection's bytes.
constexpr std::size_t kHeaderBytes = 4;

// Small limits, so that inputs of a few hundred bytes reach every one of them.
HttpLimits limits_from(const std::uint8_t* data) {
  HttpLimits limits;
  limits.max_line_bytes = 1 + data[0] % 128;
  limits.max_headers = data[1] % 8;
  limits.max_body_bytes = data[2] % 64;
  return limits;
}

State read_whole(RequestReader& reader, std::string_view bytes) {
  const State state = reader.take(bytes);
  return state == State::Reading ? reader.finish() : state;
}

// Reads in pieces of 1 to 16 bytes from a small generator, giving every piece also after the
// request is complete, as a connection would.
State read_in_pieces(RequestReader& reader, std::string_view bytes, std::uint8_t seed) {
  std::uint32_t random = seed * 2654435761u + 1;
  while (!bytes.empty()) {
    random = random * 1103515245u + 12345u;
    const std::size_t piece = std::min<std::size_t>(bytes.size(), 1 + (random >> 16) % 16);
    reader.take(bytes.substr(0, piece));
    bytes.remove_prefix(piece);
  }
  return reader.state() == State::Reading ? reader.finish() : reader.state();
}

bool same_request(const Request& left, const Request& right) {
  return left.method == right.method && left.path == right.path && left.body == right.body &&
         left.hosts == right.hosts && left.origins == right.origins &&
         left.is_body_too_large == right.is_body_too_large &&
         left.are_headers_too_large == right.are_headers_too_large;
}

void check_outcome(RequestReader& reader, State state, const HttpLimits& limits) {
  require(state != State::Reading, "the end of the connection ends the reading");
  require(state == reader.state(), "take and finish say the reader's state");
  if (state == State::Refused) return;
  const Request& request = reader.request();
  // A request line over the limit is answered 414 unread, so it has no method or path.
  require(request.is_line_too_long || (!request.path.empty() && !request.method.empty()),
          "a request has a method and a path");
  require_utf8(request.method + request.path, "the request line");
  require_utf8(request.body, "the body");
  // Each ill-formed byte of the body read becomes a three-byte U+FFFD.
  require(request.body.size() <= 3 * limits.max_body_bytes, "the body is within its limit");
  require(request.hosts.size() + request.origins.size() <= limits.max_headers,
          "no more headers are kept than allowed");
  require(!request.is_body_too_large || request.body.empty(), "an over-long body is not read");
  require(!request.is_body_too_large || reader.has_unread_input(),
          "an over-long body is left unread");
  require(!request.are_headers_too_large || reader.has_unread_input(),
          "headers past the limit are left unread");
}

}  // namespace
}  // namespace pellix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellix;
  using namespace pellix::fuzz;
  if (size < kHeaderBytes) return 0;
  const HttpLimits limits = limits_from(data);
  const std::string_view bytes = as_text(data + kHeaderBytes, size - kHeaderBytes);

  RequestReader whole(limits);
  const State whole_state = read_whole(whole, bytes);
  check_outcome(whole, whole_state, limits);

  RequestReader pieces(limits);
  const State pieces_state = read_in_pieces(pieces, bytes, data[3]);
  require(whole_state == pieces_state, "the outcome does not depend on how bytes arrive");
  if (whole_state == State::Complete) {
    require(same_request(whole.request(), pieces.request()),
            "the request does not depend on how bytes arrive");
    require(whole.has_unread_input() == pieces.has_unread_input(),
            "unread input does not depend on how bytes arrive");
  }

  pieces.reset();
  const State again = read_whole(pieces, bytes);
  require(again == whole_state, "a reset reader reads like a new one");
  if (again == State::Complete) {
    require(same_request(whole.request(), pieces.request()), "a reset reader forgets everything");
  }
  return 0;
}
