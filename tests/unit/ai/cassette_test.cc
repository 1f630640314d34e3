// The cassette file: keys that stay the same across versions, lines that read back as they
// were written, a torn line that is passed over, the newest recording winning, compaction that
// loses nothing, and appends from many threads that never mix.
#include "ai/cassette.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/subprocess.h"

namespace pellix {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

RecordedRequest greeting() {
  return {"openai", "gpt-4o-mini", "Never: guess", "About: Ann\n", 1024};
}

Recording recording_of(RecordedRequest request, std::string answer) {
  AiResponse response{std::move(answer), request.model, 0.85, 0.00042, 12, 34, ""};
  std::string key = request_key(request);
  return Recording{std::move(key), std::move(request), std::move(response)};
}

std::size_t line_count(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

// Every cassette ever written is found by this key: a change to the hashed form strands them.
TEST(CassetteKey, IsTheSha256OfTheRequestsFieldsInAFixedOrder) {
  EXPECT_EQ(request_key(greeting()),
            "2482c1f7b3f376e411e476df3ac2bb551f5a0768c3b4ef65ca0f63b1a02dcec1");
}

TEST(CassetteKey, EachFieldChangesIt) {
  const std::string original = request_key(greeting());
  const std::vector<void (*)(RecordedRequest&)> changes = {
      [](RecordedRequest& r) { r.provider = "openai_compatible"; },
      [](RecordedRequest& r) { r.model = "gpt-4o"; },
      [](RecordedRequest& r) { r.system_instruction = ""; },
      [](RecordedRequest& r) { r.prompt = "About: Ann"; },
      [](RecordedRequest& r) { r.max_tokens = 1025; },
      // Bytes that are not UTF-8 still count as they stand.
      [](RecordedRequest& r) { r.prompt = "About: \xff\n"; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    RecordedRequest changed = greeting();
    changes[i](changed);
    EXPECT_NE(request_key(changed), original) << "change " << i;
  }
}

TEST(CassetteKey, NeitherKeyNorEndpointTakesPart) {
  AiConfig one{"openai", "gpt-4o-mini", "sk-one", "http://127.0.0.1:1", 1024};
  AiConfig two{"openai", "gpt-4o-mini", "sk-two", "https://api.openai.com", 1024};
  EXPECT_EQ(request_key(recorded_request(one, "Hi")), request_key(recorded_request(two, "Hi")));
}

TEST(CassetteLine, ReadsBackAsWritten) {
  Recording written = recording_of(greeting(), "Hello \"Ann\"\n\u00e9");
  written.response.warning = "warning: the answer of gpt-4o-mini reached its output limit";
  written.response.output_tokens.reset();
  const std::string line = recording_line(written);
  ASSERT_TRUE(line.ends_with("}\n"));
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
  EXPECT_NE(line.find(R"("finish_reason":"length")"), std::string::npos) << line;
  const Result<Recording> read = parse_recording_line(line.substr(0, line.size() - 1));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->key, written.key);
  EXPECT_EQ(read->request.prompt, "About: Ann\n");
  EXPECT_EQ(read->request.system_instruction, "Never: guess");
  EXPECT_EQ(read->request.max_tokens, 1024u);
  EXPECT_EQ(read->response.text, written.response.text);
  EXPECT_EQ(read->response.cost, 0.00042);
  EXPECT_EQ(read->response.confidence, 0.85);
  EXPECT_EQ(read->response.input_tokens, 12u);
  EXPECT_EQ(read->response.output_tokens, std::nullopt);
  EXPECT_EQ(read->response.warning, written.response.warning);
}

TEST(CassetteLine, RefusesWhatIsNotARecording) {
  for (
      const std::string_view line :
      {"", "{", "[]", R"({"key":"k"})", R"({"key":"k","provider":"openai","model":"m",)",
       R"({"key":1,"provider":"p","model":"m","system":"","prompt":"","max_tokens":1,"answer":""})",
       R"({"key":"k","provider":"p","model":"m","system":"","prompt":"","max_tokens":-1,"answer":""})"}) {
    const Result<Recording> read = parse_recording_line(line);
    ASSERT_FALSE(read) << line;
    EXPECT_EQ(read.error().message, "not a recorded call");
  }
}

TEST(Cassette, AMissingFileIsEmptyAndTheFirstRecordingMakesItAndItsFolder) {
  TempDir folder;
  const auto path = folder.path() / ".pellix" / "cassettes" / "app.jsonl";
  Result<std::shared_ptr<Cassette>> cassette = Cassette::load(path);
  ASSERT_TRUE(cassette);
  EXPECT_FALSE((*cassette)->existed());
  EXPECT_EQ((*cassette)->find(request_key(greeting())), std::nullopt);
  (*cassette)->add(recording_of(greeting(), "Hi Ann"));
  EXPECT_EQ((*cassette)->problem(), "");
  EXPECT_EQ((*cassette)->find(request_key(greeting()))->response.text, "Hi Ann");

  Result<std::shared_ptr<Cassette>> again = Cassette::load(path);
  ASSERT_TRUE(again);
  EXPECT_TRUE((*again)->existed());
  EXPECT_EQ((*again)->find(request_key(greeting()))->response.text, "Hi Ann");
}

TEST(Cassette, ATornLastLineIsPassedOverSaidAndNeverSwallowsTheNext) {
  TempDir folder;
  const auto path = folder.path() / "app.jsonl";
  const std::string whole = recording_line(recording_of(greeting(), "Hi Ann"));
  write_file(path, whole + whole.substr(0, whole.size() / 2));
  Result<std::shared_ptr<Cassette>> cassette = Cassette::load(path);
  ASSERT_TRUE(cassette);
  EXPECT_EQ((*cassette)->notes(),
            std::vector<std::string>{"passed over 1 line of " + path.string() +
                                     " that could not be read (a recording cut short?)"});
  EXPECT_EQ((*cassette)->recordings().size(), 1u);

  RecordedRequest other = greeting();
  other.prompt = "About: Bo\n";
  (*cassette)->add(recording_of(other, "Hi Bo"));
  Result<std::shared_ptr<Cassette>> reread = Cassette::load(path);
  ASSERT_TRUE(reread);
  EXPECT_EQ((*reread)->find(request_key(other))->response.text, "Hi Bo");
  EXPECT_EQ((*reread)->recordings().size(), 2u);
}

TEST(Cassette, TheNewestRecordingWinsAndCompactionKeepsOnlyIt) {
  TempDir folder;
  const auto path = folder.path() / "app.jsonl";
  RecordedRequest other = greeting();
  other.prompt = "About: Bo\n";
  write_file(path, recording_line(recording_of(greeting(), "first")) +
                       recording_line(recording_of(other, "Hi Bo")) +
                       recording_line(recording_of(greeting(), "second")) + "{torn");
  Result<std::shared_ptr<Cassette>> cassette = Cassette::load(path);
  ASSERT_TRUE(cassette);
  EXPECT_EQ((*cassette)->find(request_key(greeting()))->response.text, "second");

  // Another process appends after this one loaded: the rewrite keeps its line too.
  RecordedRequest third = greeting();
  third.prompt = "About: Cy\n";
  std::ofstream(path, std::ios::app) << "\n" << recording_line(recording_of(third, "Hi Cy"));

  ASSERT_TRUE((*cassette)->compact());
  EXPECT_EQ(line_count(path), 3u);
  Result<std::shared_ptr<Cassette>> compacted = Cassette::load(path);
  ASSERT_TRUE(compacted);
  EXPECT_TRUE((*compacted)->notes().empty());
  const std::vector<Recording> kept = (*compacted)->recordings();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].response.text, "second");
  EXPECT_EQ(kept[1].response.text, "Hi Bo");
  EXPECT_EQ(kept[2].response.text, "Hi Cy");

