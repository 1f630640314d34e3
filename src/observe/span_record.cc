// Each field in the order the events declare them: a text as its length (four bytes) and its
// bytes, a number as its bytes, in this machine's order, as the buffer never leaves the process.
#include "observe/span_record.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

namespace pellix {
namespace {

// The fields of a record are walked twice, by the same code: once to measure the record, so
// that the buffer grows once, and once to write it through a pointer.
class RecordSize {
 public:
  void text(std::string_view value) { size += sizeof(std::uint32_t) + capped(value).size(); }
  template <typename Number>
  void number(Number /*value*/) {
    size += sizeof(Number);
  }
  void flag(bool /*value*/) { size += 1; }

  // No text of a span comes near 4 GiB; one that did is cut rather than misread.
  static std::string_view capped(std::string_view value) {
    return value.substr(0, std::numeric_limits<std::uint32_t>::max());
  }

  std::size_t size = 0;
};

class RecordWriter {
 public:
  explicit RecordWriter(char* at) : at_(at) {}

  void text(std::string_view value) {
    value = RecordSize::capped(value);
    number(static_cast<std::uint32_t>(value.size()));
    bytes(value.data(), value.size());
  }
  template <typename Number>
  void number(Number value) {
    bytes(&value, sizeof value);
  }
  void flag(bool value) { *at_++ = value ? '\1' : '\0'; }

 private:
  void bytes(const void* data, std::size_t size) {
    if (size > 0) std::memcpy(at_, data, size);
    at_ += size;
  }
  char* at_;
};

template <typename Out>
void optional_text(Out& out, const std::optional<std::string>& value) {
  out.flag(value.has_value());
  if (value) out.text(*value);
}

template <typename Out>
void optional_count(Out& out, const std::optional<std::uint64_t>& value) {
  out.flag(value.has_value());
  if (value) out.number(*value);
}

template <typename Out>
void time(Out& out, TraceClock::time_point when) {
  out.number(when.time_since_epoch().count());
}

template <typename Out>
void run_fields(Out& out, const RunEvent& run) {
  out.text(run.run_id);
  out.text(run.span_id);
  out.text(run.parent_id);
  out.text(run.kind);
  out.text(run.name);
  time(out, run.start);
  time(out, run.end);
  optional_text(out, run.error);
}

template <typename Out>
void call_fields(Out& out, const ModelCallEvent& call, bool with_content) {
  out.text(call.run_id);
  out.text(call.span_id);
  out.text(call.parent_id);
  out.text(call.flow);
  out.text(call.form);
  out.text(call.agent);
  out.text(call.provider);
  out.text(call.model);
  out.text(call.base_url);
  out.text(with_content ? std::string_view(call.system_instruction) : std::string_view());
  out.text(with_content ? std::string_view(call.prompt) : std::string_view());
  out.text(with_content ? std::string_view(call.answer) : std::string_view());
  optional_count(out, call.input_tokens);
  optional_count(out, call.output_tokens);
  out.number(call.cost_usd);
  time(out, call.start);
  out.number(call.latency.count());
  out.number(call.outcome.http_status);
  out.number(call.outcome.attempts);
  out.flag(call.outcome.is_replayed);
  out.number(call.handling);
  optional_text(out, call.error);
  // The key is kept only to be removed from the texts it could be in.
  out.text(with_content || call.error ? std::string_view(call.api_key) : std::string_view());
}

// Appends a record: its kind, then what `fields` writes.
template <typename Fields>
void append_record(std::string& records, SpanRecordReader::Kind kind, const Fields& fields) {
  RecordSize size;
  fields(size);
  const std::size_t start = records.size();
  records.resize(start + 1 + size.size);
  records[start] = static_cast<char>(kind);
  RecordWriter out(records.data() + start + 1);
  fields(out);
}

class RecordReader {
 public:
  RecordReader(std::string_view in, std::size_t& at) : in_(in), at_(at) {}

  std::string_view view() {
    const auto size = number<std::uint32_t>();
    const std::string_view value = in_.substr(at_, size);
    at_ += size;
    return value;
  }
  void text(std::string& value) { value.assign(view()); }
  void optional_text(std::optional<std::string>& value) {
    if (!flag()) {
      value.reset();
      return;
    }
    if (!value) value.emplace();
    text(*value);
  }
  template <typename Number>
  Number number() {
    Number value{};
    std::memcpy(&value, in_.data() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  void optional_count(std::optional<std::uint64_t>& value) {
    value.reset();
    if (flag()) value = number<std::uint64_t>();
  }
  bool flag() { return in_[at_++] != '\0'; }
  TraceClock::time_point time() {
    return TraceClock::time_point(TraceClock::duration(number<TraceClock::rep>()));
  }

 private:
  std::string_view in_;
  std::size_t& at_;
};

}  // namespace

void append_span_record(std::string& records, const RunEvent& run) {
  append_record(records, SpanRecordReader::Kind::Run, [&](auto& out) { run_fields(out, run); });
}

void append_span_record(std::string& records, const ModelCallEvent& call, bool with_content) {
  append_record(records, SpanRecordReader::Kind::Call,
                [&](auto& out) { call_fields(out, call, with_content); });
}

SpanRecordReader::Kind SpanRecordReader::read_kind() { return static_cast<Kind>(records_[at_++]); }

void SpanRecordReader::read(RunEvent& run) {
  RecordReader in(records_, at_);
  in.text(run.run_id);
  in.text(run.span_id);
  in.text(run.parent_id);
  run.kind = in.view();
  in.text(run.name);
  run.start = in.time();
  run.end = in.time();
  in.optional_text(run.error);
}

void SpanRecordReader::read(ModelCallEvent& call) {
  RecordReader in(records_, at_);
  in.text(call.run_id);
  in.text(call.span_id);
  in.text(call.parent_id);
  in.text(call.flow);
  call.form = in.view();
  in.text(call.agent);
  in.text(call.provider);
  in.text(call.model);
  in.text(call.base_url);
  in.text(call.system_instruction);
  in.text(call.prompt);
  in.text(call.answer);
  in.optional_count(call.input_tokens);
  in.optional_count(call.output_tokens);
  call.cost_usd = in.number<double>();
  call.start = in.time();
  call.latency = std::chrono::microseconds(in.number<std::chrono::microseconds::rep>());
  call.outcome.http_status = in.number<int>();
  call.outcome.attempts = in.number<unsigned>();
  call.outcome.is_replayed = in.flag();
  call.handling = in.number<CallHandling>();
  in.optional_text(call.error);
  in.text(call.api_key);
}

}  // namespace pellix
