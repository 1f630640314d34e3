// The REST routes of `pellix serve` beside the collection routes: one row read, changed and
// deleted by its id, lists chosen by a query string, and the checks of every change against
// the record's declaration.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_client.h"
#include "support/served_program.h"
#include "support/subprocess.h"

namespace pellix::testing {
namespace {

// Card tracks changes, so its rows gain server-set _created_at and _updated_at fields. Each of its
// fields has a different kind to check: required text, a choice from Stage, a number, and yes or
// no.
constexpr std::string_view kBoard = R"(choices Stage is "new", "doing", "done"

record Card:
  track changes
  title is text, required
  stage is Stage
  points is number
  flagged is yes or no
)";

// An empty answer skips the body comparison in check(); the status is always compared.
struct Case {
  std::string method;
  std::string path;
  std::string body;
  std::string status;
  std::string answer;
};

// Asks each case in turn; an empty `answer` is not compared (rows carry timestamps).
void check(const Server& server, const std::vector<Case>& cases) {
  for (const Case& test : cases) {
    SCOPED_TRACE(test.method + " " + test.path + " " + test.body);
    const Answer answer = server.ask(test.method, test.path, test.body);
    EXPECT_EQ(answer.status, test.status);
    if (!test.answer.empty()) {
      EXPECT_EQ(answer.body, test.answer);
    }
    // Every answer, error or success, must be valid JSON.
    EXPECT_TRUE(nlohmann::json::accept(answer.body)) << answer.body;
  }
}

// Throws if the body is not JSON.
nlohmann::json data_of(const Answer& answer) { return nlohmann::json::parse(answer.body)["data"]; }

// The titles of the rows of a list answer, in order.
std::string titles(const Answer& answer) {
  // For example, rows titled a and b give "a b ", and an empty list gives "".
  std::string out;
  for (const auto& row : data_of(answer)) out += row["title"].get<std::string>() + " ";
  return out;
}

TEST(ServerRest, RowsAreReadChangedAndDeletedById) {
  Server server(kBoard);
  // points arrives as the string "2" and reads back as the number 2.
  ASSERT_EQ(server.ask("POST", "/api/card", R"({"title":"a","stage":"new","points":"2"})").status,
            "201 Created");
  const auto row = data_of(server.ask("GET", "/api/card/1"));
  EXPECT_EQ(row["title"], "a");
  EXPECT_EQ(row["points"], 2);
  EXPECT_FALSE(row["_updated_at"].is_null());
  // A list kept from before must not hide the change.
  EXPECT_EQ(titles(server.ask("GET", "/api/card")), "a ");

  // PATCH changes only the fields sent. flagged sent as true reads back as 1.
  const Answer changed = server.ask("PATCH", "/api/card/1", R"({"stage":"doing","flagged":true})");
  ASSERT_EQ(changed.status, "200 OK") << changed.body;
  EXPECT_EQ(data_of(changed)["stage"], "doing");
  EXPECT_EQ(data_of(changed)["flagged"], 1);
  EXPECT_EQ(data_of(changed)["title"], "a");  // untouched
  EXPECT_EQ(data_of(server.ask("GET", "/api/card"))[0]["stage"], "doing");
  // PUT with points set to null clears that field.
  const Answer put = server.ask("PUT", "/api/card/1", R"({"points":null})");
  EXPECT_TRUE(data_of(put)["points"].is_null()) << put.body;

  // The cases below run in order. Both DELETE cases hit id 1, so the second finds nothing and
  // answers 404, and the final list is empty. The POST to the collection shows that creation goes
  // through the same field checks.
  check(server, {
      {"PATCH", "/api/card/1", R"({"stage":"bogus-stage"})", "400 Bad Request",
       R"({"error":"field \"stage\" must be one of: new, doing, done","field":"stage"})"},
      {"PATCH", "/api/card/1", R"({"points":"not a number"})", "400 Bad Request",
       R"({"error":"field \"points\" must be a number","field":"points"})"},
      {"PATCH", "/api/card/1", R"({"flagged":"perhaps"})", "400 Bad Request",
       R"({"error":"field \"flagged\" must be true or false","field":"flagged"})"},
      {"PATCH", "/api/card/1", R"({"title":null})", "400 Bad Request",
       R"({"error":"field \"title\" is required","field":"title"})"},
      {"PATCH", "/api/card/1", R"({"id":5})", "400 Bad Request",
       R"({"error":"field \"id\" is set by the server","field":"id"})"},
      {"PATCH", "/api/card/1", R"({"_updated_at":"x"})", "400 Bad Request",
       R"({"error":"field \"_updated_at\" is set by the server","field":"_updated_at"})"},
      {"PATCH", "/api/card/1", "", "400 Bad Request", R"({"error":"empty or invalid JSON body"})"},
      {"PATCH", "/api/card/9", R"({"stage":"new"})", "404 Not Found", R"({"error":"not found"})"},
      {"GET", "/api/card/9", "", "404 Not Found", R"({"error":"not found"})"},
      {"GET", "/api/card/x", "", "404 Not Found", R"({"error":"not found"})"},
      {"GET", "/api/nothing/1", "", "404 Not Found", R"({"error":"not found"})"},
      {"POST", "/api/card/1", "{}", "405 Method Not Allowed", R"({"error":"method not allowed"})"},
      {"POST", "/api/card", R"({"title":"b","stage":"bogus-stage"})", "400 Bad Request",
       R"({"error":"field \"stage\" must be one of: new, doing, done","field":"stage"})"},
      {"DELETE", "/api/card/1", "", "200 OK", R"({"ok":true,"id":1})"},
      {"DELETE", "/api/card/1", "", "404 Not Found", R"({"error":"not found"})"},
      {"GET", "/api/card", "", "200 OK", R"({"ok":true,"data":[]})"},
  });
}

