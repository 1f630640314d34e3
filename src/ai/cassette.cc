// The cassette file. Each recording is appended with one write() on a file opened with
// O_APPEND, under an exclusive lock on the file, so that served requests running at once and
// several processes recording into the same cassette never mix their lines; the lock also
// keeps an append from landing in a file that a compaction is replacing.
#include "ai/cassette.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <utility>

#include "ai/request.h"

namespace pellix {
namespace {

constexpr std::string_view kCannotRead = "cannot read the cassette ";
constexpr std::string_view kNotAFile = ": it is not a file";
constexpr std::string_view kCannotWrite = "cannot write the cassette ";
constexpr std::string_view kNotARecording = "not a recorded call";
constexpr std::string_view kTornStart = "passed over ";
constexpr std::string_view kTornEnd = " that could not be read (a recording cut short?)";
constexpr std::string_view kRecordingsLost = " recordings could not be written to ";
constexpr std::string_view kFinishedAtLimit = "length";
constexpr std::string_view kFinishedWhole = "stop";

using Json = nlohmann::ordered_json;

std::string hex(const unsigned char* bytes, unsigned size) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (unsigned i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

void append_json_string(std::string& out, std::string_view name, std::string_view value) {
  out.append("\"").append(name).append("\":\"").append(escape_prompt(value)).append("\"");
}

const std::string* string_member(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                     : nullptr;
}

std::optional<std::uint64_t> count_member(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

std::optional<double> number_member(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

// Retries a write interrupted by a signal; yields whether every byte went out.
bool write_whole(int fd, std::string_view bytes) {
  ssize_t written = -1;
  do {
    written = ::write(fd, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(bytes.size());
}

// An open descriptor that closes itself.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int opened) : fd(opened) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens the file at `path` for appending (and reading its last byte) and locks it; when a
// compaction renamed another file over the path meanwhile, the new one is opened instead, so
// the line is never written into a file that is no longer the cassette.
Result<void> open_locked(const std::filesystem::path& path, Descriptor& out) {
  while (true) {
    Descriptor file(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (file.fd < 0) return fail(std::strerror(errno));
    int locked = -1;
    do {
      locked = ::flock(file.fd, LOCK_EX);
    } while (locked < 0 && errno == EINTR);
    if (locked < 0) return fail(std::strerror(errno));
    struct stat opened {};
    struct stat named {};
    if (::fstat(file.fd, &opened) != 0) return fail(std::strerror(errno));
    if (::stat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino &&
        named.st_dev == opened.st_dev) {
      out.fd = std::exchange(file.fd, -1);
      return {};
    }
  }
}

// Whether the file's last byte ends a line: a line torn by a write cut short must not swallow
// the next one.
bool ends_a_line(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_size == 0) return true;
  char last = '\n';
  return ::pread(fd, &last, 1, status.st_size - 1) != 1 || last == '\n';
}

}  // namespace

RecordedRequest recorded_request(const AiConfig& config, const std::string& prompt) {
  return RecordedRequest{config.provider, config.model, config.system_instruction, prompt,
                         config.max_tokens};
}

std::string request_key(const RecordedRequest& request) {
  // Written by hand rather than by a JSON library: the bytes hashed must never change with a
  // library's version, and a prompt that is not valid UTF-8 must still hash as it stands.
  std::string canonical = "{";
  append_json_string(canonical, "provider", request.provider);
  canonical += ',';
  append_json_string(canonical, "model", request.model);
  canonical += ',';
  append_json_string(canonical, "system", request.system_instruction);
  canonical += ',';
  append_json_string(canonical, "prompt", request.prompt);
  canonical += ",\"max_tokens\":" + std::to_string(request.max_tokens) + "}";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(canonical.data(), canonical.size(), digest, &size, EVP_sha256(), nullptr);
  return hex(digest, size);
}

std::string recording_line(const Recording& recording) {
  const RecordedRequest& request = recording.request;
  const AiResponse& response = recording.response;
  Json object;
  object["key"] = recording.key;
  object["provider"] = request.provider;
  object["model"] = request.model;
  object["system"] = request.system_instruction;
  object["prompt"] = request.prompt;
  object["max_tokens"] = request.max_tokens;
  object["answer"] = response.text;
  object["confidence"] = response.confidence;
  object["input_tokens"] = response.input_tokens ? Json(*response.input_tokens) : Json(nullptr);
  object["output_tokens"] = response.output_tokens ? Json(*response.output_tokens) : Json(nullptr);
  object["cost_usd"] = response.cost;
  object["finish_reason"] = response.warning.empty() ? kFinishedWhole : kFinishedAtLimit;
  if (!response.warning.empty()) object["warning"] = response.warning;
  return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

Result<Recording> parse_recording_line(std::string_view line) {
  const Json object = Json::parse(line, nullptr, false);
  if (!object.is_object()) return fail(std::string(kNotARecording));
  const std::string* key = string_member(object, "key");
  const std::string* provider = string_member(object, "provider");
  const std::string* model = string_member(object, "model");
  const std::string* system = string_member(object, "system");
  const std::string* prompt = string_member(object, "prompt");
  const std::string* answer = string_member(object, "answer");
  const std::optional<std::uint64_t> max_tokens = count_member(object, "max_tokens");
  if (key == nullptr || provider == nullptr || model == nullptr || system == nullptr ||
      prompt == nullptr || answer == nullptr || !max_tokens || *max_tokens > UINT32_MAX) {
    return fail(std::string(kNotARecording));
  }
  Recording recording;
  recording.key = *key;
  recording.request =
      RecordedRequest{*provider, *model, *system, *prompt, static_cast<std::uint32_t>(*max_tokens)};
  AiResponse& response = recording.response;
  response.text = *answer;
  response.model = *model;
  response.confidence = number_member(object, "confidence").value_or(0.0);
  response.cost = number_member(object, "cost_usd").value_or(0.0);
  response.input_tokens = count_member(object, "input_tokens");
  response.output_tokens = count_member(object, "output_tokens");
  if (const std::string* warning = string_member(object, "warning")) response.warning = *warning;
  return recording;
}

Result<std::shared_ptr<Cassette>> Cassette::load(std::filesystem::path path) {
  std::shared_ptr<Cassette> cassette(new Cassette(std::move(path)));
  std::error_code error;
  cassette->existed_ = std::filesystem::exists(cassette->path_, error);
  PX_CHECK(cassette->read());
  cassette->passed_over_ = cassette->torn_lines_;
  return cassette;
}

Result<void> Cassette::read() {
  recordings_.clear();
  by_key_.clear();
  torn_lines_ = 0;
  superseded_ = 0;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path_, error);
  if (!std::filesystem::exists(status)) return {};
  // A folder reads as nothing and a FIFO would keep the command waiting.
  if (!std::filesystem::is_regular_file(status)) {
    return fail(std::string(kCannotRead) + path_.string() + std::string(kNotAFile));
  }
  std::ifstream in(path_, std::ios::binary);
  if (!in) return fail(std::string(kCannotRead) + path_.string() + ": " + std::strerror(errno));
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    Result<Recording> recording = parse_recording_line(line);
    if (!recording) {
      ++torn_lines_;
      continue;
    }
    keep(std::move(*recording));
  }
  return {};
}

void Cassette::keep(Recording recording) {
  const auto found = by_key_.find(recording.key);
  if (found != by_key_.end()) {
    recordings_[found->second] = std::move(recording);
    ++superseded_;
    return;
  }
  by_key_.emplace(recording.key, recordings_.size());
  recordings_.push_back(std::move(recording));
}

std::optional<Recording> Cassette::find(const std::string& key) const {
  const std::lock_guard<std::mutex> hold(lock_);
  const auto found = by_key_.find(key);
  if (found == by_key_.end()) return std::nullopt;
  return recordings_[found->second];
}

std::vector<Recording> Cassette::recordings() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return recordings_;
}

Result<void> Cassette::compact() {
  const std::lock_guard<std::mutex> hold(lock_);
  if (superseded_ == 0 && torn_lines_ == 0) return {};
  const std::string failed = std::string(kCannotWrite) + path_.string() + ": ";
  Descriptor current;
  if (Result<void> opened = open_locked(path_, current); !opened) {
    return fail(failed + opened.error().message);
  }
  // Read again under the lock: another process may have appended since the cassette was
  // loaded, and what it recorded must survive the rewrite.
  PX_CHECK(read());
  std::string text;
  for (const Recording& recording : recordings_) text += recording_line(recording);
  std::filesystem::path temporary = path_;
  temporary += ".tmp." + std::to_string(::getpid());
  Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  // The rewritten file keeps the permissions the user gave the old one.
  struct stat old_status {};
  if (file.fd >= 0 && ::fstat(current.fd, &old_status) == 0) {
    (void)::fchmod(file.fd, old_status.st_mode & 07777);
  }
  const bool written = file.fd >= 0 && write_whole(file.fd, text) && ::fsync(file.fd) == 0;
  const int written_errno = errno;
  if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) {
    const int cause = written ? errno : written_errno;
    ::unlink(temporary.c_str());
    return fail(failed + std::strerror(cause));
  }
  superseded_ = 0;
  torn_lines_ = 0;
  return {};
}

void Cassette::add(Recording recording) {
  const std::string line = recording_line(recording);
  const Result<void> appended = append(line);
  const std::lock_guard<std::mutex> hold(lock_);
  if (!appended) {
    ++lost_;
    last_failure_ = appended.error().message;
  }
  keep(std::move(recording));
}

Result<void> Cassette::append(const std::string& line) const {
  std::error_code error;
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), error);
  Descriptor file;
  PX_CHECK(open_locked(path_, file));
  const std::string whole = ends_a_line(file.fd) ? line : "\n" + line;
  if (!write_whole(file.fd, whole)) return fail(std::strerror(errno == 0 ? ENOSPC : errno));
  return {};
}

std::vector<std::string> Cassette::notes() const {
  const std::lock_guard<std::mutex> hold(lock_);
  if (passed_over_ == 0) return {};
  return {std::string(kTornStart) + std::to_string(passed_over_) +
          (passed_over_ == 1 ? " line of " : " lines of ") + path_.string() +
          std::string(kTornEnd)};
}

std::string Cassette::problem() const {
  const std::lock_guard<std::mutex> hold(lock_);
  if (lost_ == 0) return "";
  return std::to_string(lost_) + std::string(kRecordingsLost) + path_.string() + ": " +
         last_failure_;
}

}  // namespace pellix
