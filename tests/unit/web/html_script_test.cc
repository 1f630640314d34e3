// The page script in a DOM: pages switch from links and buttons, tables fill from the API with
// every value as plain text, forms and call buttons post to the API and report failures, and
// program texts stay text. The page runs in jsdom under Node (tests/support/page_driver.js);
// without Node or jsdom these tests are skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/parse_program.h"
#include "support/subprocess.h"
#include "web/html.h"

namespace pellix {
namespace {

namespace fs = std::filesystem;
using testing::parse_program;

constexpr std::string_view kBaseUrl = "http://localhost:3000";
constexpr int kNoJsdom = 77;

std::int64_t fixed_clock() { return 42; }

std::optional<fs::path> find_node() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / "node";
    std::error_code ignored;
    if (fs::is_regular_file(candidate, ignored)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Debian installs Node modules such as jsdom where a Node from elsewhere does not look.
std::string node_path() {
  const char* own = std::getenv("NODE_PATH");
  return "NODE_PATH=/usr/share/nodejs:/usr/lib/nodejs" + (own ? ":" + std::string(own) : "");
}

std::string document_of(const std::string& source, std::string_view base_url = kBaseUrl) {
  const Program program = parse_program(source);
  return HtmlGenerator(program, std::string(base_url), fixed_clock).generate_shell(program);
}

class PageScript : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = find_node();
    if (!node_) GTEST_SKIP() << "node is not installed";
  }

  // Runs node with `args` in the test's own folder.
  testing::ProcessResult run_node(std::vector<std::string> args) {
    args.insert(args.begin(), node_->string());
    testing::ProcessOptions options;
    options.working_directory = work_.path();
    options.environment = {node_path()};
    return testing::run_program(args, options);
  }

  void write(const std::string& name, const std::string& content) {
    testing::write_file(work_.path() / name, content);
  }

  // What the driver printed for `document` and the scenario's JSON text.
  std::string drive(const std::string& document, const std::string& scenario) {
    write("page.html", document);
    write("scenario.json", scenario);
    const testing::ProcessResult result =
        run_node({PELLIX_PAGE_DRIVER, "page.html", "scenario.json"});
    if (result.status == kNoJsdom) {
      skipped_ = true;
      return {};
    }
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    return result.out;
  }

  bool skipped() const { return skipped_; }

 private:
  std::optional<fs::path> node_;
  testing::TempDir work_;
  bool skipped_ = false;
};

#define SKIP_WITHOUT_JSDOM() \
  if (skipped()) GTEST_SKIP() << "jsdom is not installed"

TEST_F(PageScript, ParsesAsJavaScript) {
  for (const TokenPrompt prompt : {TokenPrompt::Never, TokenPrompt::OnRefusal}) {
    write("script.js", page_script("http://localhost:3000", prompt));
    const testing::ProcessResult result = run_node({"--check", "script.js"});
    EXPECT_EQ(result.status, 0) << result.err;
  }
}

constexpr std::string_view kPages =
    "page \"Home\":\n"
    "  title is \"Home\"\n"
    "  button \"See orders\" opens page \"Order History\"\n"
    "  button \"Refresh\" calls refresh\n"
    "  button \"Break\" calls broken\n"
    "  button \"Garble\" calls garbled\n"
    "  button \"Nothing\"\n"
    "page \"Order History\":\n"
    "  show Order as table\n"
    "page \"Settings\":\n"
    "  text \"Settings\"\n";

TEST_F(PageScript, LinksAndOpenButtonsSwitchPages) {
  const std::string out = drive(document_of(std::string(kPages)), R"({"steps": [
      {"state": true},
      {"click": "nav a[data-page=settings]"},
      {"state": true},
      {"click": "button[data-opens=order-history]"},
      {"state": true},
      {"click": "nav a[data-page=home]"},
      {"state": true}]})");
  SKIP_WITHOUT_JSDOM();
  EXPECT_EQ(out,
            "fetch: GET http://localhost:3000/api/order\n"
            "shown: page-home\n"
            "active: home\n"
            "table order: \n"
            "shown: page-settings\n"
            "active: settings\n"
            "table order: \n"
            "shown: page-order-history\n"
            "active: order-history\n"
            "table order: \n"
            "shown: page-home\n"
            "active: home\n"
            "table order: \n");
}

