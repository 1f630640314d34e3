// The language server on random sequences of edits and requests: the input's bytes choose what
// happens next (an edit at some place with some text, a request of some kind at some position,
// or a raw message), and the server must answer every request with a result or an error in
// well-formed JSON, and never fail.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "tools/lsp_server.h"

namespace pellix::fuzz {
namespace {

using Json = nlohmann::json;

constexpr const char* kUri = "file:///fuzz.plx";
constexpr const char* kRequests[] = {
    "textDocument/hover",         "textDocument/definition",       "textDocument/references",
    "textDocument/completion",    "textDocument/documentSymbol",   "textDocument/formatting",
    "textDocument/rename",        "textDocument/semanticTokens/full",
    "textDocument/foldingRange",  "workspace/symbol",
};

// Reads the input a byte or a run of bytes at a time.
class Choices {
 public:
  explicit Choices(std::string_view data) : data_(data) {}
  bool empty() const { return position_ >= data_.size(); }
  std::uint8_t byte() { return empty() ? 0 : static_cast<std::uint8_t>(data_[position_++]); }
  std::string text() {
    const std::size_t length = byte() % 24;
    std::string out(data_.substr(position_, length));
    position_ = std::min(data_.size(), position_ + length);
    return out;
  }

 private:
  std::string_view data_;
  std::size_t position_ = 0;
};

Json position(Choices& choices) {
  return {{"line", choices.byte() % 40}, {"character", choices.byte() % 40}};
}

void send(lsp::Server& server, const Json& message, bool expects_answer) {
  const auto answers = server.handle(message.dump(-1, ' ', false, Json::error_handler_t::replace));
  for (const std::string& answer : answers) {
    const Json parsed = Json::parse(answer, nullptr, false);
    require(!parsed.is_discarded(), "every answer is JSON");
    if (parsed.contains("id")) {
      require(parsed.contains("result") != parsed.contains("error"),
              "an answer holds a result or an error");
    }
  }
  if (expects_answer) require(!answers.empty(), "every request is answered");
}

}  // namespace
}  // namespace pellix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellix::fuzz;
  Choices choices(as_text(data, size));
  pellix::lsp::Server server;
  send(server, {{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"}, {"params", Json::object()}},
       true);
  send(server, {{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
                {"params", {{"textDocument", {{"uri", kUri}, {"version", 1}, {"text", choices.text()}}}}}},
       false);
  for (int id = 1; !choices.empty() && id < 64; ++id) {
    const std::uint8_t action = choices.byte();
    if (action % 3 == 0) {
      const Json change = {{"range", {{"start", position(choices)}, {"end", position(choices)}}},
                           {"text", choices.text()}};
      send(server, {{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
                    {"params", {{"textDocument", {{"uri", kUri}, {"version", id}}},
                                {"contentChanges", {change}}}}},
           false);
    } else if (action % 3 == 1) {
      const char* method = kRequests[choices.byte() % std::size(kRequests)];
      Json params = {{"textDocument", {{"uri", kUri}}}, {"position", position(choices)},
                     {"newName", choices.text()}, {"query", choices.text()},
                     {"context", {{"includeDeclaration", true}}}};
      send(server, {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}, true);
    } else {
      const auto answers = server.handle(choices.text());
      for (const std::string& answer : answers) {
        require(!Json::parse(answer, nullptr, false).is_discarded(), "every answer is JSON");
      }
    }
  }
  return 0;
}
