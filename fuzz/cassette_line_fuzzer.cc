// Cassette files of arbitrary bytes, as a user may have edited or a write cut short may have
// left them: each line is read as a recording or refused, never a crash; a recording read
// back from the line written for it is the same recording; and the message of a call with no
// recording stays one line of valid UTF-8 whatever the recordings hold.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "ai/cassette.h"
#include "ai/recording.h"
#include "fuzz_check.h"

namespace pellix::fuzz {
namespace {

bool same(const Recording& a, const Recording& b) {
  const auto& ra = a.request;
  const auto& rb = b.request;
  return a.key == b.key && ra.provider == rb.provider && ra.model == rb.model &&
         ra.system_instruction == rb.system_instruction && ra.prompt == rb.prompt &&
         ra.max_tokens == rb.max_tokens && a.response.text == b.response.text &&
         a.response.cost == b.response.cost && a.response.confidence == b.response.confidence &&
         a.response.input_tokens == b.response.input_tokens &&
         a.response.output_tokens == b.response.output_tokens &&
         a.response.warning == b.response.warning;
}

void check_line(std::string_view line) {
  const Result<Recording> read = parse_recording_line(line);
  if (!read) return;
  const std::string written = recording_line(*read);
  require(written.find('\n') == written.size() - 1, "a recording's line is one line");
  const Result<Recording> again = parse_recording_line(written.substr(0, written.size() - 1));
  require(again.has_value(), "a written recording reads back");
  require(same(*read, *again), "a written recording reads back unchanged");
}

}  // namespace
}  // namespace pellix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellix;
  const std::string_view text = fuzz::as_text(data, size);
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    fuzz::check_line(text.substr(start, end - start));
    start = end + 1;
  }
  // One file for the whole run, removed when the process ends.
  static const struct ScratchFile {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("pellix-cassette-fuzz-" + std::to_string(::getpid()) + ".jsonl");
    ~ScratchFile() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } scratch;
  const std::filesystem::path& path = scratch.path;
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), text.size());
  const Result<std::shared_ptr<Cassette>> cassette = Cassette::load(path);
  fuzz::require(cassette.has_value(), "a readable cassette loads");
  const RecordedRequest asked{"openai", "gpt-4o-mini", "", "Summarize this briefly: tea", 1024};
  const std::string message = no_recording_message(**cassette, asked, "");
  fuzz::require(message.find('\n') == std::string::npos, "the message is one line");
  fuzz::require_utf8(message, "the message");
  return 0;
}
