// The language server's framing: messages over a byte stream, each a header block with its
// Content-Length, an empty line, and that many bytes of JSON.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace pellix::lsp {

// The largest message body read; a larger one is passed over unread and reported.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{64} << 20;

struct Incoming {
  enum class Status { Message, Malformed, End };
  Status status = Status::End;
  std::string body;     // the JSON text of a message
  std::string problem;  // what was wrong with a malformed one
};

// Reads the next message. A header block without a usable Content-Length, or a body over the
// limit, gives Malformed (the stream stays in step where it can); the input's end gives End.
Incoming read_message(std::istream& in);

// Writes one message with its header and flushes it.
void write_message(std::ostream& out, std::string_view body);

}  // namespace pellix::lsp
