// What the tests of programs that call a model share: the provider stand-in's answer files,
// the run report with its times masked, and the JSON lines a run appends (trace, cassette).
// Header-only, since the answer files' folder is named by the test executable's own
// PELLIX_FIXTURES_DIR.
#pragma once

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace pellix::testing {

// The stand-in's answer file `name`, from tests/fixtures/providers.
inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(PELLIX_FIXTURES_DIR) / "providers" / name;
}

// `out` with every "<digits>ms" at a line's end read as "#ms", so that reports of runs that
// took different times compare equal.
inline std::string masked_time(const std::string& out) {
  return std::regex_replace(out, std::regex("[0-9]+(?=ms\n)"), "#");
}

// The lines of the file at `path`, without their line feeds; none when it cannot be read.
inline std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A line's string field, read by its key ("<none>" when it has none); a number, true, false
// or null as written. Enough for lines pellix wrote itself, whose texts hold no quote that
// ends them early.
inline std::string field(const std::string& line, const std::string& name) {
  const std::regex pattern("\"" + name + "\":(\"([^\"]*)\"|[^,}]*)");
  std::smatch match;
  if (!std::regex_search(line, match, pattern)) return "<none>";
  return match[2].matched ? match[2].str() : match[1].str();
}

}  // namespace pellix::testing
