// A connection's bytes answered by the API server's routes over a fresh in-memory record store:
// every answer is framed with a length that matches its body, and every JSON answer parses as
// JSON, whatever the request, its body or the records it stored held. A request that posts to
// a path is followed by a read of the same path, so stored rows come back through the writer.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_check.h"
#include "syntax/ast.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"
#include "web/db.h"
#include "web/html.h"
#include "web/http.h"
#include "web/loop.h"
#include "web/routes.h"

namespace pellix::fuzz {
namespace {

// Records of every column kind, and flows that hand back what they are given in each shape.
constexpr std::string_view kProgram = R"(app "Fuzz"

record Item:
  name is text, required
  done is yes or no
  count is number, default 1
  when is date

record Note:
  body is long text

flow echo given a, b:
  return [a, b]

flow shape given x:
  return {value: x, size: 2, nested: [x, nothing, true, 1.5]}

flow greet:
  return "hi"
)";

constexpr std::uint16_t kPort = 3000;

const Program& program() {
  static const Program parsed = [] {
    auto tokens = Lexer(std::string(kProgram)).tokenize();
    if (!tokens) broken("the fixed program lexes");
    auto result = Parser(*tokens).parse();
    if (!result) broken("the fixed program parses: " + result.error().text());
    return std::move(*result);
  }();
  return parsed;
}

const HtmlGenerator& generator() {
  static const HtmlGenerator made(program(), "http://localhost:3000");
  return made;
}

const std::string& web_page() {
  static const std::string shell = generator().generate_shell(program());
  return shell;
}

const std::string& page_policy() {
  static const std::string policy = generator().content_security_policy();
  return policy;
}

void check_answer(std::string_view answer) {
  const std::size_t head_end = answer.find("\r\n\r\n");
  require(answer.starts_with("HTTP/1.1 ") && head_end != std::string_view::npos,
          "an answer has a status line and headers");
  const std::string_view head = answer.substr(0, head_end);
  const std::string_view body = answer.substr(head_end + 4);
  const std::string_view length_name = "Content-Length: ";
  const std::size_t length_at = head.find(length_name);
  require(length_at != std::string_view::npos, "an answer gives its length");
  const std::string length(
      head.substr(length_at + length_name.size(),
                  head.find("\r\n", length_at) - length_at - length_name.size()));
  require(length == std::to_string(body.size()), "the length is the body's");
  require_utf8(body, "an answer's body");
  if (head.find("application/json") == std::string_view::npos) return;
  const auto read = nlohmann::json::parse(body, nullptr, false);
  require(!read.is_discarded() && read.is_object(), "a JSON answer is a JSON object");
}

// The router's answer, a flow's work run here rather than on a worker thread.
std::string answer_of(Router& router, Request& request) {
  Reply reply;
  router.respond(request, reply);
  if (reply.work) {
    const std::atomic<bool> stop = false;
    reply.work(reply.text, stop);
  }
  return reply.shared ? *reply.shared : reply.text;
}

}  // namespace
}  // namespace pellix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellix;
  using namespace pellix::fuzz;
  RequestReader reader;
  if (reader.take(as_text(data, size)) == RequestReader::State::Reading) reader.finish();
  if (reader.state() != RequestReader::State::Complete) return 0;

  auto database = Database::open(":memory:");
  require(database.has_value(), "an in-memory store opens");
  for (const Declaration& declaration : program().declarations) {
    if (const auto* record = std::get_if<RecordDecl>(&declaration.node)) {
      require(database->register_record(*record).has_value(), "the tables are made");
    }
  }
  std::ostringstream out;
  Router router(program(), *database, web_page(), page_policy(), kPort, out);
  Request& request = reader.request();
  check_answer(answer_of(router, request));
  if (request.method == "POST") {
    request.method = "GET";
    request.body.clear();
    check_answer(answer_of(router, request));
  }
  return 0;
}