// A call button shows what the flow answered just after itself, in place, and the button is
// kept from a second press while the answer is on its way.
// The answer comes late enough that a loaded machine still reads the busy state before it.
TEST_F(PageScript, CallButtonsShowTheAnswerInPlace) {
  const std::string out = drive(document_of(std::string(kPages)), R"({"answers": {
      "POST /api/refresh": {"status": 200, "body": {"ok": true, "result": 1, "cost": 0.0},
                            "delayMs": 400},
      "POST /api/broken": {"status": 500, "body": {"error": "flow failed: <b>boom</b>"}},
      "POST /api/garbled": {"status": 200, "body": "<html>"}}, "steps": [
      {"click": "button[data-calls=refresh]"},
      {"attribute": "button[data-calls=refresh]", "name": "disabled"},
      {"read": "button[data-calls=refresh] + .result"},
      {"wait": 450},
      {"attribute": "button[data-calls=refresh]", "name": "disabled"},
      {"html": "button[data-calls=refresh] + .result"},
      {"click": "button[data-calls=broken]"},
      {"click": "button[data-calls=garbled]"},
      {"click": "button[data-calls='']"},
      {"html": ".result.error"},
      {"count": ".result"}]})");
  SKIP_WITHOUT_JSDOM();
  EXPECT_EQ(out,
            "fetch: GET http://localhost:3000/api/order\n"
            "fetch: POST http://localhost:3000/api/refresh\n"
            "attribute button[data-calls=refresh] disabled: \n"
            "read button[data-calls=refresh] + .result: Working\u2026\n"
            "attribute button[data-calls=refresh] disabled: null\n"
            "html button[data-calls=refresh] + .result: "
            "<div class=\"flow-result\"><span class=\"value\">1</span></div>\n"
            "fetch: POST http://localhost:3000/api/broken\n"
            "fetch: POST http://localhost:3000/api/garbled\n"
            "fetch: POST http://localhost:3000/api/\n"
            "html .result.error: "
            "<p class=\"error-text\" role=\"alert\">flow failed: &lt;b&gt;boom&lt;/b&gt;</p>\n"
            "html .result.error: <p class=\"error-text\" role=\"alert\">Something went wrong</p>\n"
            "html .result.error: <p class=\"error-text\" role=\"alert\">not found</p>\n"
            "count .result: 4\n");
}