TEST(ServerRest, ListsFollowTheirQueryString) {
  Server server(kBoard);
  const std::vector<std::string> cards = {"apple pie", "banana", "cherry pie", "date", "elder"};
  for (std::size_t i = 0; i < cards.size(); ++i) {
    // points is 10 - i % 3, giving 10, 9, 8, 10, 9. Even indexes (apple pie, cherry pie, elder)
    // are "new" and odd ones "done".
    const std::string body = R"({"title":")" + cards[i] + R"(","points":)" +
                             std::to_string(10 - i % 3) + R"(,"stage":")" +
                             (i % 2 == 0 ? "new" : "done") + "\"}";
    ASSERT_EQ(server.ask("POST", "/api/card", body).status, "201 Created");
  }
  struct Query {
    std::string path;
    std::string titles;
    int total;
  };
  // By default, limit takes rows from the newest end but lists them oldest first: limit=2 picks
  // elder and date and shows "date elder ", while offset=1 skips elder. sort=points gives 8, 9, 9,
  // 10, 10, and ties stay in id order. total counts all matching rows before limit, and %25
  // matches nothing.
  const std::vector<Query> queries = {
      {"/api/card?limit=2", "date elder ", 5},
      {"/api/card?limit=2&order=oldest", "apple pie banana ", 5},
      {"/api/card?limit=2&offset=1&order=oldest", "banana cherry pie ", 5},
      {"/api/card?limit=2&offset=1", "cherry pie date ", 5},
      {"/api/card?sort=points", "cherry pie banana elder apple pie date ", 5},
      {"/api/card?sort=title&desc=1&limit=3", "elder date cherry pie ", 5},
      {"/api/card?stage=done", "banana date ", 2},
      {"/api/card?points=10&stage=new", "apple pie ", 1},
      {"/api/card?q=pie", "apple pie cherry pie ", 2},
      {"/api/card?q=%25", "", 0},
      {"/api/card?q=cherry+pie", "cherry pie ", 1},
      {"/api/card?", "apple pie banana cherry pie date elder ", 5},
  };
  for (const Query& query : queries) {
    const Answer answer = server.ask("GET", query.path);
    ASSERT_EQ(answer.status, "200 OK") << query.path << answer.body;
    EXPECT_EQ(titles(answer), query.titles) << query.path;
    EXPECT_EQ(nlohmann::json::parse(answer.body)["total"], query.total) << query.path;
  }
  // limit may run from 0 to 1000. Both sort and filter parameters must name a field of Card. A
  // query string does not make POST allowed on the collection.
  check(server, {
      {"GET", "/api/card?limit=1001", "", "400 Bad Request",
       R"({"error":"limit must be a whole number from 0 to 1000","field":"limit"})"},
      {"GET", "/api/card?offset=-1", "", "400 Bad Request",
       R"({"error":"offset must be a whole number, 0 or more","field":"offset"})"},
      {"GET", "/api/card?order=random", "", "400 Bad Request",
       R"({"error":"order must be newest or oldest","field":"order"})"},
      {"GET", "/api/card?sort=secret", "", "400 Bad Request",
       R"({"error":"record \"Card\" has no field \"secret\"","field":"secret"})"},
      {"GET", "/api/card?color=red", "", "400 Bad Request",
       R"({"error":"record \"Card\" has no field \"color\"","field":"color"})"},
      {"POST", "/api/card?limit=1", "{}", "405 Method Not Allowed",
       R"({"error":"method not allowed"})"},
  });
}

// keep_note creates a Note and returns how many exist. drop_note deletes the matching notes and
// returns how many others remain.
constexpr std::string_view kNotes = R"(record Note:
  words is text

