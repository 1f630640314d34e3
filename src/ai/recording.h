// Recording and replaying model calls: a model caller that answers from a cassette, records
// into it, or both, as the record mode says; nothing above it knows which answers were real.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ai/cassette.h"
#include "ai/provider.h"
#include "base/result.h"

namespace pellix {

// What is replayed and what is recorded, as HTTP recorders name it.
enum class RecordMode {
  None,  // replays only; a call with no recording fails
  Once,  // records every call when the cassette did not exist yet, else replays only
  New,   // replays what is recorded and records what is not
  All,   // makes and records every call anew, the newest recording of a request winning
};

// Yields the mode named by `name` ("none", "once", "new" or "all"); fails with a message that
// names `variable`, the value and the four modes.
Result<RecordMode> record_mode_named(std::string_view variable, std::string_view name);

// Yields whether calls under `mode` with `cassette` can reach the provider.
bool records(RecordMode mode, const Cassette& cassette);

// Yields the text of the error for a call with no recording in `cassette`: the nearest
// recorded request (same provider and model first, then the most fields equal) and the first
// of its fields that differs, then how to record it. `reason` says why nothing was recorded
// instead (empty when the mode says so).
std::string no_recording_message(const Cassette& cassette, const RecordedRequest& asked,
                                 std::string_view reason);

// Yields a model caller that replays from `cassette` and records into it as `mode` says,
// asking `real` for every call it records. A replayed call marks its outcome as replayed, sends
// nothing and prints the warning its recording had; a call with no recording fails with
// `no_recording_message`. Errors are never recorded.
AiCaller recording_caller(std::shared_ptr<Cassette> cassette, RecordMode mode, AiCaller real,
                          std::string reason = "");

}  // namespace pellix
