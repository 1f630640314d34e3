// `pellix serve` as HTTP/1.1 clients use it: kept connections, pipelined requests, HTTP/1.0,
// the close announced, idle connections let go, malformed headers, and real clients (Python's
// http.client, Node's fetch, curl) that reuse their connections.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_client.h"
#include "support/served_program.h"
#include "support/subprocess.h"

namespace pellix::testing {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kNotes = R"(record Note:
  words is text, required

flow echo given word:
  return word

flow tally:
  log "tallied"
  return 3
)";

const std::string kHealth = R"({"ok":true,"version":"0.1.0"})";

std::string get(std::string_view path, std::string_view headers = "",
                std::string_view version = "HTTP/1.1") {
  return "GET " + std::string(path) + " " + std::string(version) + "\r\nHost: localhost\r\n" +
         std::string(headers) + "\r\n";
}

std::string post(std::string_view path, std::string_view body, std::string_view headers = "") {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: localhost\r\n" + std::string(headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

bool says_close(const Answer& answer) {
  return answer.headers.find("Connection: close\r\n") != std::string::npos;
}

TEST(ServerConnections, HttpOneOneConnectionServesRequestAfterRequest) {
  Server server(kNotes);
  Connection connection(server.port());
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    connection.send(get("/api/health"));
    const Answer health = parse_answer(connection.receive_answer(milliseconds(5000)));
    EXPECT_EQ(health.status, "200 OK");
    EXPECT_EQ(health.body, kHealth);
    EXPECT_FALSE(says_close(health));
    connection.send(post("/api/note", R"({"words":"n"})"));
    EXPECT_EQ(parse_answer(connection.receive_answer(milliseconds(5000))).status, "201 Created");
    connection.send(post("/api/echo", R"({"word":"hi"})"));
    EXPECT_EQ(parse_answer(connection.receive_answer(milliseconds(5000))).body,
              R"({"ok":true,"result":"hi","cost":0.0000})");
  }
  EXPECT_FALSE(connection.is_closed_by_server(milliseconds(200)));
}

TEST(ServerConnections, PipelinedRequestsAreAnsweredInOrder) {
  Server server(kNotes);
  Connection connection(server.port());
  // A flow between quick answers: its answer still comes in its place.
  connection.send(get("/api/health") + post("/api/echo", R"({"word":"first"})") +
                  post("/api/note", R"({"words":"a"})") + get("/api/note") +
                  post("/api/echo", R"({"word":"last"})", "Connection: close\r\n"));
  const std::vector<std::string> bodies = {
      kHealth,
      R"({"ok":true,"result":"first","cost":0.0000})",
      R"({"ok":true,"id":1})",
      R"({"ok":true,"data":[{"id": 1, "words": "a"}]})",
      R"({"ok":true,"result":"last","cost":0.0000})",
  };
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const Answer answer = parse_answer(connection.receive_answer(milliseconds(5000)));
    EXPECT_EQ(answer.body, bodies[i]) << i;
    EXPECT_EQ(says_close(answer), i + 1 == bodies.size()) << i;
  }
  EXPECT_TRUE(connection.is_closed_by_server(milliseconds(5000)));
}

TEST(ServerConnections, WhoClosesFollowsTheVersionAndTheConnectionHeader) {
  Server server(kNotes);
  struct Case {
    std::string request;
    bool closes;
  };
  const std::vector<Case> cases = {
      {get("/api/health"), false},
      {get("/api/health", "Connection: close\r\n"), true},
      {get("/api/health", "Connection: Keep-Alive, CLOSE\r\n"), true},
      {get("/api/health", "", "HTTP/1.0"), true},
      {get("/api/health", "Connection: keep-alive\r\n", "HTTP/1.0"), false},
      {get("/api/nowhere", "Connection: close\r\n"), true},
      {get("/api/nowhere"), false},
      {post("/api/tally", ""), false},
      {post("/api/tally", "", "Connection: close\r\n"), true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.request);
    Connection connection(server.port());
    connection.send(test.request);
    const Answer answer = parse_answer(connection.receive_answer(milliseconds(5000)));
    EXPECT_FALSE(answer.status.empty());
    EXPECT_EQ(says_close(answer), test.closes);
    EXPECT_EQ(connection.is_closed_by_server(milliseconds(test.closes ? 5000 : 300)), test.closes);
  }
}

TEST(ServerConnections, IdleKeptConnectionIsClosedAfterAWhile) {
  Server server(kNotes, {"PELLIX_SERVE_IDLE_MS=1000"});
  Connection connection(server.port());
  connection.send(get("/api/health"));
  EXPECT_EQ(parse_answer(connection.receive_answer(milliseconds(5000))).body, kHealth);
  const auto answered = std::chrono::steady_clock::now();
  EXPECT_TRUE(connection.is_closed_by_server(milliseconds(5000)));
  EXPECT_GE(std::chrono::steady_clock::now() - answered, milliseconds(800));
}

