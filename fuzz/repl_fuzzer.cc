// Lines of arbitrary bytes typed into one interactive session in pretend mode, within a step
// budget: every line ends, errors are reported in the session's output, nothing calls a model,
// and everything shown is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "pretend_runtime.h"
#include "tools/repl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellix;
  using namespace pellix::fuzz;
  std::ostringstream out;
  ReplSession session(out);
  confine(session.runtime());
  std::string_view input = as_text(data, size);
  while (!input.empty()) {
    const std::size_t line_feed = input.find('\n');
    const std::string_view line = input.substr(0, line_feed);
    if (session.enter(line) == Turn::Leave) break;
    if (line_feed == std::string_view::npos) break;
    input.remove_prefix(line_feed + 1);
  }
  session.finish();
  require_utf8(out.str(), "the session's output");
  return 0;
}