// A flow's result is made readable by its shape; every text in it stays text.
TEST_F(PageScript, FlowResultsShowByTheirShape) {
  struct Case {
    std::string_view behaviour;
    std::string_view answer;
    std::string_view html;
  };
  const Case cases[] = {
      {"text", R"({"ok": true, "result": "<i>done</i>", "cost": 0.0})",
       "<div class=\"flow-result\"><span class=\"value\">&lt;i&gt;done&lt;/i&gt;</span></div>"},
      {"nothing, with what the flow cost", R"({"ok": true, "result": null, "cost": 0.015})",
       "<div class=\"flow-result\"><span class=\"value\">nothing</span>"
       "<p class=\"cost\">Cost: $0.0150</p></div>"},
      {"an AI result", R"({"ok": true, "cost": 0.003, "result": {"value": "urgent",
          "confidence": 0.874, "cost": 0.003, "model": "m"}})",
       "<div class=\"flow-result\"><dl class=\"ai-result\"><dt>Answer</dt><dd><span "
       "class=\"value\">urgent</span></dd><dt>Confidence</dt><dd><span>87%</span></dd>"
       "<dt>Cost</dt><dd><span>$0.0030</span></dd></dl></div>"},
      {"a list of maps, a column per key",
       R"({"ok": true, "cost": 0, "result": [{"a": 1}, {"a": 2, "b": true}]})",
       "<div class=\"flow-result\"><table class=\"result-table\"><thead><tr><th scope=\"col\">"
       "a</th><th scope=\"col\">b</th></tr></thead><tbody><tr><td><span class=\"value\">1</span>"
       "</td><td><span class=\"value\">nothing</span></td></tr><tr><td><span class=\"value\">2"
       "</span></td><td><span class=\"value\">true</span></td></tr></tbody></table></div>"},
      {"a map, a row per key", R"({"ok": true, "cost": 0, "result": {"<k>": [], "n": 1.5}})",
       "<div class=\"flow-result\"><table class=\"result-table\"><tbody><tr><th scope=\"row\">"
       "&lt;k&gt;</th><td><span class=\"value\">no items</span></td></tr><tr><th scope=\"row\">"
       "n</th><td><span class=\"value\">1.5</span></td></tr></tbody></table></div>"},
  };
  // One page with a button per case, so that the page loads once.
  std::string source = "page \"Home\":\n";
  std::string answers;
  std::string steps;
  std::string expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string flow = "shape" + std::to_string(i);
    source += "  button \"" + flow + "\" calls " + flow + "\n";
    answers += (i > 0 ? ", " : "") + ("\"POST /api/" + flow) +
               "\": {\"status\": 200, \"body\": " + std::string(cases[i].answer) + "}";
    steps += "{\"click\": \"button[data-calls=" + flow + "]\"}, ";
    expected += "fetch: POST http://localhost:3000/api/" + flow + "\n";
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string flow = "shape" + std::to_string(i);
    steps += (i > 0 ? ", " : "") + ("{\"html\": \"button[data-calls=" + flow) + "] + .result\"}";
    expected +=
        "html button[data-calls=" + flow + "] + .result: " + std::string(cases[i].html) + "\n";
  }
  const std::string out =
      drive(document_of(source), "{\"answers\": {" + answers + "}, \"steps\": [" + steps + "]}");
  SKIP_WITHOUT_JSDOM();
  EXPECT_EQ(out, expected);
}

TEST_F(PageScript, TablesShowRecordValuesAsText) {
  const std::string records = R"({"ok": true, "data": [
      {"id": 1, "title": "<img src=x onerror=alert(1)>", "done": false, "note": null,
       "tags": ["a", "<b>"], "count": 0},
      {"id": 2, "title": "plain"},
      "not a record"]})";
  const std::string source =
      "page \"Home\":\n"
      "  show Order as table\n"
      "  show Refused as table\n"
      "  show Empty as table\n"
      "  show Broken as table\n";
  const std::string out =
      drive(document_of(source),
            R"({"answers": {"GET /api/order": {"status": 200, "body": )" + records + R"(},
      "GET /api/refused": {"status": 500, "body": {"error": "Query failed"}},
      "GET /api/empty": {"status": 200, "body": {"ok": true, "data": []}},
      "GET /api/broken": {"status": 200, "body": "not json"}},
      "steps": [{"state": true}, {"read": "img"}, {"read": "td b"}]})");
  SKIP_WITHOUT_JSDOM();
  EXPECT_EQ(out,
            "fetch: GET http://localhost:3000/api/order\n"
            "fetch: GET http://localhost:3000/api/refused\n"
            "fetch: GET http://localhost:3000/api/empty\n"
            "fetch: GET http://localhost:3000/api/broken\n"
            "shown: page-home\n"
            "active: home\n"
            // The server sends the newest rows oldest first; the newest (id 2) shows first.
            "table order: [plain] [<img src=x onerror=alert(1)> | false |  | [\"a\",\"<b>\"] | 0]\n"
            "table refused: \n"
            "table empty: \n"
            "table broken: \n");
}

// A head row names the columns, in its order, whatever order the record's own is.
TEST_F(PageScript, HeadCellsChooseTheColumns) {
  std::string document = document_of("page \"Home\":\n  show Order as table\n");
  const std::string head = "<thead></thead>";
  document.replace(document.find(head), head.size(),
                   "<thead><tr><th>Title</th><th> Missing </th><th>ID</th></tr></thead>");
  const std::string out = drive(document, R"({"answers": {"GET /api/order": {"status": 200,
      "body": {"ok": true, "data": [{"id": 7, "title": "a", "extra": "x"}]}}},
      "steps": [{"state": true}]})");
  SKIP_WITHOUT_JSDOM();
  EXPECT_EQ(out,
            "fetch: GET http://localhost:3000/api/order\n"
            "shown: page-home\n"
            "active: home\n"
            "table order: [a |  | 7]\n");
}

