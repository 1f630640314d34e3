// The highlighting grammar of editors/vscode names every keyword of the lexer's table and no
// other word, so a keyword added to the language without highlighting fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "base/unicode.h"
#include "syntax/token.h"

namespace pellix {
namespace {

std::set<std::string> lexer_keywords() {
  std::set<std::string> words;
  for (std::size_t k = 0; k < kTokenKindCount; ++k) {
    const std::string word = to_lower(token_kind_name(static_cast<TokenKind>(k)));
    if (keyword_from_str(word)) words.insert(word);
  }
  return words;
}

// The words of the grammar's keyword alternations, written as \b(word|word|...)\b.
std::set<std::string> grammar_keywords() {
  std::ifstream file(std::string(PELLIX_EDITORS_DIR) + "/vscode/syntaxes/pellix.tmLanguage.json");
  std::ostringstream text;
  text << file.rdbuf();
  const std::string grammar = text.str();
  std::set<std::string> words;
  const std::regex alternation(R"re(\\\\b\(([a-z|]+)\)\\\\b)re");
  for (auto match = std::sregex_iterator(grammar.begin(), grammar.end(), alternation);
       match != std::sregex_iterator(); ++match) {
    std::stringstream list((*match)[1].str());
    for (std::string word; std::getline(list, word, '|');) words.insert(word);
  }
  return words;
}

TEST(HighlightingGrammar, NamesEveryKeywordOfTheLexerAndNoOtherWord) {
  const std::set<std::string> keywords = lexer_keywords();
  ASSERT_EQ(keywords.size(), kKeywordCount);
  EXPECT_EQ(grammar_keywords(), keywords);
}

}  // namespace
}  // namespace pellix
