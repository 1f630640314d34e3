// The record modes and the caller that keeps them: a replayed call is found by the key of its
// request; a call with no recording names the nearest one, so that a changed prompt is seen at
// once rather than guessed at.
#include "ai/recording.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "ai/request.h"

namespace pellix {
namespace {

constexpr std::string_view kModeMustBe = " must be none, once, new or all, not \"";
constexpr std::string_view kNoRecording = "no recorded answer for this call";
constexpr std::string_view kMissingCassette = " does not exist";
constexpr std::string_view kEmptyCassette = " holds no recordings";
constexpr std::string_view kNearest = "; the nearest recording's ";
constexpr std::string_view kRecordMissing = "; to record it, run again with PELLIX_RECORD=new";
constexpr std::string_view kRecordFirst = "; to record, run once with PELLIX_RECORD=once";
constexpr std::string_view kShortened = "...";
constexpr std::string_view kRedacted = "[redacted]";
// A key shorter than this would match ordinary text; no provider issues one.
constexpr std::size_t kShortestSecret = 6;
// The part of a differing text shown around where it first differs, in bytes: from its start
// when the difference shows with kShownAfter bytes after it, else from kShownBefore bytes
// before it.
constexpr std::size_t kShownBefore = 24;
constexpr std::size_t kShownAfter = 24;
constexpr std::size_t kShownBytes = 60;

constexpr struct {
  std::string_view name;
  RecordMode mode;
} kModes[] = {
    {"none", RecordMode::None},
    {"once", RecordMode::Once},
    {"new", RecordMode::New},
    {"all", RecordMode::All},
};

bool is_continuation(std::string_view text, std::size_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// `text` from `start` for at most kShownBytes, cut between characters and escaped so that the
// message stays on one line; "..." marks what was left out.
std::string shown(std::string_view text, std::size_t start) {
  while (start > 0 && is_continuation(text, start)) --start;
  std::size_t end = std::min(text.size(), start + kShownBytes);
  while (end < text.size() && end > start && is_continuation(text, end)) --end;
  std::string out = "\"";
  if (start > 0) out += kShortened;
  out += escape_prompt(text.substr(start, end - start));
  if (end < text.size()) out += kShortened;
  return out + "\"";
}

// "prompt differs: recorded "...Summarize this: tea", asked "...Summarize this: coffee""
std::string text_difference(std::string_view field, std::string_view recorded,
                            std::string_view asked) {
  const auto [left, right] =
      std::mismatch(recorded.begin(), recorded.end(), asked.begin(), asked.end());
  const std::size_t common = static_cast<std::size_t>(left - recorded.begin());
  const std::size_t start =
      common + kShownAfter <= kShownBytes || common < kShownBefore ? 0 : common - kShownBefore;
  return std::string(field) + " differs: recorded " + shown(recorded, start) + ", asked " +
         shown(asked, start);
}

// The first field, in key order, in which `recorded` differs from `asked`.
std::string first_difference(const RecordedRequest& recorded, const RecordedRequest& asked) {
  if (recorded.provider != asked.provider) {
    return text_difference("provider", recorded.provider, asked.provider);
  }
  if (recorded.model != asked.model) return text_difference("model", recorded.model, asked.model);
  if (recorded.system_instruction != asked.system_instruction) {
    return text_difference("system instruction", recorded.system_instruction,
                           asked.system_instruction);
  }
  if (recorded.prompt != asked.prompt) {
    return text_difference("prompt", recorded.prompt, asked.prompt);
  }
  if (recorded.max_tokens != asked.max_tokens) {
    return "max tokens differs: recorded " + std::to_string(recorded.max_tokens) + ", asked " +
           std::to_string(asked.max_tokens);
  }
  return "fields are equal but its key is not (was the cassette edited by hand?)";
}

// How near a recording is: the same provider and model outweigh every other field; then the
// count of equal fields; then the length of the prompts' common start.
std::pair<int, std::size_t> nearness(const RecordedRequest& recorded,
                                     const RecordedRequest& asked) {
  const bool same_model = recorded.provider == asked.provider && recorded.model == asked.model;
  const int equal = (recorded.provider == asked.provider) + (recorded.model == asked.model) +
                    (recorded.system_instruction == asked.system_instruction) +
                    (recorded.prompt == asked.prompt) + (recorded.max_tokens == asked.max_tokens);
  const auto [left, right] = std::mismatch(recorded.prompt.begin(), recorded.prompt.end(),
                                           asked.prompt.begin(), asked.prompt.end());
  return {(same_model ? 10 : 0) + equal, static_cast<std::size_t>(left - recorded.prompt.begin())};
}

void redact(std::string& text, const std::string& secret) {
  if (secret.size() < kShortestSecret) return;
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kRedacted.size())) {
    text.replace(at, secret.size(), kRedacted);
  }
}

// The recording of a call, with the call's key removed from every text that could hold it (a
// prompt that quotes it, an answer that echoes it). Its lookup key was taken before, from the
// request as it was sent, so the recording is still found.
Recording without_secret(Recording recording, const std::string& secret) {
  redact(recording.request.prompt, secret);
  redact(recording.request.system_instruction, secret);
  redact(recording.response.text, secret);
  redact(recording.response.warning, secret);
  return recording;
}

class RecordingCaller {
 public:
  RecordingCaller(std::shared_ptr<Cassette> cassette, RecordMode mode, AiCaller real,
                  std::string reason)
      : cassette_(std::move(cassette)),
        is_recording_(records(mode, *cassette_)),
        is_replaying_(mode == RecordMode::None || mode == RecordMode::New ||
                      (mode == RecordMode::Once && !is_recording_)),
        real_(std::move(real)),
        reason_(std::move(reason)) {}