// A record's table asks for one page of rows, newest first, shows yes/no values as words and
// every text as text; a row opens in the dialog, which sends only what was changed and asks
// before it deletes; a heading sorts by its column.
TEST_F(PageScript, RecordTablesPageOpenEditAndDeleteRows) {
  const std::string source =
      "record Task:\n  title is text\n  done is yes or no\n  note is text\n"
      "page \"Home\":\n  show Task as table\n";
  const std::string row = R"({"id": 4, "title": "<b>x</b>", "done": 1, "note": null})";
  const std::string out = drive(document_of(source), R"({"answers": {
      "GET /api/task": {"status": 200, "body": {"ok": true, "total": 2, "data": [)" + row +
                                                     R"(, {"id": 3, "title": "y", "done": 0,
                                                          "note": "n"}]}},
      "GET /api/task/4": {"status": 200, "body": {"ok": true, "data": )" + row + R"(}},
      "PATCH /api/task/4": {"status": 200, "body": {"ok": true, "data": )" + row + R"(}},
      "DELETE /api/task/4": {"status": 200, "body": {"ok": true, "id": 4}}},
      "steps": [
      {"state": true},
      {"read": ".pager-status"},
      {"click": "tbody tr"},
      {"field": "#table-1-field-title"},
      {"field": "#table-1-field-done"},
      {"field": "#table-1-field-note"},
      {"click": "dialog button[type=submit]"},
      {"click": "tbody tr"},
      {"fill": "#table-1-field-note", "value": "new"},
      {"click": "dialog button[type=submit]"},
      {"click": "tbody tr"},
      {"click": "[data-row-delete]"},
      {"click": "th[data-key=title] button"},
      {"attribute": "th[data-key=title]", "name": "aria-sort"}]})");
  SKIP_WITHOUT_JSDOM();
  const std::string list = "fetch: GET http://localhost:3000/api/task?limit=8&offset=0";
  EXPECT_EQ(out,
            list + "&sort=id&desc=1\n"
            "shown: page-home\n"
            "active: home\n"
            "table task: [<b>x</b> | yes | ] [y | no | n]\n"
            "read .pager-status: Page 1 of 1 \u00b7 2 rows\n"
            "fetch: GET http://localhost:3000/api/task/4\n"
            "field #table-1-field-title: <b>x</b>\n"
            "field #table-1-field-done: checked\n"
            "field #table-1-field-note: \n"
            // Nothing changed: nothing is sent.
            "fetch: GET http://localhost:3000/api/task/4\n"
            "fetch: PATCH http://localhost:3000/api/task/4 {\"note\":\"new\"}\n" +
            list + "&sort=id&desc=1\n"
            "fetch: GET http://localhost:3000/api/task/4\n"
            "confirm: Delete this row? This cannot be undone.\n"
            "fetch: DELETE http://localhost:3000/api/task/4\n" +
            list + "&sort=id&desc=1\n" +
            list + "&sort=title\n"
            "attribute th[data-key=title] aria-sort: ascending\n");
}

