// Each field in the order the events declare them: a text as its length (four bytes) and its
// bytes, a number as its bytes, in this machine's order, as the buffer never leaves the process.
#include "observe/span_record.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

namespace pellix {
namespace {

// No text of a span comes near 4 GiB; one that did is cut rather than misread.
std::string_view capped(std::string_view value) {
  return value.substr(0, std::numeric_limits<std::uint32_t>::max());
}

// The fields of a record are walked by one function for each kind of span (below), with one of
// three walkers: one measures the record, so that the buffer grows once; one writes it through a
// pointer; one reads it back. `text_if` writes a text only when it is to be kept (else an empty
// one); every record is read whole.
// What the walkers that measure and write have in common: the fields made of other fields.
template <typename Walker>
class RecordOut {
 public:
  void text_if(bool keep, std::string_view value) {
    self().text(keep ? value : std::string_view());
  }
  void optional_text(const std::optional<std::string>& value) {
    self().flag(value.has_value());
    if (value) self().text(*value);
  }
  void optional_count(const std::optional<std::uint64_t>& value) {
    self().flag(value.has_value());
    if (value) self().number(*value);
  }
  void time(TraceClock::time_point when) { self().number(when.time_since_epoch().count()); }
  void duration(std::chrono::microseconds length) { self().number(length.count()); }

 private:
  Walker& self() { return static_cast<Walker&>(*this); }
};

class RecordSize : public RecordOut<RecordSize> {
 public:
  void text(std::string_view value) { size += sizeof(std::uint32_t) + capped(value).size(); }
  template <typename Number>
  void number(const Number& /*value*/) {
    size += sizeof(Number);
  }
  void flag(bool /*value*/) { size += 1; }

  std::size_t size = 0;
};

class RecordWriter : public RecordOut<RecordWriter> {
 public:
  explicit RecordWriter(char* at) : at_(at) {}

  void text(std::string_view value) {
    value = capped(value);
    number(static_cast<std::uint32_t>(value.size()));
    bytes(value.data(), value.size());
  }
  template <typename Number>
  void number(const Number& value) {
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

class RecordReader {
 public:
  RecordReader(std::string_view in, std::size_t& at) : in_(in), at_(at) {}

  // A view into the records, for the fields that hold views.
  void text(std::string_view& value) {
    std::uint32_t size = 0;
    number(size);
    value = in_.substr(at_, size);
    at_ += size;
  }
  void text(std::string& value) {
    std::string_view read;
    text(read);
    value.assign(read);  // the memory of the event kept from the last record is reused
  }
  void text(HexId& value) {
    std::string_view read;
    text(read);
    value = HexId(read);
  }
  void text_if(bool /*kept*/, std::string& value) { text(value); }
  template <typename Number>
  void number(Number& value) {
    std::memcpy(&value, in_.data() + at_, sizeof value);
    at_ += sizeof value;
  }
  void flag(bool& value) { value = in_[at_++] != '\0'; }
  void optional_text(std::optional<std::string>& value) {
    bool present = false;
    flag(present);
    if (!present) {
      value.reset();
      return;
    }
    if (!value) value.emplace();
    text(*value);
  }
  void optional_count(std::optional<std::uint64_t>& value) {
    bool present = false;
    flag(present);
    value.reset();
    if (present) number(value.emplace());
  }
  void time(TraceClock::time_point& when) {
    TraceClock::rep count = 0;
    number(count);
    when = TraceClock::time_point(TraceClock::duration(count));
  }
  void duration(std::chrono::microseconds& length) {
    std::chrono::microseconds::rep count = 0;
    number(count);
    length = std::chrono::microseconds(count);
  }

 private:
  std::string_view in_;
  std::size_t& at_;
};

// `Event`, `Run` and `Call` are const for the walkers that measure and write.
// The ids that tie a span to its trace and its parent, first in every record.
template <typename Walker, typename Event>
void id_fields(Walker& fields, Event& event) {
  fields.text(event.run_id);
  fields.text(event.span_id);
  fields.text(event.parent_id);
}

template <typename Walker, typename Run>
void run_fields(Walker& fields, Run& run) {
  id_fields(fields, run);
  fields.text(run.kind);
  fields.text(run.name);
  fields.time(run.start);
  fields.time(run.end);
  fields.optional_text(run.error);
}

// A call's system instruction, prompt and answer are kept only `with_content`; its key only
// when something sent may hold it, to be removed from there.
template <typename Walker, typename Call>
void call_fields(Walker& fields, Call& call, bool with_content) {
  id_fields(fields, call);
  fields.text(call.flow);
  fields.text(call.form);
  fields.text(call.agent);
  fields.text(call.provider);
  fields.text(call.model);
  fields.text(call.base_url);
  fields.text_if(with_content, call.system_instruction);
  fields.text_if(with_content, call.prompt);
  fields.text_if(with_content, call.answer);
  fields.optional_count(call.input_tokens);
  fields.optional_count(call.output_tokens);
  fields.number(call.cost_usd);
  fields.time(call.start);
  fields.duration(call.latency);
  fields.number(call.outcome.http_status);
  fields.number(call.outcome.attempts);
  fields.flag(call.outcome.is_replayed);
  fields.number(call.handling);
  fields.optional_text(call.error);
  fields.text_if(with_content || call.error.has_value(), call.api_key);
}

// Appends a record: its kind, then what `walk` writes.
template <typename Walk>
void append_record(std::string& records, SpanRecordReader::Kind kind, const Walk& walk) {
  RecordSize size;
  walk(size);
  const std::size_t start = records.size();
  records.resize(start + 1 + size.size);
  records[start] = static_cast<char>(kind);
  RecordWriter writer(records.data() + start + 1);
  walk(writer);
}

}  // namespace

void append_span_record(std::string& records, const RunEvent& run) {
  append_record(records, SpanRecordReader::Kind::Run,
                [&](auto& fields) { run_fields(fields, run); });
}

void append_span_record(std::string& records, const ModelCallEvent& call, bool with_content) {
  append_record(records, SpanRecordReader::Kind::Call,
                [&](auto& fields) { call_fields(fields, call, with_content); });
}

SpanRecordReader::Kind SpanRecordReader::read_kind() { return static_cast<Kind>(records_[at_++]); }

void SpanRecordReader::read(RunEvent& run) {
  RecordReader fields(records_, at_);
  run_fields(fields, run);
}

void SpanRecordReader::read(ModelCallEvent& call) {
  RecordReader fields(records_, at_);
  call_fields(fields, call, true);
}

}  // namespace pellix