  Result<AiResponse> operator()(const AiConfig& config, const std::string& prompt) const {
    RecordedRequest request = recorded_request(config, prompt);
    std::string key = request_key(request);
    if (is_replaying_) {
      if (std::optional<Recording> recording = cassette_->find(key)) {
        if (config.outcome != nullptr) *config.outcome = CallOutcome{0, 0, true};
        cassette_->count_replay();
        if (!recording->response.warning.empty()) {
          std::cerr << recording->response.warning << '\n';
        }
        recording->response.model = config.model;
        return std::move(recording->response);
      }
    }
    if (!is_recording_) return fail(no_recording_message(*cassette_, request, reason_));
    Result<AiResponse> response = real_(config, prompt);
    if (response) {
      cassette_->add(
          without_secret(Recording{std::move(key), std::move(request), *response}, config.api_key));
    }
    return response;
  }

 private:
  std::shared_ptr<Cassette> cassette_;
  bool is_recording_;
  bool is_replaying_;
  AiCaller real_;
  std::string reason_;
};

}  // namespace

Result<RecordMode> record_mode_named(std::string_view variable, std::string_view name) {
  for (const auto& known : kModes) {
    if (known.name == name) return known.mode;
  }
  return fail(std::string(variable) + std::string(kModeMustBe) + std::string(name) + "\"");
}

bool records(RecordMode mode, const Cassette& cassette) {
  switch (mode) {
    case RecordMode::None:
      return false;
    case RecordMode::Once:
      return !cassette.existed();
    case RecordMode::New:
    case RecordMode::All:
      return true;
  }
  return false;
}

std::string no_recording_message(const Cassette& cassette, const RecordedRequest& asked,
                                 std::string_view reason) {
  std::string message(kNoRecording);
  message += ": " + cassette.path().string();
  const std::vector<Recording> recordings = cassette.recordings();
  if (recordings.empty()) {
    message += cassette.existed() ? kEmptyCassette : kMissingCassette;
    if (!reason.empty()) message.append(" (").append(reason).append(")");
    return message + std::string(kRecordFirst);
  }
  if (!reason.empty()) message.append(" (").append(reason).append(")");
  const Recording* nearest = &recordings.front();
  for (const Recording& recording : recordings) {
    if (nearness(recording.request, asked) >= nearness(nearest->request, asked)) {
      nearest = &recording;
    }
  }
  return message + std::string(kNearest) + first_difference(nearest->request, asked) +
         std::string(kRecordMissing);
}

AiCaller recording_caller(std::shared_ptr<Cassette> cassette, RecordMode mode, AiCaller real,
                          std::string reason) {
  return RecordingCaller(std::move(cassette), mode, std::move(real), std::move(reason));
}

}  // namespace pellix