TEST_F(PageScript, FormsPostTheirFieldsAsJson) {
  const std::string source =
      "choices Size is \"S\", \"M\"\n"
      "page \"Home\":\n"
      "  form:\n"
      "    input name as text, label \"Item name\"\n"
      "    input done as yes or no\n"
      "    input count as number\n"
      "    input size as Size\n"
      "    submit \"Add\" calls item\n"
      "  form \"Rejected\":\n"
      "    input name as text\n"
      "    submit \"Add\" calls refuse_item\n"
      "  form \"Flow\":\n"
      "    input name as text\n"
      "    submit \"Greet\" calls greet\n";
  const std::string out = drive(document_of(source), R"({"answers": {
      "POST /api/item": {"status": 201, "body": {"ok": true, "id": 3}},
      "POST /api/refuse_item": {"status": 400, "body": {"error": "empty or invalid JSON body"}},
      "POST /api/greet": {"status": 200, "body": {"ok": true, "result": "hi", "cost": 0}}},
      "steps": [
      {"fill": "#form-form #input-name", "value": "Milk & <b>\"2\"</b>"},
      {"fill": "#form-form #input-done", "value": "on"},
      {"fill": "#form-form #input-size", "value": "M"},
      {"click": "#form-form button[type=submit]"},
      {"field": "#form-form #input-name"},
      {"read": "#form-form + .result"},
      {"click": "#form-form button[type=submit]"},
      {"fill": "#form-rejected #input-name", "value": "x"},
      {"click": "#form-rejected button[type=submit]"},
      {"field": "#form-rejected #input-name"},
      {"html": "#form-rejected .form-error"},
      {"fill": "#form-flow #input-name", "value": "y"},
      {"click": "#form-flow button[type=submit]"},
      {"field": "#form-flow #input-name"},
      {"read": "#form-flow + .result"}]})");
  SKIP_WITHOUT_JSDOM();
  // A checkbox says true or false; a saved row clears the form, a flow's form keeps its fields;
  // a submit button is no call button, so each click posts once; nothing reloads the page.
  EXPECT_EQ(out,
            "fetch: POST http://localhost:3000/api/item "
            "{\"name\":\"Milk & <b>\\\"2\\\"</b>\",\"done\":true,\"count\":\"\",\"size\":\"M\"}\n"
            "field #form-form #input-name: \n"
            "read #form-form + .result: Saved.\n"
            "fetch: POST http://localhost:3000/api/item "
            "{\"name\":\"\",\"done\":false,\"count\":\"\",\"size\":\"\"}\n"
            "fetch: POST http://localhost:3000/api/refuse_item {\"name\":\"x\"}\n"
            "field #form-rejected #input-name: x\n"
            "html #form-rejected .form-error: empty or invalid JSON body\n"
            "fetch: POST http://localhost:3000/api/greet {\"name\":\"y\"}\n"
            "field #form-flow #input-name: y\n"
            "read #form-flow + .result: hi\n");
}

// A refusal that names a field shows under it and marks it invalid; the next submit clears the
// old message.
TEST_F(PageScript, RefusalsShowNextToTheFieldTheyName) {
  const std::string source =
      "page \"Home\":\n"
      "  form:\n"
      "    input title as text\n"
      "    input points as number\n"
      "    submit \"Add\" calls task\n";
  const std::string out = drive(document_of(source), R"json({"answers": {
      "POST /api/task": {"status": 400, "body": {"error": "field \"points\" must be a <number>",
                                                 "field": "points"}}}, "steps": [
      {"click": "form button"},
      {"html": "form .field:nth-of-type(2)"},
      {"read": ".result"},
      {"attribute": "#input-points", "name": "aria-invalid"},
      {"click": "form button"},
      {"count": ".field-error"}]})json");
  SKIP_WITHOUT_JSDOM();
  EXPECT_EQ(out,
            "fetch: POST http://localhost:3000/api/task {\"title\":\"\",\"points\":\"\"}\n"
            "html form .field:nth-of-type(2): \n"
            "    <label for=\"input-points\">points</label>\n"
            "    <input type=\"number\" name=\"points\" id=\"input-points\" placeholder=\"points\" "
            "step=\"any\" aria-invalid=\"true\" aria-describedby=\"input-points-error\">\n"
            "  <p class=\"field-error\" role=\"alert\" id=\"input-points-error\">"
            "field \"points\" must be a &lt;number&gt;</p>\n"
            "read .result: \n"
            "attribute #input-points aria-invalid: true\n"
            "fetch: POST http://localhost:3000/api/task {\"title\":\"\",\"points\":\"\"}\n"
            "count .field-error: 1\n");
}

