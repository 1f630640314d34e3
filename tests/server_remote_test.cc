// `pellix serve --host`: a server that other machines may reach asks every API call for its
// token (PELLIX_SERVE_TOKEN), through raw requests and real clients (curl, Python's
// http.client); it does not start without one, its Host and Origin checks take the host it
// was given, and the token shows nowhere it writes. The servers listen on loopback addresses
// given through --host, which take the same road as any other address.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_client.h"
#include "support/served_program.h"
#include "support/subprocess.h"

namespace pellix::testing {
namespace {

constexpr std::string_view kNotes = R"(app "Notes"

record Note:
  words is text

flow echo given word:
  return word

flow strict given word:
  need false otherwise "refused"
  return 1

page "Home":
  title is "Notes"
  show notes
)";

constexpr std::string_view kToken = "tok-4f1c9a77e2b04d3f9e1a";
const std::string kTokenVariable = "PELLIX_SERVE_TOKEN=" + std::string(kToken);
// The body sent when no Bearer credentials arrive, whether the header is absent or uses another
// scheme such as Basic. The two raw literals join into one string, and the backslashed quotes are
// JSON escapes inside the body.
constexpr std::string_view kMissingBody =
    R"({"error":"missing token: send the header \"Authorization: Bearer <token>\" with the )"
    R"(server's PELLIX_SERVE_TOKEN"})";
// The body sent when a Bearer header arrives but fails: a near miss, a far shorter value, or the
// header sent twice.
constexpr std::string_view kWrongBody =
    R"({"error":"wrong token: send the header \"Authorization: Bearer <token>\" with the )"
    R"(server's PELLIX_SERVE_TOKEN"})";

std::string bearer(std::string_view token) {
  return "Authorization: Bearer " + std::string(token) + "\r\n";
}