TEST(ServerConnections, MalformedHeadersAndLongLinesAreRefusedWithAnAnswer) {
  Server server(kNotes);
  struct Case {
    std::string request;
    std::string status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"GET /api/health HTTP/1.1\r\nHost : evil.example\r\n\r\n", "400 Bad Request",
       R"({"error":"white space between a header name and its colon"})"},
      {"GET /api/health HTTP/1.1\r\nOrigin\t: http://evil.example\r\n\r\n", "400 Bad Request",
       R"({"error":"white space between a header name and its colon"})"},
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", "414 URI Too Long",
       R"({"error":"request line too long"})"},
      {"GET /api/health HTTP/1.1\r\nX: " + std::string(9000, 'h') + "\r\n\r\n",
       "431 Request Header Fields Too Large", R"({"error":"request headers too large"})"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.request.substr(0, 60));
    Connection connection(server.port());
    connection.send(test.request);
    const Answer answer = parse_answer(connection.receive_answer(milliseconds(5000)));
    EXPECT_EQ(answer.status, test.status);
    EXPECT_EQ(answer.body, test.body);
    // What follows in the stream cannot be trusted to be a request.
    EXPECT_TRUE(says_close(answer));
    EXPECT_TRUE(connection.is_closed_by_server(milliseconds(5000)));
  }
  EXPECT_EQ(server.ask("GET", "/api/health").body, kHealth);
}

TEST(ServerConnections, ABadPortIsAnErrorThatNamesIt) {
  TempDir work;
  TempDir home;
  write_file(work.path() / "app.plx", std::string(kNotes));
  ProcessOptions options;
  options.working_directory = work.path();
  options.home = home.path();
  const std::string rule = "\" is not valid: give a whole number from 0 to 65535\n\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--port", "70000"}, "\n  error: --port \"70000" + rule},
      {{"--port", "abc"}, "\n  error: --port \"abc" + rule},
      {{"--port", "-1"}, "\n  error: --port \"-1" + rule},
      {{"--port"}, "\n  error: --port needs a value\n\n"},
      {{"--workers", "0"},
       "\n  error: --workers \"0\" is not valid: give a whole number from 1 to 4096\n\n"},
      {{"--flow-timeout", "soon"},
       "\n  error: --flow-timeout \"soon\" is not valid: give a whole number from 1 to 86400\n\n"},
  };
  for (const Case& test : cases) {
    std::vector<std::string> arguments = {"serve", "app.plx"};
    arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
    const ProcessResult result = run_pellix(arguments, options);
    EXPECT_EQ(result.status, 1) << test.err;
    EXPECT_EQ(result.err, test.err);
    EXPECT_EQ(result.out, "");
  }
}

// Clients as people use them, each reusing one connection for several requests.
TEST(ServerConnections, RealClientsReuseTheirConnections) {
  Server server(kNotes);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  ProcessOptions options;
  options.working_directory = server.folder();
  options.time_limit = std::chrono::seconds(60);

  const std::string python = R"(
import http.client, json, sys
connection = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]))
for i in range(3):
    connection.request("GET", "/api/health")
    answer = connection.getresponse()
    print(answer.status, answer.read().decode())
    connection.request("POST", "/api/note", body=json.dumps({"words": "py %d" % i}),
                       headers={"Content-Type": "application/json"})
    answer = connection.getresponse()
    print(answer.status, answer.read().decode())
    connection.request("POST", "/api/echo", body=json.dumps({"word": "w%d" % i}))
    answer = connection.getresponse()
    print(answer.status, answer.read().decode())
)";
  const ProcessResult from_python =
      run_program({PELLIX_PYTHON3, "-c", python, std::to_string(server.port())}, options);
  EXPECT_EQ(from_python.err, "");
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    expected += "200 " + kHealth + "\n201 {\"ok\":true,\"id\":" + std::to_string(i + 1) +
                "}\n200 {\"ok\":true,\"result\":\"w" + std::to_string(i) +
                "\",\"cost\":0.0000}\n";
  }
  EXPECT_EQ(from_python.out, expected);

  const std::string node = R"(
const base = process.argv[1];
(async () => {
  for (let i = 0; i < 3; i++) {
    const health = await fetch(base + "/api/health");
    console.log(health.status, await health.text());
    const echo = await fetch(base + "/api/echo", {method: "POST", body: JSON.stringify({word: "n" + i})});
    console.log(echo.status, await echo.text());
  }
})().catch((error) => { console.error(error); process.exit(1); });
)";
  const ProcessResult from_node = run_program({PELLIX_NODE, "-e", node, base}, options);
  EXPECT_EQ(from_node.err, "");
  expected.clear();
  for (int i = 0; i < 3; ++i) {
    expected += "200 " + kHealth + "\n200 {\"ok\":true,\"result\":\"n" + std::to_string(i) +
                "\",\"cost\":0.0000}\n";
  }
  EXPECT_EQ(from_node.out, expected);

  // curl says when it sends a request on a connection it kept.
  const ProcessResult from_curl =
      run_program({"/usr/bin/curl", "-sv", base + "/api/health", base + "/api/note"}, options);
  EXPECT_EQ(from_curl.status, 0) << from_curl.err;
  EXPECT_EQ(from_curl.out, kHealth + R"({"ok":true,"data":[{"id": 1, "words": "py 0"}, )" +
                               R"({"id": 2, "words": "py 1"}, {"id": 3, "words": "py 2"}]})");
  EXPECT_NE(from_curl.err.find("Re-using existing connection"), std::string::npos)
      << from_curl.err;
}

}  // namespace
}  // namespace pellix::testing