flow keep_note given word:
  create Note:
    words is word
  return (find Note).count

flow drop_note given word:
  delete Note where words is word
  return (find Note where words is not word).count
)";

// What a flow creates, finds and deletes is the served table: the routes see the flow's rows
// and the flow sees theirs.
TEST(ServerRest, FlowsWriteAndReadTheServedTables) {
  Server server(kNotes);
  const auto remember = [&server](const std::string& word) {
    return server.ask("POST", "/api/keep_note", R"({"word":")" + word + "\"}").body;
  };
  EXPECT_EQ(remember("a"), R"({"ok":true,"result":1,"cost":0.0000})");
  EXPECT_EQ(server.ask("POST", "/api/note", R"({"words":"b"})").status, "201 Created");
  // The count is 3, not 2, because the flow also counts note b, which the route created.
  EXPECT_EQ(remember("c"), R"({"ok":true,"result":3,"cost":0.0000})");
  EXPECT_EQ(server.ask("GET", "/api/note").body,
            R"({"ok":true,"data":[{"id": 1, "words": "a"}, {"id": 2, "words": "b"}, )"
            R"({"id": 3, "words": "c"}]})");
  // Deleting "a" leaves b and c, so the flow returns 2.
  EXPECT_EQ(server.ask("POST", "/api/drop_note", R"({"word":"a"})").body,
            R"({"ok":true,"result":2,"cost":0.0000})");
  EXPECT_EQ(server.ask("GET", "/api/note").body,
            R"({"ok":true,"data":[{"id": 2, "words": "b"}, {"id": 3, "words": "c"}]})");
}

// Records that track changes carry when each row was made and last changed, as UTC text to the
// second; a change moves only the second.
TEST(ServerRest, TrackedRowsCarryTheirTimestamps) {
  Server server(kBoard);
  // The pattern is a date and time to the second: YYYY-MM-DD HH:MM:SS.
  const std::regex moment(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  ASSERT_EQ(server.ask("POST", "/api/card", R"({"title":"a"})").status, "201 Created");
  const auto made = data_of(server.ask("GET", "/api/card/1"));
  const std::string created = made["_created_at"].get<std::string>();
  EXPECT_TRUE(std::regex_match(created, moment)) << created;
  EXPECT_EQ(made["_updated_at"], created);
  // Seven members: the id, four fields and two timestamps.
  EXPECT_EQ(made.size(), 7U) << made.dump();  // id, four fields, two timestamps

  const auto changed = data_of(server.ask("PATCH", "/api/card/1", R"({"points":2})"));
  EXPECT_EQ(changed["_created_at"], created);
  // The fixed-width text sorts the same as the time it names. GE allows a change that lands in the
  // same second.
  EXPECT_GE(changed["_updated_at"].get<std::string>(), created);
  EXPECT_EQ(server.ask("POST", "/api/card", R"({"title":"x","_created_at":"1999"})").body,
            R"({"error":"field \"_created_at\" is set by the server","field":"_created_at"})");
  ASSERT_EQ(server.ask("POST", "/api/card", R"({"title":"b"})").status, "201 Created");
  // Server-set fields can still serve as sort keys.
  EXPECT_EQ(titles(server.ask("GET", "/api/card?sort=_created_at&desc=1")), "b a ");
}

// `pellix run --db PATH` keeps a flow's rows in that file, where `serve` finds them.
TEST(ServerRest, RunWithADatabaseStoresWhereServeReads) {
  TempDir work;
  TempDir home;
  write_file(work.path() / "app.plx", std::string(kNotes));
  // The folder is created first, so the path given to --db has a parent folder to be written into.
  std::filesystem::create_directories(work.path() / ".pellix");
  ProcessOptions options;
  options.working_directory = work.path();
  options.home = home.path();
  const ProcessResult run =
      run_pellix({"run", "app.plx", "keep_note", "kept", "--db", ".pellix/data.db"}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  // Without --db, the row "lost" is not kept; the served list at the end holds only "kept".
  const ProcessResult in_memory = run_pellix({"run", "app.plx", "keep_note", "lost"}, options);
  EXPECT_EQ(in_memory.status, 0) << in_memory.err;
  const ProcessResult no_path = run_pellix({"run", "app.plx", "keep_note", "x", "--db"}, options);
  EXPECT_EQ(no_path.status, 1);
  EXPECT_EQ(no_path.err, "\n  error: --db needs the path of a database file\n\n");

  // The server starts in the folder where run kept its rows.
  Server server(kNotes, {}, work.path());
  EXPECT_EQ(server.ask("GET", "/api/note").body,
            R"({"ok":true,"data":[{"id": 1, "words": "kept"}]})");
}

}  // namespace
}  // namespace pellix::testing