// The whole answer that refuses a call, framed byte for byte.
std::string refusal(std::string_view challenge, std::string_view body) {
  // The header order and every byte are fixed, so comparing it with the raw answer checks the
  // framing as well as the status. Content-Length counts the body's bytes, so a 10-byte body gives
  // "Content-Length: 10".
  return "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + std::string(challenge) +
         "\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// A request to `address` naming `host` in its Host header.
std::string request_to(std::string_view host, std::string_view method, std::string_view path,
                       std::string_view headers = "", std::string_view body = "") {
  // For example, request_to("h", "GET", "/") yields "GET / HTTP/1.1\r\nHost: h\r\nConnection:
  // close\r\n\r\n". Extra headers must each end in CRLF, because the blank line follows them
  // directly.
  std::string bytes(method);
  bytes.append(" ").append(path).append(" HTTP/1.1\r\nHost: ").append(host);
  // Connection: close makes the server end the connection after one answer, so reading the whole
  // answer stops there.
  bytes.append("\r\nConnection: close\r\n").append(headers);
  // Content-Length is added only when there is a body, so a bodiless GET carries none.
  if (!body.empty()) bytes.append("Content-Length: " + std::to_string(body.size()) + "\r\n");
  return bytes.append("\r\n").append(body);
}

std::vector<std::string> host_arguments(std::string_view host) {
  return {"--host", std::string(host)};
}

// Each case runs the binary directly rather than through Server, because the process must exit
// with status 1 before it serves anything.
TEST(ServeHost, DoesNotStartBeyondTheLoopbackWithoutAToken) {
  TempDir work;
  TempDir home;
  write_file(work.path() / "app.plx", std::string(kNotes));
  ProcessOptions options;
  options.working_directory = work.path();
  options.home = home.path();
  struct Case {
    std::vector<std::string> arguments;
    // When set, this holds the whole NAME=value entry, not just the value.
    std::string token;  // "" leaves the variable unset
    std::string err;
  };
  const std::string needs =
      " reaches beyond this machine, so it needs a token: set "
      "PELLIX_SERVE_TOKEN to 16 characters or more\n\n";
  // A variable set to the empty string gets the same answer as no variable at all. The last two
  // cases carry a valid token, so only the --host value is refused: a flag with no value, and an
  // address with a port attached.
  const std::vector<Case> cases = {
      {{"--host", "0.0.0.0"}, "", "\n  error: --host 0.0.0.0" + needs},
      {{"--host", "::"}, "", "\n  error: --host ::" + needs},
      {{"--host", "build.example", "--port", "0"}, "", "\n  error: --host build.example" + needs},
      {{"--host", "0.0.0.0"}, "PELLIX_SERVE_TOKEN=", "\n  error: --host 0.0.0.0" + needs},
      {{"--host", "0.0.0.0"},
       "PELLIX_SERVE_TOKEN=abc",
       "\n  error: PELLIX_SERVE_TOKEN is too short to guard a server: give it 16 characters or "
       "more (openssl rand -hex 32 makes one)\n\n"},
      {{"--host"},
       kTokenVariable,
       "\n  error: --host needs a value: an IPv4 or IPv6 address, or a host name\n\n"},
      {{"--host", "10.0.0.1:80"},
       kTokenVariable,
       "\n  error: --host \"10.0.0.1:80\" is not valid: give an IPv4 or IPv6 address, or a host "
       "name\n\n"},
  };
  for (const Case& test : cases) {
    std::vector<std::string> arguments = {"serve", "app.plx"};
    arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
    // The options are reused across cases, so clearing them keeps one case's token from leaking
    // into the next.
    options.environment.clear();
    if (!test.token.empty()) options.environment.push_back(test.token);
    const ProcessResult result = run_pellix(arguments, options);
    EXPECT_EQ(result.status, 1) << test.err;
    EXPECT_EQ(result.err, test.err);
    // Nothing reaches standard output, so no banner is printed before the refusal.
    EXPECT_EQ(result.out, "");
  }
}

TEST(ServeHost, BannerGivesTheAddressAndTheHeaderToSend) {
  Server server(kNotes, {kTokenVariable}, {}, host_arguments("127.0.0.1"));
  // The banner arrives piece by piece, and "(frontend)\n" ends it. Comparing any earlier could see
  // only part of the banner.
  server.process().wait_until([&] { return server.process().out().ends_with("(frontend)\n"); },
                              std::chrono::seconds(10));
  // With --host, the banner adds the header to send. It also lists the two flows, the Note
  // collection routes, the health check and the page route.
  EXPECT_EQ(server.process().out(),
            "\n  Pellix server running at http://127.0.0.1:" + std::to_string(server.port()) +
                "\n  API calls need the header: Authorization: Bearer $PELLIX_SERVE_TOKEN\n"
                "\n  API endpoints:\n"
                "    POST /api/echo\n    POST /api/strict\n"
                "    GET  /api/note\n    POST /api/note\n"
                "    GET  /api/health\n\n  Press Ctrl+C to stop.\n\n"
                "    GET  /                (frontend)\n");
  EXPECT_EQ(server.process().err(), "");
}

// Every path but the page's and the health check's asks, those that name nothing included,
// so that no spelling of a path slips past; with the token each answers as it always has.
TEST(ServeHost, EveryApiRouteAsksForTheToken) {
  // The Host header names the address and port the server was given, so only the token decides
  // each answer.
  Server server(kNotes, {kTokenVariable}, {}, host_arguments("127.0.0.1"));
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  // This creates note 1 for the item routes below. ASSERT stops the test, since those cases would
  // fail for the wrong reason without it.
  ASSERT_EQ(parse_answer(round_trip(server.port(), request_to(host, "POST", "/api/note",
                                                              bearer(kToken), R"({"words":"a"})")))
                .status,
            "201 Created");
  struct Case {
    std::string_view method;
    std::string_view path;
    std::string_view body;
    // The status expected once the right token is sent. Without it, every case gets the same 401.
    std::string_view status;  // with the token
  };
  // The list covers a query string, item ids, an unknown API route, a percent-encoded spelling of
  // /api, and a path outside /api. The POST case creates note 2, which the DELETE at the end
  // removes.
  const std::vector<Case> cases = {
      {"GET", "/api/note", "", "200 OK"},
      {"POST", "/api/note", R"({"words":"b"})", "201 Created"},
      {"GET", "/api/note?limit=1", "", "200 OK"},
      {"GET", "/api/note/1", "", "200 OK"},
      {"PATCH", "/api/note/1", R"({"words":"c"})", "200 OK"},
      {"POST", "/api/echo", R"({"word":"hi"})", "200 OK"},
      {"GET", "/api/openapi.json", "", "200 OK"},
      {"GET", "/api/nothing", "", "404 Not Found"},
      {"GET", "/%61pi/note", "", "404 Not Found"},
      {"GET", "/elsewhere", "", "404 Not Found"},
      {"DELETE", "/api/note/2", "", "200 OK"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.method) + " " + std::string(test.path));
    const auto ask = [&](std::string_view headers) {
      return round_trip(server.port(),
                        request_to(host, test.method, test.path, headers, test.body));
    };
    // Five refusals per case: no header, and a Basic header, both count as missing. A near miss, a
    // one-character value and a duplicated header count as wrong and get the invalid_token
    // challenge.
    EXPECT_EQ(ask(""), refusal("Bearer", kMissingBody));
    EXPECT_EQ(ask("Authorization: Basic dXNlcjpwYXNz\r\n"), refusal("Bearer", kMissingBody));
    EXPECT_EQ(ask(bearer("tok-4f1c9a77e2b04d3f9e1b")),
              refusal(R"(Bearer error="invalid_token")", kWrongBody));
    EXPECT_EQ(ask(bearer("x")), refusal(R"(Bearer error="invalid_token")", kWrongBody));
    EXPECT_EQ(ask(bearer(kToken) + bearer(kToken)),
              refusal(R"(Bearer error="invalid_token")", kWrongBody));
    // Only a single, exact Bearer header gets the route's normal answer.
    EXPECT_EQ(parse_answer(ask(bearer(kToken))).status, test.status);
  }
  // The page, its index file and the health check answer with no token at all.
  for (const std::string_view path : {"/", "/index.html", "/api/health"}) {
    EXPECT_EQ(parse_answer(round_trip(server.port(), request_to(host, "GET", path))).status,
              "200 OK")
        << path;
  }
}

