// The record modes: what each replays, what it asks the provider and what it records, and the
// error of a call with no recording, which names the nearest recording and how it differs.
// The provider here is a stand-in function: the end-to-end tests use real curl.
#include "ai/recording.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/subprocess.h"

namespace pellix {
namespace {

using testing::TempDir;

AiConfig gpt_mini() { return AiConfig{"openai", "gpt-4o-mini", "sk-secret", "http://x", 1024}; }

Recording recording_of(const AiConfig& config, const std::string& prompt, std::string answer) {
  RecordedRequest request = recorded_request(config, prompt);
  std::string key = request_key(request);
  return Recording{std::move(key), std::move(request),
                   AiResponse{std::move(answer), config.model, 0.85, 0.002, 10, 20, ""}};
}

TEST(RecordMode, NamesAreTheFourModesAndAnythingElseIsRefused) {
  EXPECT_EQ(record_mode_named("PELLIX_RECORD", "none").value(), RecordMode::None);
  EXPECT_EQ(record_mode_named("PELLIX_RECORD", "once").value(), RecordMode::Once);
  EXPECT_EQ(record_mode_named("PELLIX_RECORD", "new").value(), RecordMode::New);
  EXPECT_EQ(record_mode_named("PELLIX_RECORD", "all").value(), RecordMode::All);
  for (const std::string_view wrong : {"", "ALL", "new_episodes", "yes"}) {
    const Result<RecordMode> mode = record_mode_named("PELLIX_RECORD", wrong);
    ASSERT_FALSE(mode) << wrong;
    EXPECT_EQ(mode.error().message,
              "PELLIX_RECORD must be none, once, new or all, not \"" + std::string(wrong) + "\"");
  }
}

TEST(RecordingCaller, EachModeReplaysAsksAndRecords) {
  struct Case {
    RecordMode mode;
    bool has_cassette;   // holding the answer to "Ann"
    std::string prompt;  // "Ann" is recorded, "Bo" is not
    bool provider_fails;
    std::string outcome;  // the answer, or the start of the error
    bool is_replayed;
    int provider_calls;
    std::optional<std::string> recorded_after;  // the recording under the prompt afterwards
  };
  const std::string missing = "no recorded answer for this call";
  const std::vector<Case> cases = {
      {RecordMode::None, true, "Ann", false, "recorded Ann", true, 0, "recorded Ann"},
      {RecordMode::None, true, "Bo", false, missing, false, 0, std::nullopt},
      {RecordMode::None, false, "Ann", false, missing, false, 0, std::nullopt},
      {RecordMode::Once, true, "Ann", false, "recorded Ann", true, 0, "recorded Ann"},
      {RecordMode::Once, true, "Bo", false, missing, false, 0, std::nullopt},
      {RecordMode::Once, false, "Ann", false, "fresh Ann", false, 1, "fresh Ann"},
      {RecordMode::New, true, "Ann", false, "recorded Ann", true, 0, "recorded Ann"},
      {RecordMode::New, true, "Bo", false, "fresh Bo", false, 1, "fresh Bo"},
      {RecordMode::New, true, "Bo", true, "API error: busy", false, 1, std::nullopt},
      {RecordMode::All, true, "Ann", false, "fresh Ann", false, 1, "fresh Ann"},
      {RecordMode::All, false, "Bo", true, "API error: busy", false, 1, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    TempDir folder;
    const auto path = folder.path() / "app.jsonl";
    if (c.has_cassette) {
      std::shared_ptr<Cassette> writer = Cassette::load(path).value();
      writer->add(recording_of(gpt_mini(), "Ann", "recorded Ann"));
    }
    std::shared_ptr<Cassette> cassette = Cassette::load(path).value();
    int provider_calls = 0;
    const AiCaller provider = [&](const AiConfig& config,
                                  const std::string& prompt) -> Result<AiResponse> {
      ++provider_calls;
      if (c.provider_fails) return fail("API error: busy");
      return AiResponse{"fresh " + prompt, config.model, 0.85, 0.001, 1, 2, ""};
    };
    const AiCaller caller = recording_caller(cassette, c.mode, provider);
    CallOutcome outcome;
    AiConfig config = gpt_mini();
    config.outcome = &outcome;
    const Result<AiResponse> answer = caller(config, c.prompt);
    EXPECT_EQ(answer ? answer->text : answer.error().message.substr(0, c.outcome.size()),
              c.outcome);
    EXPECT_EQ(outcome.is_replayed, c.is_replayed);
    EXPECT_EQ(provider_calls, c.provider_calls);
    if (c.is_replayed) {
      EXPECT_EQ(answer->cost, 0.002) << "the recorded cost";
    }
    const std::optional<Recording> kept =
        Cassette::load(path).value()->find(request_key(recorded_request(config, c.prompt)));
    EXPECT_EQ(kept ? std::optional<std::string>(kept->response.text) : std::nullopt,
              c.recorded_after);
  }
}

TEST(RecordingCaller, TheCallsKeyNeverReachesTheCassetteYetTheCallReplays) {
  TempDir folder;
  const auto path = folder.path() / "app.jsonl";
  const std::string prompt = "Is sk-secret a good key?";
  const AiCaller echoing = [](const AiConfig& config,
                              const std::string& asked) -> Result<AiResponse> {
    return AiResponse{"You said: " + asked, config.model, 0.85, 0.001, 1, 2, ""};
  };
  const AiCaller recording =
      recording_caller(Cassette::load(path).value(), RecordMode::Once, echoing);
  ASSERT_EQ(recording(gpt_mini(), prompt).value().text, "You said: " + prompt);
  EXPECT_EQ(testing::read_file(path).find("sk-secret"), std::string::npos);
  EXPECT_NE(testing::read_file(path).find("Is [redacted] a good key?"), std::string::npos);

  const AiCaller replaying =
      recording_caller(Cassette::load(path).value(), RecordMode::None, echoing);
  EXPECT_EQ(replaying(gpt_mini(), prompt).value().text, "You said: Is [redacted] a good key?");
}

TEST(NoRecordingMessage, NamesTheNearestRecordingAndTheFirstFieldThatDiffers) {
  TempDir folder;
  const auto path = folder.path() / "app.jsonl";
  AiConfig other_model = gpt_mini();
  other_model.model = "gpt-4o";
  AiConfig with_rules = gpt_mini();
  with_rules.system_instruction = "Never: guess";
  AiConfig longer = gpt_mini();
  longer.max_tokens = 4096;
  const std::string long_start(100, 'a');
  struct Case {
    std::vector<Recording> recorded;
    AiConfig asked;
    std::string prompt;
    std::string reason;
    std::string message;
  };
  const std::string where = "no recorded answer for this call: " + path.string();
  const std::vector<Case> cases = {
      {{},
       gpt_mini(),
       "Hi",
       "",
       where + " does not exist; to record, run once with PELLIX_RECORD=once"},
      {{},
       gpt_mini(),
       "Hi",
       "CI is set",
       where + " does not exist (CI is set); to record, run once with PELLIX_RECORD=once"},
      // The same model outweighs an equal prompt under another model.
      {{recording_of(other_model, "Summarize: tea", "x"),
        recording_of(gpt_mini(), "Summarize: coffee", "y")},
       gpt_mini(),
       "Summarize: tea",
       "",
       where + "; the nearest recording's prompt differs: recorded \"Summarize: coffee\", asked "
               "\"Summarize: tea\"; to record it, run again with PELLIX_RECORD=new"},
      {{recording_of(other_model, "Hi", "x")},
       gpt_mini(),
       "Hi",
       "",
       where + "; the nearest recording's model differs: recorded \"gpt-4o\", asked "
               "\"gpt-4o-mini\"; to record it, run again with PELLIX_RECORD=new"},
      {{recording_of(gpt_mini(), "Hi", "x")},
       with_rules,
       "Hi",
       "",
       where + "; the nearest recording's system instruction differs: recorded \"\", asked "
               "\"Never: guess\"; to record it, run again with PELLIX_RECORD=new"},
      {{recording_of(gpt_mini(), "Hi", "x")},
       longer,
       "Hi",
       "",
       where + "; the nearest recording's max tokens differs: recorded 1024, asked 4096; to "
               "record it, run again with PELLIX_RECORD=new"},
      // Long texts are shown from a little before where they part, on one line.
      {{recording_of(gpt_mini(), long_start + "tea\n" + std::string(100, 'z'), "x")},
       gpt_mini(),
       long_start + "coffee",
       "",
       where + "; the nearest recording's prompt differs: recorded \"..." + std::string(24, 'a') +
           "tea\\n" + std::string(32, 'z') + "...\", asked \"..." + std::string(24, 'a') +
           "coffee\"; to record it, run again with PELLIX_RECORD=new"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    std::filesystem::remove(path);
    std::shared_ptr<Cassette> cassette = Cassette::load(path).value();
    for (const Recording& recording : cases[i].recorded) cassette->add(recording);
    const AiCaller caller = recording_caller(
        cassette, RecordMode::None,
        [](const AiConfig&, const std::string&) -> Result<AiResponse> {
          ADD_FAILURE() << "the provider was asked";
          return fail("asked");
        },
        cases[i].reason);
    const Result<AiResponse> answer = caller(cases[i].asked, cases[i].prompt);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, cases[i].message);
  }
}

}  // namespace
}  // namespace pellix