  // Nothing to drop: the file is left as it is.
  const auto before = std::filesystem::last_write_time(path);
  ASSERT_TRUE((*compacted)->compact());
  EXPECT_EQ(std::filesystem::last_write_time(path), before);
}

TEST(Cassette, RecordingsFromManyThreadsArriveWhole) {
  TempDir folder;
  const auto path = folder.path() / "app.jsonl";
  Result<std::shared_ptr<Cassette>> cassette = Cassette::load(path);
  ASSERT_TRUE(cassette);
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        RecordedRequest request = greeting();
        request.prompt = std::to_string(t) + "/" + std::to_string(i) + std::string(2000, 'x');
        (*cassette)->add(recording_of(request, std::string(3000, 'y')));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  Result<std::shared_ptr<Cassette>> reread = Cassette::load(path);
  ASSERT_TRUE(reread);
  EXPECT_TRUE((*reread)->notes().empty());
  EXPECT_EQ((*reread)->recordings().size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(Cassette, WhatIsNotAFileIsRefusedNamingThePath) {
  TempDir folder;
  const auto fifo = folder.path() / "fifo.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::filesystem::path& path : {folder.path(), fifo}) {
    const Result<std::shared_ptr<Cassette>> cassette = Cassette::load(path);
    ASSERT_FALSE(cassette) << path;
    EXPECT_EQ(cassette.error().message,
              "cannot read the cassette " + path.string() + ": it is not a file");
  }
}

TEST(Cassette, ARecordingThatCannotBeWrittenIsReportedNotLost) {
  TempDir folder;
  write_file(folder.path() / "blocked", "a file, not a folder");
  Result<std::shared_ptr<Cassette>> cassette =
      Cassette::load(folder.path() / "blocked" / "app.jsonl");
  ASSERT_TRUE(cassette);
  (*cassette)->add(recording_of(greeting(), "Hi Ann"));
  EXPECT_EQ((*cassette)->problem(), "1 recordings could not be written to " +
                                        (folder.path() / "blocked" / "app.jsonl").string() +
                                        ": Not a directory");
  // The answer is still replayed in this process.
  EXPECT_EQ((*cassette)->find(request_key(greeting()))->response.text, "Hi Ann");
}

}  // namespace
}  // namespace pellix
