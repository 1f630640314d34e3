// The formatter: the canonical layout of each construct, comments kept where they belong,
// refusal of what does not parse, and, over every program the repository holds, a result that
// formats to itself and reads as the same program.
#include "tools/format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "syntax/ast.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace pellix {
namespace {

std::string formatted(std::string_view source) {
  auto result = format_source(source);
  EXPECT_TRUE(result) << (result ? "" : result.error().message);
  return result ? *result : std::string();
}

TEST(Format, GivesEachConstructItsCanonicalLayout) {
  struct Case {
    std::string_view name;
    std::string_view source;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {"indentation becomes two spaces a level",
       "flow a:\n    if x is 1:\n        log \"one\"\n",
       "flow a:\n  if x is 1:\n    log \"one\"\n"},
      {"operators and commas are spaced",
       "flow a:\n  x=1+2*3\n  items=[1 ,2,3]\n  m = {a:1}\n",
       "flow a:\n  x = 1 + 2 * 3\n  items = [1, 2, 3]\n  m = {a: 1}\n"},
      {"a minus after an operand subtracts",
       "flow a:\n  y = x-1\n  z = [x -1, f(2)-x]\n",
       "flow a:\n  y = x - 1\n  z = [x - 1, f(2) - x]\n"},
      {"calls stay calls and arguments stay apart",
       "to f given n:\n  return n\nflow a:\n  x = f( 8 )\n  run board total [1, 2]\n",
       "to f given n:\n  return n\n\nflow a:\n  x = f(8)\n  run board total [1, 2]\n"},
      {"field access and spellings of numbers are kept",
       "flow a:\n  x = item . name\n  y = 50%\n  z = $5.50\n",
       "flow a:\n  x = item.name\n  y = 50%\n  z = $5.50\n"},
      {"blank lines shrink to one and a declaration after a block stands apart",
       "app \"A\"\n\n\n\nflow a:\n  x = 1\n\n\n  y = 2\nflow b:\n  z = 3\n\n\n",
       "app \"A\"\n\nflow a:\n  x = 1\n\n  y = 2\n\nflow b:\n  z = 3\n"},
      {"the last line gets its line end",
       "agent a:\n e given n:\n whole ",
       "agent a:\n  e given n:\n  whole\n"},
      {"trailing spaces and carriage returns go",
       "flow a:   \r\n  x = 1   \r\n",
       "flow a:\n  x = 1\n"},
      // Free text is the program's own words: its spacing is kept, only the indentation and
      // the ends of its line change.
      {"free text keeps its spacing",
       "agent a uses \"m\":\n   rules:\n      never guess pri\"lib.plx\"  -- note\n"
       "      always   be ( polite )\nflow f:\n  x = reason about y:   sum  it(up) \n"
       "  z = imagine:a  ,b\n",
       "agent a uses \"m\":\n  rules:\n    never guess pri\"lib.plx\" -- note\n"
       "    always be ( polite )\n\nflow f:\n  x = reason about y: sum  it(up)\n"
       "  z = imagine: a  ,b\n"},
      {"a string spanning lines is kept byte for byte",
       "flow a:\n  log \"one\n   two  \"\n",
       "flow a:\n  log \"one\n   two  \"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatted(c.source), c.expected) << c.name;
}

TEST(Format, KeepsEveryCommentWhereItBelongs) {
  struct Case {
    std::string_view name;
    std::string_view source;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {"a comment before a declaration stays with it",
       "-- the app\napp \"A\"\n\n   -- about a\nflow a:\n  x = 1\n",
       "-- the app\napp \"A\"\n\n-- about a\nflow a:\n  x = 1\n"},
      {"a comment after code stays on its line",
       "flow a:\n  x = 1     -- one\n  y = [1,2] \u2014\u2014 two\n",
       "flow a:\n  x = 1 -- one\n  y = [1, 2] \u2014\u2014 two\n"},
      {"a comment at the end of a block stays in the block",
       "flow a:\n    x = 1\n    -- still in a\nflow b:\n    y = 2\n-- after b\n",
       "flow a:\n  x = 1\n  -- still in a\n\nflow b:\n  y = 2\n\n-- after b\n"},
      {"a comment opening a block is indented as its body",
       "flow a:\n       -- first\n    x = 1\n",
       "flow a:\n  -- first\n  x = 1\n"},
      {"a comment between nested blocks goes to the level it was written at",
       "flow a:\n  if x:\n    y = 1\n  -- back in a\n  z = 2\n",
       "flow a:\n  if x:\n    y = 1\n  -- back in a\n  z = 2\n"},
      {"other comment openings are kept as written",
       "\u2500\u2500 box\n\u2014 dash\napp \"A\"\n",
       "\u2500\u2500 box\n\u2014 dash\napp \"A\"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatted(c.source), c.expected) << c.name;
}

TEST(Format, RefusesWhatDoesNotParse) {
  EXPECT_EQ(format_source("flow a:\n  x = \"open\n").error().message,
            "line 2, column 7: unterminated string");
  EXPECT_FALSE(format_source("flow a:\n    x = 1\n  y = 2\n"));
}

// Every program the repository holds: the examples, the golden cases' files and the fuzz
// corpus of programs (those that parse).
std::vector<std::filesystem::path> every_program() {
  std::vector<std::filesystem::path> paths;
  for (const char* root : {PELLIX_EXAMPLES_DIR, PELLIX_GOLDEN_DIR, PELLIX_FUZZ_PROGRAMS_DIR}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      const bool is_corpus = entry.path().parent_path() == PELLIX_FUZZ_PROGRAMS_DIR;
      if (is_corpus || entry.path().extension() == ".plx") paths.push_back(entry.path());
    }
  }
  return paths;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::optional<std::string> parse_dump(const std::string& source) {
  auto tokens = Lexer(source).tokenize();
  if (!tokens) return std::nullopt;
  auto program = Parser(*tokens).parse();
  if (!program) return std::nullopt;
  return print_program(*program);
}

TEST(Format, IsIdempotentAndKeepsTheMeaningOfEveryProgramHeld) {
  std::size_t formatted_count = 0;
  for (const auto& path : every_program()) {
    const std::string source = read_file(path);
    const auto dump = parse_dump(source);
    if (!dump) continue;
    auto once = format_source(source);
    ASSERT_TRUE(once) << path << ": " << once.error().message;
    EXPECT_EQ(parse_dump(*once), dump) << path;
    auto twice = format_source(*once);
    ASSERT_TRUE(twice) << path;
    EXPECT_EQ(*twice, *once) << path;
    ++formatted_count;
  }
  EXPECT_GT(formatted_count, 100u);
}

}  // namespace
}  // namespace pellix