// The server answers at localhost and 127.0.0.1 alike: a page opened at the one calls the API
// there too rather than across origins, and only a page of that very server does.
TEST_F(PageScript, CallsStayOnTheOriginThePageWasOpenedAt) {
  const std::string source =
      "page \"Home\":\n"
      "  form:\n"
      "    input name as text\n"
      "    submit \"Add\" calls item\n";
  const std::string steps = R"("steps": [
      {"fill": "#input-name", "value": "a"},
      {"click": "form button"}]})";
  struct Case {
    std::string_view base_url;
    std::string_view page_url;
    std::string_view api;
  };
  const Case cases[] = {
      {"http://localhost:3000", "http://127.0.0.1:3000/", "http://127.0.0.1:3000"},
      {"http://127.0.0.1:3000", "http://localhost:3000/#top", "http://localhost:3000"},
      {"http://localhost:3000", "http://127.0.0.1:3001/", "http://localhost:3000"},
      {"http://localhost:3000", "https://127.0.0.1:3000/", "http://localhost:3000"},
      {"http://localhost:3000", "http://example.com:3000/", "http://localhost:3000"},
      {"http://localhost:3000/app", "http://127.0.0.1:3000/", "http://localhost:3000/app"},
      {"http://example.com:3000", "http://127.0.0.1:3000/", "http://example.com:3000"},
  };
  for (const Case& test : cases) {
    const std::string out = drive(document_of(source, test.base_url),
                                  R"({"url": ")" + std::string(test.page_url) + R"(", )" + steps);
    SKIP_WITHOUT_JSDOM();
    EXPECT_EQ(out, "fetch: POST " + std::string(test.api) + "/api/item {\"name\":\"a\"}\n")
        << test.base_url << " opened at " << test.page_url;
  }
}

// A form without a submit button is sent by pressing Enter in a field; with an empty action
// nothing is posted and the page does not navigate.
TEST_F(PageScript, FormsWithoutActionPostNothing) {
  const std::string out =
      drive(document_of("page \"Home\":\n  form:\n    input name as text\n"), R"({"steps": [
      {"fill": "#input-name", "value": "y"},
      {"submit": "#form-form"},
      {"field": "#input-name"}]})");
  SKIP_WITHOUT_JSDOM();
  EXPECT_EQ(out, "field #input-name: y\n");
}

TEST_F(PageScript, ProgramTextsAndTheBaseUrlStayText) {
  const std::string source =
      "app \"<b>Tom & 'Jerry'</b>\"\n"
      "page \"<i>Home</i>\":\n"
      "  title is \"<script>alert(1)</script>\"\n"
      "  form \"<Sign up>\":\n"
      "    input x as text, label \"'Say' <hi> & go\"\n"
      "    submit \"<b>Go</b>\" calls sign_up\n"
      "  show n as number, label \"<img src=x onerror=alert(1)>\"\n";
  const std::string document =
      document_of(source, "http://localhost:3000/\"</script><script>alert(2)</script>");
  const std::string out = drive(document, R"({"steps": [
      {"read": "title"},
      {"read": ".brand-name"},
      {"read": ".logo-text"},
      {"read": "nav a"},
      {"read": "h2"},
      {"attribute": "#input-x", "name": "placeholder"},
      {"read": "label[for=input-x]"},
      {"read": "form button"},
      {"read": ".stat-label"},
      {"count": "b, i, img"},
      {"count": "script"},
      {"fill": "#input-x", "value": "v"},
      {"click": "form button"}]})");
  SKIP_WITHOUT_JSDOM();
  EXPECT_EQ(out,
            "read title: <b>Tom & 'Jerry'</b>\n"
            "read .brand-name: <b>Tom & 'Jerry'</b>\n"
            "read .logo-text: <\n"
            "read nav a: <i>Home</i>\n"
            "read h2: <script>alert(1)</script>\n"
            "attribute #input-x placeholder: 'Say' <hi> & go\n"
            "read label[for=input-x]: 'Say' <hi> & go\n"
            "read form button: <b>Go</b>\n"
            "read .stat-label: <img src=x onerror=alert(1)>\n"
            "count b, i, img: 0\n"
            "count script: 1\n"
            "fetch: POST http://localhost:3000/\"</script><script>alert(2)</script>/api/sign_up "
            "{\"x\":\"v\"}\n");
}

}  // namespace
}  // namespace pellix
