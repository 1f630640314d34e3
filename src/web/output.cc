#include "web/output.h"

namespace pellix {

void SharedOutput::write(std::string_view lines) {
  const std::lock_guard guard(lock_);
  out_.write(lines.data(), static_cast<std::streamsize>(lines.size()));
  // What a flow printed shows now, not when the buffer fills.
  out_.flush();
}

FlowOutput::FlowOutput(SharedOutput& shared) : std::ostream(nullptr), buffer_(shared) {
  rdbuf(&buffer_);
}

FlowOutput::~FlowOutput() { buffer_.write_all(); }

void FlowOutput::LineBuffer::write_all() {
  if (pending_.empty()) return;
  shared_.write(pending_);
  pending_.clear();
}

FlowOutput::LineBuffer::int_type FlowOutput::LineBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_ += traits_type::to_char_type(c);
  if (c == '\n') write_lines();
  return c;
}

std::streamsize FlowOutput::LineBuffer::xsputn(const char* text, std::streamsize count) {
  const std::string_view piece(text, static_cast<std::size_t>(count));
  pending_ += piece;
  if (piece.find('\n') != std::string_view::npos) write_lines();
  return count;
}

int FlowOutput::LineBuffer::sync() {
  write_lines();
  return 0;
}

void FlowOutput::LineBuffer::write_lines() {
  const std::size_t last = pending_.rfind('\n');
  if (last == std::string::npos) return;
  shared_.write(std::string_view(pending_).substr(0, last + 1));
  pending_.erase(0, last + 1);
}

}  // namespace pellix
