// The router's checks of who is calling, for each way the server can be opened: on the loopback
// alone, at a named host, and at a wildcard address (which no test here can bind, so the
// router is asked directly). Host names come before the token: a request naming a foreign host
// is refused as such, whatever it carries.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/parse_program.h"
#include "web/access.h"
#include "web/db.h"
#include "web/routes.h"

namespace pellix {
namespace {

constexpr std::string_view kProgram = R"(app "Board"

record Item:
  name is text

flow greet:
  return "hi"
)";

constexpr std::string_view kToken = "router-token-0123456789";

// The status line of the answer to `request`, a flow's run to its end.
std::string status_of(Router& router, Request request) {
  Reply reply;
  router.respond(request, reply);
  std::string answer = reply.shared ? *reply.shared : reply.text;
  if (reply.work) {
    const std::atomic<bool> stop{false};
    reply.work(answer, stop);
  }
  return answer.substr(0, answer.find("\r\n"));
}

struct Case {
  std::string_view label;
  std::string_view path;
  std::vector<std::string> hosts;
  std::vector<std::string> origins;
  std::vector<std::string> referers;
  bool has_token;
  std::string_view status;
};

class RouterAccess : public ::testing::Test {
 protected:
  RouterAccess() : program_(testing::parse_program(std::string(kProgram))) {}

  // Answers each case from a router opened at `host` (none: the loopback alone).
  void expect(std::optional<std::string_view> host, const std::vector<Case>& cases) {
    Result<Database> database = Database::open(":memory:");
    ASSERT_TRUE(database);
    for (const Declaration& declaration : program_.declarations) {
      if (const auto* record = std::get_if<RecordDecl>(&declaration.node)) {
        ASSERT_TRUE(database->register_record(*record));
      }
    }
    std::ostringstream out;
    Router router(program_, *database, "<p>page</p>", "", 3000, out);
    if (host) router.open_to(*parse_listen_address(*host), AccessToken(kToken));
    for (const Case& test : cases) {
      Request request;
      request.method = "GET";
      request.path = test.path;
      request.hosts = test.hosts;
      request.origins = test.origins;
      request.referers = test.referers;
      if (test.has_token) request.authorizations = {"Bearer " + std::string(kToken)};
      EXPECT_EQ(status_of(router, request), "HTTP/1.1 " + std::string(test.status)) << test.label;
    }
  }

  Program program_;
};

TEST_F(RouterAccess, OnTheLoopbackAloneNothingChanges) {
  expect(std::nullopt,
         {
             {"loopback", "/api/item", {"localhost:3000"}, {}, {}, false, "200 OK"},
             {"its page",
              "/api/item",
              {"127.0.0.1:3000"},
              {"http://127.0.0.1:3000"},
              {},
              false,
              "200 OK"},
             {"another host", "/api/item", {"board.example:3000"}, {}, {}, true, "403 Forbidden"},
             {"a page at that host",
              "/api/greet",
              {"localhost:3000"},
              {"http://board.example:3000"},
              {},
              true,
              "403 Forbidden"},
         });
}

TEST_F(RouterAccess, AtANamedHostThatHostAndItsPagesAreLetIn) {
  expect(
      "board.example",
      {
          {"no token", "/api/item", {"board.example:3000"}, {}, {}, false, "401 Unauthorized"},
          {"the host", "/api/item", {"board.example:3000"}, {}, {}, true, "200 OK"},
          {"behind a proxy on port 80",
           "/api/item",
           {"Board.Example"},
           {"https://board.example"},
           {},
           true,
           "200 OK"},
          {"the loopback", "/api/item", {"localhost:3000"}, {}, {}, true, "200 OK"},
          {"health, no token", "/api/health", {"board.example"}, {}, {}, false, "200 OK"},
          {"page, no token", "/", {"board.example"}, {}, {}, false, "200 OK"},
          {"another host", "/api/health", {"evil.example"}, {}, {}, true, "403 Forbidden"},
          {"another host, no token", "/api/item", {"evil.example"}, {}, {}, false, "403 Forbidden"},
          {"a page elsewhere",
           "/api/item",
           {"board.example:3000"},
           {"http://evil.example"},
           {},
           true,
           "403 Forbidden"},
          {"a page on another port",
           "/api/item",
           {"board.example:3000"},
           {"http://board.example:8080"},
           {},
           true,
           "403 Forbidden"},
          {"a link on its page",
           "/api/greet",
           {"board.example:3000"},
           {},
           {"http://board.example:3000/"},
           true,
           "200 OK"},
          {"a link elsewhere",
           "/api/greet",
           {"board.example:3000"},
           {},
           {"http://evil.example/"},
           true,
           "403 Forbidden"},
      });
}

// Every address of the machine: clients name it as they know it, and only the page served at
// the name a request gives calls from there.
TEST_F(RouterAccess, AtAWildcardAddressAnyHostWithTheToken) {
  for (const std::string_view wildcard : {"0.0.0.0", "::"}) {
    SCOPED_TRACE(wildcard);
    expect(wildcard,
           {
               {"no token", "/api/item", {"10.1.2.3:3000"}, {}, {}, false, "401 Unauthorized"},
               {"an address", "/api/item", {"10.1.2.3:3000"}, {}, {}, true, "200 OK"},
               {"a name", "/api/item", {"board.lan"}, {"http://board.lan"}, {}, true, "200 OK"},
               {"a page at another name",
                "/api/item",
                {"board.lan"},
                {"http://evil.example"},
                {},
                true,
                "403 Forbidden"},
               {"a link elsewhere",
                "/api/greet",
                {"board.lan"},
                {},
                {"http://evil.example/x"},
                true,
                "403 Forbidden"},
           });
  }
}

}  // namespace
}  // namespace pellix
