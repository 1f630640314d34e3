// `pellix` with no arguments: piped lines of any length, and a session typed at a terminal,
// where lines can be edited and recalled.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/subprocess.h"

namespace pellix::testing {
namespace {

constexpr auto kPatience = std::chrono::seconds(20);

const std::string kBanner =
    "\n  Pellix 0.1.0 \u2014 interactive mode\n  Type expressions, assignments, or .plx code.\n"
    "  Type \"exit\" or Ctrl+D to quit.\n\n";
const std::string kEnd = "\n  total cost: $0.0000\n\n";

class Repl : public ::testing::Test {
 protected:
  ProcessOptions options() const {
    ProcessOptions options;
    options.working_directory = work_.path();
    options.home = home_.path();
    return options;
  }

  ProcessResult pipe_lines(const std::string& input) {
    ProcessOptions piped = options();
    piped.stdin_text = input;
    ProcessResult result = run_pellix({}, piped);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    return result;
  }

  TempDir work_;
  TempDir home_;
};

TEST_F(Repl, VeryLongLinesRunAndOverlongOnesArePassedOverWithoutEndingTheSession) {
  const std::string word(200000, 'a');
  const std::string overlong(std::size_t{1} << 20, 'b');
  std::string deep_sum = "1";
  for (int i = 0; i < 20000; ++i) deep_sum += " + 1";
  const std::string too_long =
      "pellix>   error: the line is longer than 1 MiB and was passed over\n";

  const ProcessResult result =
      pipe_lines("\"" + word + "\"\n" + overlong + "x\n" + deep_sum + "\n2 * 3\n" + overlong + "y");
  EXPECT_EQ(result.out, kBanner + "pellix>   \u2192 " + word + "\n" + too_long +
                            "pellix>   error: line 1, column 7995: expression too long\n"
                            "pellix>   \u2192 6\n" +
                            too_long + "pellix> " + kEnd);
}

TEST_F(Repl, TypedLinesAreEditedRecalledAndRun) {
  TerminalPellix session({}, options());
  ASSERT_TRUE(session.wait_for("pellix> ", kPatience)) << session.screen();
  ASSERT_TRUE(session.wait_for_key_input(kPatience)) << session.screen();
  // Ctrl+A goes to the start of the line, which only an editor does: a plain terminal would
  // keep it as a character and the line would not lex.
  session.type(
      "+ 2\x01"
      "40 \r");
  ASSERT_TRUE(session.wait_for("\u2192 42", kPatience)) << session.screen();
  ASSERT_TRUE(session.wait_for("pellix> ", kPatience)) << session.screen();
  ASSERT_TRUE(session.wait_for_key_input(kPatience)) << session.screen();
  // Ctrl+P brings back the line before, with its edit.
  session.type("\x10\r");
  ASSERT_TRUE(session.wait_for("\u2192 42", kPatience)) << session.screen();
  ASSERT_TRUE(session.wait_for("pellix> ", kPatience)) << session.screen();
  ASSERT_TRUE(session.wait_for_key_input(kPatience)) << session.screen();
  session.type("exit\r");
  ASSERT_TRUE(session.wait_for("total cost: $0.0000", kPatience)) << session.screen();
  EXPECT_EQ(session.wait_for_exit(kPatience), 0) << session.screen();
}

TEST_F(Repl, EndOfInputAtATerminalLeavesWithTheTotal) {
  TerminalPellix session({}, options());
  ASSERT_TRUE(session.wait_for("pellix> ", kPatience)) << session.screen();
  ASSERT_TRUE(session.wait_for_key_input(kPatience)) << session.screen();
  session.type("\x04");
  ASSERT_TRUE(session.wait_for("total cost: $0.0000", kPatience)) << session.screen();
  EXPECT_EQ(session.wait_for_exit(kPatience), 0) << session.screen();
}

// Ctrl+C drops what is being typed, a line or a whole block, and the session goes on.
TEST_F(Repl, CtrlCClearsWhatIsTypedInsteadOfEndingTheSession) {
  TerminalPellix session({}, options());
  const auto ready = [&session] {
    return session.wait_for("pellix> ", kPatience) && session.wait_for_key_input(kPatience);
  };
  ASSERT_TRUE(ready()) << session.screen();
  session.type("12345\x03");
  ASSERT_TRUE(ready()) << session.screen();
  session.type("7\r");
  ASSERT_TRUE(session.wait_for("\u2192 7\r\n", kPatience)) << session.screen();

  ASSERT_TRUE(ready()) << session.screen();
  session.type("if true:\r");
  ASSERT_TRUE(session.wait_for("... ", kPatience)) << session.screen();
  ASSERT_TRUE(session.wait_for_key_input(kPatience)) << session.screen();
  session.type("  log \"dropped\"\r\x03");
  ASSERT_TRUE(ready()) << session.screen();
  session.type("1 + 1\r");
  ASSERT_TRUE(session.wait_for("\u2192 2\r\n", kPatience)) << session.screen();
  ASSERT_TRUE(ready()) << session.screen();
  session.type("exit\r");
  ASSERT_TRUE(session.wait_for("total cost: $0.0000", kPatience)) << session.screen();
  EXPECT_EQ(session.wait_for_exit(kPatience), 0) << session.screen();
  EXPECT_EQ(session.screen().find("dropped"), session.screen().rfind("dropped"));
}

// The lines of one session can be recalled in the next: they are kept in ~/.pellix/history,
// readable by the user alone.
TEST_F(Repl, TypedLinesAreKeptForTheNextSession) {
  {
    TerminalPellix first({}, options());
    ASSERT_TRUE(first.wait_for("pellix> ", kPatience)) << first.screen();
    ASSERT_TRUE(first.wait_for_key_input(kPatience)) << first.screen();
    first.type("40 + 2\r");
    ASSERT_TRUE(first.wait_for("\u2192 42", kPatience)) << first.screen();
    ASSERT_TRUE(first.wait_for("pellix> ", kPatience)) << first.screen();
    ASSERT_TRUE(first.wait_for_key_input(kPatience)) << first.screen();
    first.type("exit\r");
    EXPECT_EQ(first.wait_for_exit(kPatience), 0) << first.screen();
  }
  const std::filesystem::path history = home_.path() / ".pellix" / "history";
  ASSERT_TRUE(std::filesystem::exists(history));
  EXPECT_EQ(std::filesystem::status(history).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  TerminalPellix second({}, options());
  ASSERT_TRUE(second.wait_for("pellix> ", kPatience)) << second.screen();
  ASSERT_TRUE(second.wait_for_key_input(kPatience)) << second.screen();
  // Ctrl+P twice: "exit" was the last line, "40 + 2" the one before.
  second.type("\x10\x10\r");
  ASSERT_TRUE(second.wait_for("\u2192 42", kPatience)) << second.screen();
  ASSERT_TRUE(second.wait_for("pellix> ", kPatience)) << second.screen();
  ASSERT_TRUE(second.wait_for_key_input(kPatience)) << second.screen();
  second.type("\x04");
  EXPECT_EQ(second.wait_for_exit(kPatience), 0) << second.screen();
}

}  // namespace
}  // namespace pellix::testing
