// A finished span as it waits in the export queue: its fields copied as bytes, one record after
// another in a buffer the exporter keeps. A flow's thread pays for the copy alone; the sending
// thread reads the records back and encodes them, so that no memory passes between threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "observe/trace_file.h"

namespace pellix {

// Appends the record of a span to `records`. A model call's system instruction, prompt and
// answer are kept only `with_content`, as nothing else reads them.
void append_span_record(std::string& records, const RunEvent& run);
void append_span_record(std::string& records, const ModelCallEvent& call, bool with_content);

// Reads the records of a buffer written by `append_span_record`, in order, into events that
// are kept from one record to the next (their memory reused). The texts the events view
// (a run's kind, a call's form) point into the buffer, which must outlive them.
class SpanRecordReader {
 public:
  explicit SpanRecordReader(std::string_view records) : records_(records) {}

  // Reads the next record; false at the end. `visit` is called with the event it holds.
  template <typename Visit>
  bool next(Visit&& visit) {
    if (at_ >= records_.size()) return false;
    if (read_kind() == Kind::Run) {
      read(run_);
      visit(static_cast<const RunEvent&>(run_));
    } else {
      read(call_);
      visit(static_cast<const ModelCallEvent&>(call_));
    }
    return true;
  }

  enum class Kind : char { Run = 'r', Call = 'c' };

 private:
  Kind read_kind();
  void read(RunEvent& run);
  void read(ModelCallEvent& call);

  std::string_view records_;
  std::size_t at_ = 0;
  RunEvent run_;
  ModelCallEvent call_;
};

}  // namespace pellix