// Host names a request may give: the loopback names as always, and the host the server was
// given, which 127.0.0.2 shows as it is none of the loopback's usual names.
TEST(ServeHost, HostAndOriginChecksTakeTheHostGiven) {
  Server server(kNotes, {kTokenVariable}, {}, host_arguments("127.0.0.2"));
  const std::string port = std::to_string(server.port());
  const std::string own = "127.0.0.2:" + port;
  struct Case {
    std::string_view label;
    std::string host;
    std::string headers;
    std::string_view status;
  };
  // Host may name the given host with or without its port, or a loopback name. The Origin and
  // Referer checks accept the given host:port over http or https, and refuse another port or
  // another site.
  const std::vector<Case> cases = {
      {"the host given", own, "", "200 OK"},
      {"the host given, no port", "127.0.0.2", "", "200 OK"},
      {"a loopback name", "localhost:" + port, "", "200 OK"},
      {"another host", "evil.example", "", "403 Forbidden"},
      {"another address", "127.0.0.3:" + port, "", "403 Forbidden"},
      {"its own page", own, "Origin: http://" + own + "\r\n", "200 OK"},
      {"its own page behind TLS", own, "Origin: https://" + own + "\r\n", "200 OK"},
      {"a page on another port", own, "Origin: http://127.0.0.2:1\r\n", "403 Forbidden"},
      {"a page elsewhere", own, "Origin: http://evil.example\r\n", "403 Forbidden"},
      {"a link on its own page", own, "Referer: http://" + own + "/\r\n", "200 OK"},
      {"a link elsewhere", own, "Referer: http://evil.example/\r\n", "403 Forbidden"},
  };
  for (const Case& test : cases) {
    const std::string answer =
        round_trip(server.port(),
                   request_to(test.host, "POST", "/api/echo", test.headers + bearer(kToken),
                              R"({"word":"hi"})"),
                   std::chrono::seconds(10), "127.0.0.2");
    // On a mismatch, the raw answer is printed beside the case's label.
    EXPECT_EQ(parse_answer(answer).status, test.status) << test.label << "\n" << answer;
  }
}

// Without --host the token changes nothing: the server is on the loopback alone and asks for
// nothing, as it always has.
TEST(ServeHost, TokenAloneChangesNothing) {
  // Without --host, the token in the environment changes nothing. The banner does not mention
  // Authorization, and even a wrong Bearer header gets 200.
  Server server(kNotes, {kTokenVariable});
  EXPECT_EQ(server.process().out().find("Authorization"), std::string::npos);
  EXPECT_EQ(server.ask("GET", "/api/note").status, "200 OK");
  EXPECT_EQ(server.ask("GET", "/api/note", "", bearer("wrong")).status, "200 OK");
}

