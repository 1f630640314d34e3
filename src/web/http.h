// The server's side of HTTP/1.1: reading one request from the bytes of a connection, within
// limits, and framing the answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellix {

// How much of a request the server is willing to read.
struct HttpLimits {
  std::size_t max_line_bytes = 8192;  // the request line and each header line, line feed excluded
  std::size_t max_headers = 100;
  std::size_t max_body_bytes = 1 << 20;
};

// What the server reads of a request.
struct Request {
  std::string method;
  std::string path;
  std::string body;                  // UTF-8, ill-formed sequences replaced by U+FFFD
  std::vector<std::string> hosts;    // the value of every Host header, trimmed
  std::vector<std::string> origins;  // the value of every Origin header, trimmed
  std::vector<std::string> referers;  // the value of every Referer header, trimmed
  std::string fetch_site;             // the last Sec-Fetch-Site header, trimmed, lower case
  std::vector<std::string> authorizations;  // the value of every Authorization header, trimmed
  // Whether the client lets the connection stay open after the answer: HTTP/1.1 unless it
  // says "Connection: close", HTTP/1.0 only when it says "Connection: keep-alive".
  bool keeps_alive = false;
  // Set by the connection loop before the answer is made: the connection closes after it,
  // so the answer says "Connection: close".
  bool is_last = false;
  // The announced body is over the limit; it was not read (nor room made for it).
  bool is_body_too_large = false;
  // A header line over the limit, or too many of them; the rest was not read.
  bool are_headers_too_large = false;
  // The request line is over the limit; the rest was not read.
  bool is_line_too_long = false;
  // A header name followed by white space before its colon, which could make a proxy and
  // this server see different headers; the rest was not read.
  bool has_space_before_colon = false;
};

// Reads one request from the bytes of a connection as they arrive.
class RequestReader {
 public:
  enum class State {
    Reading,   // more bytes are needed
    Complete,  // the request is read as far as it will be, its flags included
    Refused,   // no request line, or a malformed one: close without an answer
  };

  explicit RequestReader(HttpLimits limits = {}) : limits_(limits) {}

  // Reads the next bytes of the connection; bytes past a finished request are not read, and
  // `used`, when given, receives how many were.
  State take(std::string_view bytes, std::size_t* used = nullptr);
  // The connection's end: a partial line still counts, a short body is padded with zero bytes.
  State finish();

  State state() const { return state_; }
  Request& request() { return request_; }
  // Whether the client sent, or announced, bytes that were never read.
  bool has_unread_input() const { return has_unread_input_; }
  // Whether the request ended in a way that leaves no next request to find on the connection:
  // a refused part, the end of the stream, or a body not read.
  bool is_framing_lost() const { return is_framing_lost_; }
  // Whether nothing of a request has come yet.
  bool is_idle() const {
    return state_ == State::Reading && phase_ == Phase::RequestLine && partial_line_.empty();
  }

  // Forgets the request, keeping the memory for the next one.
  void reset();

 private:
  enum class Phase { RequestLine, Headers, MessageBody };

  void read_line(std::string_view line);
  void read_request_line(std::string_view line);
  void read_header(std::string_view line);
  void headers_too_large();
  void give_up();
  void end_headers();
  void complete();

  HttpLimits limits_;
  State state_ = State::Reading;
  Phase phase_ = Phase::RequestLine;
  Request request_;
  std::string partial_line_;  // the start of a line whose line feed has not arrived
  std::size_t header_count_ = 0;
  std::uint64_t body_length_ = 0;
  bool has_unread_input_ = false;
  bool is_framing_lost_ = false;
  bool is_http10_ = false;
  bool says_close_ = false;
  bool says_keep_alive_ = false;
};

// Appends a JSON answer: the status line ("HTTP/1.1 " + `status`), its content type, an
// access-control header allowing any origin, the length, and `body`.
void append_json_answer(std::string& out, std::string_view status, std::string_view body);
// The same with one more header line (such as "Retry-After: 1"), placed before the length.
void append_json_answer(std::string& out, std::string_view status, std::string_view extra_header,
                        std::string_view body);

// Adds "Connection: close" as the last header of the answer that starts at `start` of `out`.
void mark_closing(std::string& out, std::size_t start = 0);

// Appends the answer that carries the web page, with its Content-Security-Policy header when
// `policy` is not empty.
void append_page_answer(std::string& out, std::string_view page, std::string_view policy = {});

}  // namespace pellix
