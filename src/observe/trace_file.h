// The trace file: one JSON line per event, appended so that served requests running at once,
// and several processes writing to the same file, never mix their lines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/provider.h"
#include "base/result.h"
#include "observe/hex_id.h"

namespace pellix {

using TraceClock = std::chrono::system_clock;

// One finished run of a flow, job or function.
struct RunEvent {
  HexId run_id;           // the outermost run it belongs to
  HexId span_id;          // its own
  HexId parent_id;        // the run that started it; empty for the outermost
  std::string_view kind;  // "flow", "job" or "function"
  std::string name;
  TraceClock::time_point start;
  TraceClock::time_point end;
  std::optional<std::string> error;  // none when it ended well
};

// How a model call ended short of the provider, if it did.
enum class CallHandling {
  Sent,       // the provider was asked (whatever it answered)
  Pretended,  // a pretend run made the answer up
  Refused,    // a spend or rate limit refused it before it was sent
  Replayed,   // a recorded answer was given instead
};

// One model call, asked or not.
struct ModelCallEvent {
  HexId run_id;
  HexId span_id;
  HexId parent_id;        // the run that made it
  std::string flow;       // the outermost run's name
  std::string_view form;  // "reason", "summarize", ...
  std::string agent;      // the agent whose model answers or whose limits were kept; may be empty
  std::string provider;
  std::string model;
  std::string base_url;  // where the call went; empty when nothing was sent
  std::string system_instruction;
  std::string prompt;
  std::string answer;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  double cost_usd = 0.0;
  TraceClock::time_point start;
  std::chrono::microseconds latency{0};
  CallOutcome outcome;  // HTTP status and attempts; 0 and 0 when nothing was sent
  CallHandling handling = CallHandling::Sent;
  std::optional<std::string> error;
  std::string api_key;  // never written: removed from every text of the line
};

// The JSON line (ending in a newline) that stands for each event in a trace, with every
// occurrence of a secret in its texts replaced by "[redacted]".
std::string trace_line(const RunEvent& event, const std::vector<std::string>& secrets);
std::string trace_line(const ModelCallEvent& event, const std::vector<std::string>& secrets);

// Yields `text` with every occurrence of a secret (of six characters or more) replaced by
// "[redacted]".
std::string redacted(std::string text, std::span<const std::string> secrets);

// The values of the providers' key variables and of the server's token (PELLIX_SERVE_TOKEN) set
// in `environment`, to keep out of traces.
std::vector<std::string> key_values(const EnvironmentLookup& environment);

class TraceFile {
 public:
  // Opens `path` for appending, creating it when missing (readable by its owner only, as it
  // holds prompts and answers). Fails with a message that names the path.
  static Result<std::shared_ptr<TraceFile>> open(const std::string& path,
                                                 std::vector<std::string> secrets);
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;
  ~TraceFile();

  // Appends the event's line with a single write, from any thread.
  void write(const RunEvent& event);
  void write(const ModelCallEvent& event);

  // Why lines were lost (a full disk, a removed file); empty while none was.
  std::string problem() const;
  const std::string& path() const { return path_; }

 private:
  TraceFile(int fd, std::string path, std::vector<std::string> secrets);
  void append(const std::string& line);

  int fd_;
  std::string path_;
  std::vector<std::string> secrets_;
  std::atomic<std::uint64_t> lost_{0};
  std::atomic<int> last_errno_{0};
};

}  // namespace pellix