// Real clients as a script or a person would use them: with the header, without it, with a
// wrong token and with one of another length.
TEST(ServeHost, CurlAndPythonSendTheToken) {
  Server server(kNotes, {kTokenVariable}, {}, host_arguments("127.0.0.1"));
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  ProcessOptions options;
  options.working_directory = server.folder();
  options.time_limit = std::chrono::seconds(60);

  // The script sends five requests over one connection: none, the token, the token with its last
  // character changed (same length), the token plus "x" (one longer), and the token again. Only
  // the two accepted calls create notes, so ids 1 and 2 appear.
  const std::string python = R"(
import http.client, json, sys
connection = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]))
for token in [None, sys.argv[2], sys.argv[2][:-1] + "x", sys.argv[2] + "x", sys.argv[2]]:
    headers = {"Content-Type": "application/json"}
    if token is not None:
        headers["Authorization"] = "Bearer " + token
    connection.request("POST", "/api/note", body=json.dumps({"words": "py"}), headers=headers)
    answer = connection.getresponse()
    body = json.loads(answer.read())
    print(answer.status, answer.getheader("WWW-Authenticate"), body.get("id", body.get("error")))
)";
  // sys.argv[1] is the server's port and sys.argv[2] the token.
  const ProcessResult from_python = run_program(
      {PELLIX_PYTHON3, "-c", python, std::to_string(server.port()), std::string(kToken)}, options);
  EXPECT_EQ(from_python.err, "");
  EXPECT_EQ(from_python.out,
            "401 Bearer missing token: send the header \"Authorization: Bearer <token>\" with "
            "the server's PELLIX_SERVE_TOKEN\n"
            "201 None 1\n"
            "401 Bearer error=\"invalid_token\" wrong token: send the header \"Authorization: "
            "Bearer <token>\" with the server's PELLIX_SERVE_TOKEN\n"
            "401 Bearer error=\"invalid_token\" wrong token: send the header \"Authorization: "
            "Bearer <token>\" with the server's PELLIX_SERVE_TOKEN\n"
            "201 None 2\n");

  struct Case {
    std::vector<std::string> headers;
    std::string out;
  };
  // The curl cases send no header, the token, the token less its first character, and the token
  // through --oauth2-bearer. The two accepted GETs list the notes the Python script made.
  const std::vector<Case> cases = {
      {{}, "401 " + std::string(kMissingBody)},
      {{"-H", "Authorization: Bearer " + std::string(kToken)},
       R"(200 {"ok":true,"data":[{"id": 1, "words": "py"}, {"id": 2, "words": "py"}]})"},
      {{"-H", "Authorization: Bearer " + std::string(kToken.substr(1))},
       "401 " + std::string(kWrongBody)},
      {{"--oauth2-bearer", std::string(kToken)},
       R"(200 {"ok":true,"data":[{"id": 1, "words": "py"}, {"id": 2, "words": "py"}]})"},
  };
  for (const Case& test : cases) {
    // -s drops curl's progress output, and -w appends the status code and a space after the body.
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-w", "%{http_code} "};
    argv.insert(argv.end(), test.headers.begin(), test.headers.end());
    argv.push_back(base + "/api/note");
    const ProcessResult from_curl = run_program(argv, options);
    EXPECT_EQ(from_curl.status, 0) << from_curl.err;
    // -w writes the status after the body; put it first for reading.
    const std::size_t split = from_curl.out.rfind('}') + 1;
    EXPECT_EQ(from_curl.out.substr(split) + from_curl.out.substr(0, split), test.out);
  }
}

// Neither the banner, the errors, nor the trace of the flows run holds the token, whether a
// call brought it or a wrong one.
TEST(ServeHost, TheTokenShowsNowhere) {
  // --trace makes the server write a record of the flows it ran to trace.jsonl in its folder.
  Server server(kNotes, {kTokenVariable}, {}, {"--host", "127.0.0.1", "--trace", "trace.jsonl"});
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  // The token also travels in the flow's input, so any place that records inputs would hold it.
  const std::string word = R"({"word":")" + std::string(kToken) + R"("})";
  EXPECT_EQ(parse_answer(round_trip(server.port(),
                                    request_to(host, "POST", "/api/strict", bearer(kToken), word)))
                .status,
            "500 Internal Server Error");
  // This call is refused with a wrong token; the next one is accepted and runs echo with the token
  // as its word.
  round_trip(server.port(), request_to(host, "POST", "/api/echo", bearer("wrong"), word));
  round_trip(server.port(), request_to(host, "POST", "/api/echo", bearer(kToken), word));
  std::ifstream trace(server.folder() / "trace.jsonl");
  std::stringstream traced;
  traced << trace.rdbuf();
  EXPECT_NE(traced.str().find(R"("error":"refused")"), std::string::npos) << traced.str();
  // The token must be absent from the trace, standard output and standard error alike.
  for (const std::string& written :
       {traced.str(), server.process().out(), server.process().err()}) {
    EXPECT_EQ(written.find(kToken), std::string::npos) << written;
  }
}

}  // namespace
}  // namespace pellix::testing
