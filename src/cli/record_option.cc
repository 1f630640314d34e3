// The recording and replay of a command's model calls: PELLIX_RECORD says what is recorded and
// replayed, PELLIX_CASSETTE where (".pellix/cassettes/{program}.jsonl" by default). Tests
// replay by default once a cassette exists, and under CI never reach a provider unless told to.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "ai/cassette.h"
#include "ai/provider.h"
#include "ai/recording.h"
#include "cli/cli.h"

namespace pellix {
namespace {

constexpr const char* kRecordVariable = "PELLIX_RECORD";
constexpr const char* kCassetteVariable = "PELLIX_CASSETTE";
constexpr const char* kCiVariable = "CI";
constexpr std::string_view kCassetteFolder = ".pellix/cassettes";
constexpr std::string_view kCassetteExtension = ".jsonl";
constexpr std::string_view kUnderCi =
    "CI is set, and tests then make no real model call unless PELLIX_RECORD says to record";
constexpr std::string_view kReplayedStart = "  ";
constexpr std::string_view kReplayedMiddle = " replayed from ";
constexpr std::string_view kReplayedOne = ", at the cost it had when recorded\n";
constexpr std::string_view kReplayedMany = ", at the cost they had when recorded\n";

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool is_under_ci() {
  const std::string value = variable(kCiVariable);
  return !value.empty() && value != "0" && value != "false";
}

std::filesystem::path cassette_path(std::string_view program_name) {
  const std::string named = variable(kCassetteVariable);
  if (!named.empty()) return named;
  return std::filesystem::path(kCassetteFolder) /
         (std::string(program_name) + std::string(kCassetteExtension));
}

// Recording a request again leaves its older line behind; the rewrite when a recording command
// starts and ends drops such lines, so that re-recording never makes the file grow, while the
// recordings of calls this command did not make are kept.
void compact(Cassette& cassette, Console& console) {
  if (const Result<void> compacted = cassette.compact(); !compacted) {
    console.err << "  warning: " << compacted.error().message << '\n';
  }
}

}  // namespace

std::string program_name(const std::string& path) {
  return std::filesystem::path(path).stem().string();
}

Result<RecordedCalls> recorded_calls(std::string_view program_name, RecordDefault defaults,
                                     Console& console) {
  const std::string mode_name = variable(kRecordVariable);
  std::optional<RecordMode> mode;
  if (!mode_name.empty()) {
    PX_TRY(const RecordMode named, record_mode_named(kRecordVariable, mode_name));
    mode = named;
  }
  if (!mode && defaults == RecordDefault::Off) return RecordedCalls{};
  PX_TRY(std::shared_ptr<Cassette> cassette, Cassette::load(cassette_path(program_name)));
  std::string reason;
  if (!mode) {
    // A test command without PELLIX_RECORD: replays an existing cassette, refuses every call
    // under CI, and otherwise calls the provider as it always did.
    if (!cassette->existed() && !is_under_ci()) return RecordedCalls{};
    mode = RecordMode::None;
    if (!cassette->existed()) reason = kUnderCi;
  }
  for (const std::string& note : cassette->notes()) {
    console.err << "  warning: " << note << '\n';
  }
  const bool is_recording = records(*mode, *cassette);
  if (is_recording) compact(*cassette, console);
  AiCaller caller = recording_caller(cassette, *mode, call_ai, std::move(reason));
  return RecordedCalls{std::move(caller), std::move(cassette), is_recording};
}

void report_recordings(const RecordedCalls& calls, Console& console) {
  if (!calls.cassette) return;
  if (calls.is_recording) compact(*calls.cassette, console);
  if (const std::string problem = calls.cassette->problem(); !problem.empty()) {
    console.err << "  warning: " << problem << '\n';
  }
  if (const std::size_t replayed = calls.cassette->replayed(); replayed > 0) {
    console.err << kReplayedStart << replayed << (replayed == 1 ? " model call" : " model calls")
                << kReplayedMiddle << calls.cassette->path().string()
                << (replayed == 1 ? kReplayedOne : kReplayedMany);
  }
}

}  // namespace pellix
