// A cassette: model calls and their answers kept in a JSON-lines file, one line per call, so
// that a later run can be given the same answers without asking the provider. A line holds the
// request's fields and the answer, never a key, a header or an endpoint.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/provider.h"
#include "base/result.h"

namespace pellix {

// What a recording is found by: every field that shapes the answer, and nothing that only says
// where or as whom the request is sent.
struct RecordedRequest {
  std::string provider;
  std::string model;
  std::string system_instruction;
  std::string prompt;
  std::uint32_t max_tokens = 0;
};

// One recorded call.
struct Recording {
  std::string key;  // request_key(request)
  RecordedRequest request;
  AiResponse response;
};

// Yields the fields of the call `config` makes with `prompt`.
RecordedRequest recorded_request(const AiConfig& config, const std::string& prompt);

// Yields the SHA-256 (64 lowercase hex digits) of the request's fields written as one JSON
// object in a fixed order, so that equal requests have equal keys in every process.
std::string request_key(const RecordedRequest& request);

// Yields the JSON line (ending in a newline) that stands for `recording` in a cassette.
std::string recording_line(const Recording& recording);

// Yields the recording a cassette line stands for; fails on a line that is not one.
Result<Recording> parse_recording_line(std::string_view line);

class Cassette {
 public:
  // Reads the cassette at `path`; a missing file is an empty cassette. Lines that cannot be
  // read (a torn last line, left by a write cut short) are passed over and counted in
  // `notes()`. Fails when something is at the path that is not a file that can be read.
  static Result<std::shared_ptr<Cassette>> load(std::filesystem::path path);

  Cassette(const Cassette&) = delete;
  Cassette& operator=(const Cassette&) = delete;

  // Whether the file existed when the cassette was loaded.
  bool existed() const { return existed_; }
  const std::filesystem::path& path() const { return path_; }

  // Yields the newest recording under `key`, if any. Safe from several threads.
  std::optional<Recording> find(const std::string& key) const;

  // Yields every recording, the newest under each key, in the order they were first recorded.
  std::vector<Recording> recordings() const;

  // Rewrites the file with only the newest recording under each key (through a temporary file
  // renamed over it, so that a reader sees the old file or the new one, never a part), when it
  // holds older ones or unreadable lines; does nothing otherwise. Fails naming the path.
  Result<void> compact();

  // Keeps `recording` and appends its line to the file with one write, creating the file and
  // its folder when missing. A failure is kept for `problem()` rather than returned, as the
  // call it records has succeeded.
  void add(Recording recording);

  // Counts a call answered from the cassette; yields how many were.
  void count_replay() { replayed_.fetch_add(1); }
  std::size_t replayed() const { return replayed_.load(); }

  // What was noticed while loading (lines passed over), for the user; empty when nothing.
  std::vector<std::string> notes() const;

  // Why recordings were not written; empty while none was lost.
  std::string problem() const;

 private:
  explicit Cassette(std::filesystem::path path) : path_(std::move(path)) {}
  // Reads the file into the recordings, replacing what they held.
  Result<void> read();
  void keep(Recording recording);
  Result<void> append(const std::string& line) const;

  std::filesystem::path path_;
  bool existed_ = false;
  std::size_t torn_lines_ = 0;   // unreadable lines in the file now
  std::size_t passed_over_ = 0;  // unreadable lines found when loading, for the user
  std::size_t superseded_ = 0;   // lines whose key a later line records again
  mutable std::mutex lock_;
  std::vector<Recording> recordings_;                       // in order of first recording
  std::map<std::string, std::size_t, std::less<>> by_key_;  // into recordings_
  std::atomic<std::size_t> replayed_{0};
  std::size_t lost_ = 0;
  std::string last_failure_;
};

}  // namespace pellix
