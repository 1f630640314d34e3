// The generated web app: slugs, expression texts, the fragment of every item and input, the
// navigation and sections, the theme, escaping in every place, and whole documents compared
// with their expected files (PELLIX_UPDATE_GOLDEN=1 rewrites those files for review).
#include "web/html.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/parse_program.h"

namespace pellix {
namespace {

using testing::parse_program;

// The conditional ids expected below come from this value's last nine digits.
// 1,700,000,000,123,456,789 leaves 123,456,789 below one billion, which is why "cond-123456789"
// appears in the expected fragments.
constexpr std::int64_t kFixedClock = 1'700'000'000'123'456'789;
// Every renderer and generator here is given this clock, so the ids, and with them the expected
// files, are the same on each run.
std::int64_t fixed_clock() { return kFixedClock; }
// A negative clock, for which the renderer is expected to start its ids at 0 rather than at a
// negative number.
std::int64_t clock_before_1970() { return -5; }
// The largest value below one billion, used to check what comes after the highest id.
std::int64_t clock_at_end_of_second() { return 999'999'999; }

// The file is read in binary mode so that line ends reach the comparison exactly as they are
// stored. A file that cannot be opened gives an empty text, so the document comparison then fails
// and reports the first differing line.
std::string read_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// The items of a page whose body is `body` (lines indented by two spaces), rendered.
std::string render_items(const std::string& body) {
  // Each case body is placed under one page header, so its lines must carry the two-space indent
  // of page items.
  const Program program = parse_program("page \"P\":\n" + body);
  // A body that the parser turns into no declaration gives a marker text. The comparison then
  // fails readably instead of indexing an empty list.
  if (program.declarations.empty()) return "(no page)";
  std::string out;
  // Each call builds a fresh renderer, so every case's conditional ids start again at 123456789.
  // std::get throws if the first declaration is not a page.
  PageRenderer(fixed_clock)
      .append_items(out, std::get<PageDecl>(program.declarations[0].node).body);
  return out;
}

// Renders an item built by hand, skipping the parser, so that tests can give it values the parser
// would not produce.
std::string render_item(PageItem item) {
  std::string out;
  PageRenderer(fixed_clock).append_item(out, item);
  return out;
}

// Wraps a bare name as an identifier expression, for the fields of hand-built items.
Expression identifier(std::string name) { return Expression{expr::Identifier{std::move(name)}}; }

// ---------------------------------------------------------------------------------------------
// Texts

TEST(HtmlSlugs, KeepLettersDigitsAndDashesOfTheLowercasedName) {
  struct Case {
    std::string_view name;
    std::string_view slug;
  };
  const std::vector<Case> cases = {
      {"Home", "home"},
      {"Order History!", "order-history"},
      {"my_page", "mypage"},
      {"Page 2", "page-2"},
      {"  Two  spaces ", "--two--spaces-"},
      {"a\tb", "ab"},  // only the plain space becomes a dash
      {"<i>Home</i>", "ihomei"},
      {"Stra\u00dfe \u00c4rger", "stra\u00dfe-\u00e4rger"},
      {"\u65e5\u672c \u8a9e", "\u65e5\u672c-\u8a9e"},
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // a final capital sigma
      {"\u0130zmir", "izmir"},  // the dot that lowercasing adds is a mark, not a letter
      {"\U0001f642 Home", "-home"},
      {"\u0663\u00bd", "\u0663\u00bd"},  // digits and numbers of other scripts stay
      {"", ""},
  };
  // SCOPED_TRACE adds the case's name to any failure message, so a failing row can be told apart
  // from the others in the table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page_slug(c.name), c.slug);
  }
}

TEST(HtmlSlugs, RoutesOfTheSummaryKeepEveryOtherCharacter) {
  EXPECT_EQ(page_route("My Tasks"), "my-tasks");
  EXPECT_EQ(page_route("Order History!"), "order-history!");
  EXPECT_EQ(page_route("my_page"), "my_page");
  EXPECT_EQ(page_route("\u039f\u0394\u039f\u03a3 \u0130"), "\u03bf\u03b4\u03bf\u03c2-i\u0307");
}

// Literals and names, member paths included, come back as written, and a decimal with no fraction
// loses its ".0". Any expression that would need evaluating, such as a call, an operator, a list,
// an "is" test or nothing, is shown as "...".
TEST(HtmlExpressionText, ShowsWhatNeedsNoEvaluation) {
  struct Case {
    std::string_view source;  // the expression after `text` on a page
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {"42", "42"},
      {"2.5", "2.5"},
      {"50.0", "50"},
      {"\"Hello, {name}!\"", "Hello, {name}!"},
      {"true", "true"},
      {"false", "false"},
      {"total", "total"},
      {"user.address.city", "user.address.city"},
      {"count(tasks)", "..."},
      {"1 + 2", "..."},
      {"[1, 2]", "..."},
      {"nothing", "..."},
      {"a is b", "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // Each source is parsed as the only item of a page, so the expression reaches expression_text
    // exactly as the parser builds it.
    const Program program = parse_program("page \"P\":\n  text " + std::string(c.source) + "\n");
    // ASSERT ends this iteration when the page did not parse, before the std::get below could
    // throw.
    ASSERT_EQ(program.declarations.size(), 1u);
    // at(0) throws, rather than reading past the end, if the page body came out empty.
    const auto& item = std::get<PageDecl>(program.declarations[0].node).body.at(0);
    EXPECT_EQ(expression_text(std::get<page::Text>(item.node).content), c.text);
  }
  // Negative numbers and a large decimal are built directly. 1e16 must print as all seventeen
  // digits, not in exponent form.
  EXPECT_EQ(expression_text(Expression{expr::Integer{-7}}), "-7");
  EXPECT_EQ(expression_text(Expression{expr::Decimal{-0.125}}), "-0.125");
  EXPECT_EQ(expression_text(Expression{expr::Decimal{1e16}}), "10000000000000000");
}

// ---------------------------------------------------------------------------------------------
// Items

TEST(HtmlItems, EveryKindGivesItsFragment) {
  struct Case {
    std::string_view body;
    std::string_view html;
  };
  // A button with no action still writes an empty data-calls, and a named modifier such as danger
  // becomes a class. A button with no modifier has only "btn", but one given 5 comes out as "btn
  // primary". Panels map small and large to panel-sm and panel-lg and drop wide, and an untitled
  // panel has no header. An if without otherwise still writes an empty else block sharing its id.
  const std::vector<Case> cases = {
      {"  title is \"Tasks\"\n", "<h2>Tasks</h2>"},
      {"  text \"Hello {name}\"\n", "<p>Hello {name}</p>"},
      {"  text user.name\n", "<p>user.name</p>"},
      {"  divider\n", "<hr class=\"divider\" />"},
      {"  spacer\n", "<div class=\"spacer\"></div>"},
      {"  button \"Go\" opens page \"Order History\", danger\n",
       "<button class=\"btn danger\" data-opens=\"order-history\">Go</button>"},
      {"  button \"Save\" calls flow save_item\n",
       "<button class=\"btn\" data-calls=\"save_item\">Save</button>"},
      {"  button \"Hi\"\n", "<button class=\"btn\" data-calls=\"\">Hi</button>"},
      {"  button \"Go\" calls go, 5\n",
       "<button class=\"btn primary\" data-calls=\"go\">Go</button>"},
      {"  beside:\n    text a\n    text b\n",
       "<div class=\"beside\"><div class=\"beside-item\"><p>a</p></div>\n"
       "<div class=\"beside-item\"><p>b</p></div></div>"},
      {"  panels:\n    panel \"Inbox\", small:\n      text a\n    panel:\n      divider\n"
       "    panel \"Big\", large:\n      spacer\n    panel \"Odd\", wide:\n      text b\n",
       "<div class=\"panels\"><div class=\"panel panel-sm\"><div class=\"panel-header\">Inbox</div>"
       "<div class=\"panel-body\"><p>a</p></div></div>\n"
       "<div class=\"panel\"><div class=\"panel-body\"><hr class=\"divider\" /></div></div>\n"
       "<div class=\"panel panel-lg\"><div class=\"panel-header\">Big</div>"
       "<div class=\"panel-body\"><div class=\"spacer\"></div></div></div>\n"
       "<div class=\"panel\"><div class=\"panel-header\">Odd</div>"
       "<div class=\"panel-body\"><p>b</p></div></div></div>"},
      {"  card \"Stats\", primary:\n    text total\n    divider\n",
       "<div class=\"card card-primary\"><div class=\"card-title\">Stats</div>"
       "<div class=\"card-body\"><p>total</p>\n<hr class=\"divider\" /></div></div>"},
      {"  card:\n    spacer\n",
       "<div class=\"card\"><div class=\"card-body\"><div class=\"spacer\"></div></div></div>"},
      {"  if user is nothing:\n    text \"Sign in\"\n  otherwise:\n    text user.name\n",
       "<div class=\"conditional\" id=\"cond-123456789\"><p>Sign in</p></div>\n"
       "<div class=\"conditional-else\" id=\"cond-123456789-else\"><p>user.name</p></div>"},
      {"  if ready:\n    text true\n",
       "<div class=\"conditional\" id=\"cond-123456789\"><p>true</p></div>\n"
       "<div class=\"conditional-else\" id=\"cond-123456789-else\"></div>"},
      {"  title is \"A\"\n  text b\n", "<h2>A</h2>\n<p>b</p>"},
  };
  // render_items makes a new renderer for each case, so both conditional cases expect the id
  // 123456789.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(render_items(std::string(c.body)), c.html);
  }
}

// The source name is lowercased for table, cards, list and timeline, but kept as written for
// detail, number, currency and the fallback div. "Table" with a capital is not a display type, so
// it falls back and shows the source as the div's text.
TEST(HtmlItems, ShowDependsOnItsDisplayType) {
  struct Case {
    std::string_view body;
    std::string_view html;
  };
  // In the currency case the first label is empty and the expected label is the source name
  // "Revenue", not the second label "Later". Modifiers join the outer class of tables, cards and
  // stat cards, while the chart fallback drops "danger". An expression needing evaluation appears
  // as "..." in data-source.
  const std::vector<Case> cases = {
      {"  show tasks as table\n",
       "<div class=\"table-container\">\n"
       "  <table data-source=\"tasks\" data-type=\"table\">\n"
       "    <thead></thead>\n"
       "    <tbody></tbody>\n"
       "  </table>\n"
       "</div>"},
      {"  show Item as table, urgent:\n    columns: name, done\n",
       "<div class=\"table-container urgent\">\n"
       "  <table data-source=\"item\" data-type=\"table\">\n"
       "    <thead></thead>\n"
       "    <tbody></tbody>\n"
       "  </table>\n"
       "</div>"},
      {"  show Tasks as cards, primary\n",
       "<div class=\"card-grid primary\" data-source=\"tasks\" data-type=\"cards\"></div>"},
      {"  show Tasks as list\n",
       "<ul class=\"list\" data-source=\"tasks\" data-type=\"list\"></ul>"},
      {"  show Events as timeline\n",
       "<div class=\"timeline\" data-source=\"events\" data-type=\"timeline\"></div>"},
      {"  show Tasks as detail\n",
       "<div class=\"detail\" data-source=\"Tasks\" data-type=\"detail\"></div>"},
      {"  show Count\n", "<div class=\"detail\" data-source=\"Count\" data-type=\"detail\"></div>"},
      {"  show user.Name as list\n",
       "<ul class=\"list\" data-source=\"user.name\" data-type=\"list\"></ul>"},
      {"  show open_count as number, label \"Open\"\n",
       "<div class=\"stat-card\">\n"
       "  <span class=\"stat-value\" data-source=\"open_count\">--</span>\n"
       "  <span class=\"stat-label\">Open</span>\n"
       "</div>"},
      {"  show Revenue as currency, urgent, label \"\", label \"Later\"\n",
       "<div class=\"stat-card urgent\">\n"
       "  <span class=\"stat-value\" data-source=\"Revenue\">--</span>\n"
       "  <span class=\"stat-label\">Revenue</span>\n"
       "</div>"},
      {"  show Sales as chart, danger\n", "<div data-source=\"Sales\">Sales</div>"},
      {"  show Sales as Table\n", "<div data-source=\"Sales\">Sales</div>"},
      {"  show 1 + 2 as table\n",
       "<div class=\"table-container\">\n"
       "  <table data-source=\"...\" data-type=\"table\">\n"
       "    <thead></thead>\n"
       "    <tbody></tbody>\n"
       "  </table>\n"
       "</div>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(render_items(std::string(c.body)), c.html);
  }
}

// The head row of a table in a program that declares `Task`.
std::string table_head(const std::string& show) {
  const std::string source =
      "record Task:\n  track changes\n  title is text\n  due_date is date\n  done is yes or "
      "no\n\npage \"P\":\n" +
      show;
  const Program program = parse_program(source);
  std::string out;
  // The renderer is given the program so it can find the Task record by name. The one-argument
  // renderer used by render_items gives an empty head even with named columns, as in the Item case
  // above.
  PageRenderer renderer(fixed_clock, program);
  // The record comes first in the source, so pages are picked out of all declarations rather than
  // taking the first one.
  for (const Declaration& declaration : program.declarations) {
    if (const auto* page = std::get_if<PageDecl>(&declaration.node)) {
      renderer.append_items(out, page->body);
    }
  }
  // Each case renders a single table, so the first head found is the only one.
  const std::size_t start = out.find("<thead>");
  const std::size_t end = out.find("</thead>");
  if (start == std::string::npos || end == std::string::npos) return "(no head) " + out;
  // 7 is the length of "<thead>", so the result is the text strictly between the tags. It is empty
  // when no record is known for the table.
  return out.substr(start + 7, end - start - 7);
}

// A heading turns its key into words with a capital first letter and spaces for underscores, so
// "due_date" reads "Due date". Yes-or-no fields add data-kind="yes-no". The names created and
// updated map to the keys _created_at and _updated_at with data-kind="time".
TEST(HtmlTables, HeadingsAreTheNamedColumnsElseTheDeclaredFields) {
  struct Case {
    std::string_view show;
    std::string_view head;
  };
  const std::vector<Case> cases = {
      {"  show Task as table\n",
       "<tr><th scope=\"col\" data-key=\"title\">Title</th>"
       "<th scope=\"col\" data-key=\"due_date\">Due date</th>"
       "<th scope=\"col\" data-key=\"done\" data-kind=\"yes-no\">Done</th></tr>"},
      {"  show task as table, urgent\n",  // the source in any letter case
       "<tr><th scope=\"col\" data-key=\"title\">Title</th>"
       "<th scope=\"col\" data-key=\"due_date\">Due date</th>"
       "<th scope=\"col\" data-key=\"done\" data-kind=\"yes-no\">Done</th></tr>"},
      // Columns name the fields shown and their order; the stored times only when named.
      {"  show Task as table:\n    columns: done, title\n",
       "<tr><th scope=\"col\" data-key=\"done\" data-kind=\"yes-no\">Done</th>"
       "<th scope=\"col\" data-key=\"title\">Title</th></tr>"},
      {"  show Task as table:\n    columns: title, created, updated\n",
       "<tr><th scope=\"col\" data-key=\"title\">Title</th>"
       "<th scope=\"col\" data-key=\"_created_at\" data-kind=\"time\">Created</th>"
       "<th scope=\"col\" data-key=\"_updated_at\" data-kind=\"time\">Updated</th></tr>"},
      // A name the record lacks (the checker refuses it) still has its heading.
      {"  show Task as table:\n    columns: title, due_dates\n",
       "<tr><th scope=\"col\" data-key=\"title\">Title</th>"
       "<th scope=\"col\" data-key=\"due_dates\">Due dates</th></tr>"},
      {"  show Task.title as table\n", ""},  // a member is no record
      {"  show Notes as table\n", ""},       // no such record: the script shows every property
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.show);
    EXPECT_EQ(table_head(std::string(c.show)), c.head);
  }
}

// The form's id is "form-" plus the slug of its name, and its action is the flow its submit line
// calls. "on submit go to" adds nothing to the markup. A required input gets both the star in its
// label and the required attribute. A given label replaces the name in the label and placeholder,
// and a date input has no placeholder.
TEST(HtmlItems, FormsCarryTheirActionInputsAndSubmitButton) {
  EXPECT_EQ(
      render_items("  form \"New Task\":\n"
                   "    input title as text, required\n"
                   "    input due as date, label \"Due on\"\n"
                   "    on submit go to \"Home\"\n"
                   "    submit \"Save\" calls add_task\n"),
      "<form id=\"form-new-task\" class=\"form\" data-action=\"add_task\">\n"
      "  <div class=\"field\">\n"
      "    <label for=\"input-title\">title"
      "<span class=\"required-mark\" aria-hidden=\"true\"> *</span></label>\n"
      "    <input type=\"text\" name=\"title\" id=\"input-title\" placeholder=\"title\" "
      "required />\n"
      "  </div>\n"
      "  <div class=\"field\">\n"
      "    <label for=\"input-due\">Due on</label>\n"
      "    <input type=\"date\" name=\"due\" id=\"input-due\" />\n"
      "  </div>\n"
      "  <button type=\"submit\" class=\"btn primary\" data-calls=\"add_task\">Save</button>\n"
      "</form>");
  // Without a name or a submit line: the id of the word form, an empty action, no button.
  EXPECT_EQ(render_items("  form:\n    input done as yes or no, required\n"),
            "<form id=\"form-form\" class=\"form\" data-action=\"\">\n"
            "  <div class=\"field\"><label class=\"toggle\"><input type=\"checkbox\" name=\"done\" "
            "id=\"input-done\" /> done</label></div>\n"
            "  \n"
            "</form>");
  // A submit line with no flow still writes its button, with an empty data-calls and an empty
  // action. A form with no inputs keeps the two-space line where they would go.
  EXPECT_EQ(render_items("  form \"Ask\":\n    submit \"Go\"\n"),
            "<form id=\"form-ask\" class=\"form\" data-action=\"\">\n"
            "  \n"
            "  <button type=\"submit\" class=\"btn primary\" data-calls=\"\">Go</button>\n"
            "</form>");
}

// The field box of a form's only input.
std::string render_input(const std::string& input_line) {
  const std::string form = render_items("  form:\n    input " + input_line + "\n");
  const std::size_t start = form.find("<div class=\"field\">");
  // rfind takes the last "</div>", which closes the field box because this form has no submit
  // button. 6 is the length of "</div>", so the cut includes it. If either mark is missing, the
  // whole form is returned so that the failure shows it.
  const std::size_t end = form.rfind("</div>");
  if (start == std::string::npos || end == std::string::npos) return form;
  return form.substr(start, end + 6 - start);
}

// Builds the expected box for an input named x. The label points at "input-x", and the indentation
// matches the form's: four spaces for the label and control, two for the closing tag.
std::string labelled(std::string_view label, std::string_view control) {
  return "<div class=\"field\">\n    <label for=\"input-x\">" + std::string(label) +
         "</label>\n    " + std::string(control) + "\n  </div>";
}

// A required field's label carries a mark that sighted readers see; the control itself says
// "required" to everyone else.
std::string required_labelled(std::string_view label, std::string_view control) {
  // The mark goes inside the label text, ahead of "</label>", so this box differs from labelled
  // only there.
  return labelled(
      std::string(label) + "<span class=\"required-mark\" aria-hidden=\"true\"> *</span>", control);
}

// Types with no control of their own fall back to the plain text input: percentage, time span,
// files, address, signature, lists and record names. number allows any step, currency steps by
// 0.01, and int and whole number keep the standard step of 1. Date, date and time, the file kinds
// and color carry no placeholder.
TEST(HtmlInputs, EveryFieldTypeHasItsControl) {
  struct Case {
    std::string_view type;
    std::string_view control;
  };
  // The text input shared by every type that falls back.
  const std::string_view text_input =
      "<input type=\"text\" name=\"x\" id=\"input-x\" placeholder=\"x\" />";
  const std::vector<Case> cases = {
      {"text", text_input},
      {"long text", "<textarea name=\"x\" id=\"input-x\" placeholder=\"x\" rows=\"4\"></textarea>"},
      {"secret text", "<input type=\"password\" name=\"x\" id=\"input-x\" placeholder=\"x\" />"},
      {"int", "<input type=\"number\" name=\"x\" id=\"input-x\" placeholder=\"x\" />"},
      {"whole number", "<input type=\"number\" name=\"x\" id=\"input-x\" placeholder=\"x\" />"},
      {"number",
       "<input type=\"number\" name=\"x\" id=\"input-x\" placeholder=\"x\" step=\"any\" />"},
      {"currency",
       "<input type=\"number\" name=\"x\" id=\"input-x\" placeholder=\"x\" step=\"0.01\" />"},
      {"percentage", text_input},
      {"date", "<input type=\"date\" name=\"x\" id=\"input-x\" />"},
      {"date and time", "<input type=\"datetime-local\" name=\"x\" id=\"input-x\" />"},
      {"time span", text_input},
      {"email", "<input type=\"email\" name=\"x\" id=\"input-x\" placeholder=\"x\" />"},
      {"phone", "<input type=\"tel\" name=\"x\" id=\"input-x\" placeholder=\"x\" />"},
      {"link", "<input type=\"url\" name=\"x\" id=\"input-x\" placeholder=\"x\" />"},
      {"file", "<input type=\"file\" name=\"x\" id=\"input-x\" />"},
      {"files", text_input},
      {"image", "<input type=\"file\" name=\"x\" id=\"input-x\" accept=\"image/*\" />"},
      {"pdf", "<input type=\"file\" name=\"x\" id=\"input-x\" accept=\".pdf\" />"},
      {"csv", "<input type=\"file\" name=\"x\" id=\"input-x\" accept=\".csv\" />"},
      {"address", text_input},
      {"color", "<input type=\"color\" name=\"x\" id=\"input-x\" />"},
      {"signature", text_input},
      {"list of number", text_input},
      {"Task", text_input},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(render_input("x as " + std::string(c.type)), labelled("x", c.control));
  }
  // Both toggle types give a one-line box with the checkbox inside its label and the name after
  // it. It has no for attribute and no placeholder.
  for (std::string_view toggle : {"bool", "yes or no"}) {
    SCOPED_TRACE(toggle);
    EXPECT_EQ(render_input("x as " + std::string(toggle)),
              "<div class=\"field\"><label class=\"toggle\"><input type=\"checkbox\" name=\"x\" "
              "id=\"input-x\" /> x</label></div>");
  }
}

// The placeholder follows the label when one is given. A textarea puts required before rows, while
// the other controls put it last. default and unique change nothing in the markup.
TEST(HtmlInputs, LabelsAndRequiredMarksFollowTheControl) {
  struct Case {
    std::string_view input;
    std::string field;
  };
  const std::vector<Case> cases = {
      {"x as email, required, label \"Work mail\"",
       required_labelled(
           "Work mail",
           "<input type=\"email\" name=\"x\" id=\"input-x\" placeholder=\"Work mail\" "
           "required />")},
      {"x as long text, required",
       required_labelled("x",
                         "<textarea name=\"x\" id=\"input-x\" placeholder=\"x\" required "
                         "rows=\"4\"></textarea>")},
      {"x as currency, required",
       required_labelled(
           "x",
           "<input type=\"number\" name=\"x\" id=\"input-x\" placeholder=\"x\" step=\"0.01\" "
           "required />")},
      {"x as date, required",
       required_labelled("x", "<input type=\"date\" name=\"x\" id=\"input-x\" required />")},
      {"x as image, required",
       required_labelled(
           "x", "<input type=\"file\" name=\"x\" id=\"input-x\" accept=\"image/*\" required />")},
      {"x as file, required",
       required_labelled("x", "<input type=\"file\" name=\"x\" id=\"input-x\" required />")},
      // Colours and toggles always have a value, so they are never required.
      {"x as color, required, label \"Tint\"",
       labelled("Tint", "<input type=\"color\" name=\"x\" id=\"input-x\" />")},
      {"x as yes or no, required, label \"Done\"",
       "<div class=\"field\"><label class=\"toggle\"><input type=\"checkbox\" name=\"x\" "
       "id=\"input-x\" /> Done</label></div>"},
      {"x as text, default \"a\", unique",
       labelled("x", "<input type=\"text\" name=\"x\" id=\"input-x\" placeholder=\"x\" />")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(render_input(std::string(c.input)), c.field);
  }
}

// A form input whose type names a choice list is a select of its choices; a required one
// starts unchosen so that the browser asks for a choice. A type that names no choice list is
// text.
TEST(HtmlInputs, ChoiceListsAreSelects) {
  struct Case {
    std::string_view input;
    std::string field;
  };
  // The unrequired select's empty first option reads as a dash, and the required one's as
  // "Choose…". Choices are escaped both as option values and as option texts, so "<M>" appears as
  // "&lt;M&gt;" in each place.
  const std::vector<Case> cases = {
      {"x as Size",
       labelled("x",
                "<select name=\"x\" id=\"input-x\"><option value=\"\">\u2014</option>"
                "<option value=\"S\">S</option><option value=\"&lt;M&gt;\">&lt;M&gt;</option>"
                "</select>")},
      {"x as Size, required, label \"Size\"",
       required_labelled("Size",
                         "<select name=\"x\" id=\"input-x\" required><option value=\"\">"
                         "Choose\u2026</option><option value=\"S\">S</option><option "
                         "value=\"&lt;M&gt;\">&lt;M&gt;</option></select>")},
      {"x as size",  // choice lists are named exactly
       labelled("x", "<input type=\"text\" name=\"x\" id=\"input-x\" placeholder=\"x\" />")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // The choices are declared first, so the page is declaration 1. The renderer needs the program
    // to resolve Size.
    const Program program = parse_program(
        "choices Size is \"S\", \"<M>\"\npage \"P\":\n  form:\n"
        "    input " +
        std::string(c.input) + "\n");
    std::string out;
    PageRenderer renderer(fixed_clock, program);
    renderer.append_items(out, std::get<PageDecl>(program.declarations[1].node).body);
    const std::size_t start = out.find("<div class=\"field\">");
    // The field box ends at the first "\n  </div>" after its start; that mark is 9 characters long
    // and is kept in the cut.
    EXPECT_EQ(out.substr(start, out.find("\n  </div>", start) + 9 - start), c.field);
  }
}

// A form that stores rows of a record draws an input declared as plain text for one of the
// record's fields by the field's type, required when the field is; any other input, or a form
// that calls a flow, keeps its own type.
TEST(HtmlInputs, RecordFormsTakeTheTypeOfTheFieldsTheyFill) {
  // Only title is required, so a form filling Task should show exactly one star.
  const std::string program_text =
      "choices Stage is \"todo\", \"done\"\n"
      "record Task:\n  title is text, required\n  stage is Stage\n  done is yes or no\n"
      "  notes is text\n";
  // notes is declared as long text rather than plain text, so it keeps its textarea even in the
  // record form. other names no field of Task and stays an input.
  const std::string inputs =
      "    input title as text\n    input stage as text\n    input done as text\n"
      "    input notes as long text\n    input other as text\n";
  // Reduces a rendered form to its control tags plus a count of stars, so each call form is
  // checked in one line.
  const auto controls = [&](const std::string& calls) {
    const Program program =
        parse_program(program_text + "page \"P\":\n  form:\n" + inputs + "    submit \"Go\" calls " +
                      calls + "\n");
    std::string out;
    PageRenderer renderer(fixed_clock, program);
    renderer.append_items(out, std::get<PageDecl>(program.declarations[2].node).body);
    std::string found;
    // Controls and labels sit on lines indented by four spaces. The one-line toggle box is
    // indented by two, so the second loop counts it.
    for (std::size_t at = out.find("\n    <"); at != std::string::npos;
         at = out.find("\n    <", at + 1)) {
      // 5 skips the newline and the four spaces; the line runs up to the next newline.
      const std::string line = out.substr(at + 5, out.find('\n', at + 1) - at - 5);
      // The text up to the first space is the tag opening, such as "<input" or "<select". Label
      // lines are skipped.
      if (!line.starts_with("<label")) found += line.substr(0, line.find(' ')) + "|";
    }
    for (std::size_t at = out.find("class=\"toggle\""); at != std::string::npos;
         at = out.find("class=\"toggle\"", at + 1)) {
      found += "toggle|";
    }
    // Each required mark writes a single "*" in this output, so the count is the number of
    // required fields.
    found += std::to_string(std::count(out.begin(), out.end(), '*')) + " marked";
    return found;
  };
  // Calling "task" fills the Task record. title stays an input but becomes required, stage becomes
  // a select of Stage and done a toggle. notes keeps its textarea and other its input. The toggle
  // is listed last only because the second loop adds it.
  EXPECT_EQ(controls("task"), "<input|<select|<textarea|<input|toggle|1 marked");
  // With add_task every input keeps its declared type, including done as a text input, and none is
  // marked.
  EXPECT_EQ(controls("add_task"), "<input|<input|<input|<textarea|<input|0 marked");
}

// A record's table has its tools around it: the search box, a filter per choice field, the
// pager and the dialog a row opens in, with a control per field (none with a placeholder) and
// the stored times when the record keeps them. Ids are numbered per table.
TEST(HtmlTables, RecordTablesHaveSearchFiltersPagerAndRowDialog) {
  // Task tracks changes, so the dialog ends in an empty row-times paragraph. stage is its only
  // choice field, so the tools hold a search box and one filter.
  const Program program = parse_program(
      "choices Stage is \"todo\", \"done\"\n"
      "record Task:\n  track changes\n  title is text, required\n  stage is Stage\n"
      "  due is date\n"
      "page \"P\":\n  show Task as table, urgent\n  show Task as table\n");
  std::string out;
  PageRenderer renderer(fixed_clock, program);
  renderer.append_items(out, std::get<PageDecl>(program.declarations[2].node).body);
  // The first table is everything before the second table's container, which begins on a new line.
  const std::string first = out.substr(0, out.find("\n<div class=\"table-container\">"));
  // Labels in the tools and the dialog use the same worded keys as the headings, and every id
  // carries the table's number. The dialog's fields are indented two levels deeper than those of a
  // page form.
  EXPECT_EQ(first,
            "<div class=\"table-container urgent\">\n"
            "  <div class=\"table-tools\">\n"
            "    <div class=\"field\"><label for=\"table-1-search\">Search</label><input "
            "type=\"search\" id=\"table-1-search\" data-search /></div>\n"
            "    <div class=\"field\"><label for=\"table-1-filter-stage\">Stage</label><select "
            "id=\"table-1-filter-stage\" data-filter=\"stage\"><option value=\"\">All</option>"
            "<option value=\"todo\">todo</option><option value=\"done\">done</option></select>"
            "</div>\n"
            "  </div>\n"
            "  <table data-source=\"task\" data-type=\"table\">\n"
            "    <thead><tr><th scope=\"col\" data-key=\"title\">Title</th><th scope=\"col\" "
            "data-key=\"stage\">Stage</th><th scope=\"col\" data-key=\"due\">Due</th></tr>"
            "</thead>\n"
            "    <tbody></tbody>\n"
            "  </table>\n"
            "  <div class=\"pager\"><button type=\"button\" class=\"btn\" data-pager=\"previous\">"
            "Previous</button><span class=\"pager-status\" aria-live=\"polite\"></span><button "
            "type=\"button\" class=\"btn\" data-pager=\"next\">Next</button></div>\n"
            "  <dialog class=\"row-dialog\" aria-labelledby=\"table-1-title\">\n"
            "    <form class=\"form row-form\">\n"
            "      <h3 id=\"table-1-title\">Task</h3>\n"
            "      <div class=\"field\">\n"
            "        <label for=\"table-1-field-title\">Title<span class=\"required-mark\" "
            "aria-hidden=\"true\"> *</span></label>\n"
            "        <input type=\"text\" name=\"title\" id=\"table-1-field-title\" required />\n"
            "      </div>\n"
            "      <div class=\"field\">\n"
            "        <label for=\"table-1-field-stage\">Stage</label>\n"
            "        <select name=\"stage\" id=\"table-1-field-stage\"><option value=\"\">\u2014"
            "</option><option value=\"todo\">todo</option><option value=\"done\">done</option>"
            "</select>\n"
            "      </div>\n"
            "      <div class=\"field\">\n"
            "        <label for=\"table-1-field-due\">Due</label>\n"
            "        <input type=\"date\" name=\"due\" id=\"table-1-field-due\" />\n"
            "      </div>\n"
            "      <p class=\"row-times\"></p>\n"
            "      <div class=\"row-actions\"><button type=\"submit\" class=\"btn primary\">Save"
            "</button><button type=\"button\" class=\"btn danger\" data-row-delete>Delete</button>"
            "<button type=\"button\" class=\"btn\" data-row-close>Close</button></div>\n"
            "    </form>\n"
            "  </dialog>\n"
            "</div>");
  // The second table of the same record takes number 2.
  EXPECT_NE(out.find("id=\"table-2-search\""), std::string::npos);
  // Searching only after the first table shows that number 1 is not given out again.
  EXPECT_EQ(out.find("id=\"table-1-search\"", first.size()), std::string::npos);
}

// A title that needs evaluating shows "...". A modifier that is set but empty still adds the class
// "card-". The subtitle and color set here do not appear in the output.
TEST(HtmlItems, CardsUseTheirTitleTextAndAnyGivenModifier) {
  CardDecl card;
  card.title = Expression{expr::FunctionCall{"count", {}}};
  card.modifier = "";
  card.subtitle = identifier("ignored");
  card.color = "red";
  EXPECT_EQ(render_item(PageItem{page::Card{std::move(card)}}),
            "<div class=\"card card-\"><div class=\"card-title\">...</div>"
            "<div class=\"card-body\"></div></div>");
}

// Ids are taken in the order the conditionals open: a gets 123456789, b 123456790, and c, nested
// in b, 123456791. Each else block follows its own conditional, so c's pair sits inside b's div,
// ahead of b's else.
TEST(HtmlItems, ConditionalIdsComeFromTheClockAndNeverRepeatInOneDocument) {
  const std::string body = "  if a:\n    text 1\n  if b:\n    text 2\n    if c:\n      text 3\n";
  const Program program = parse_program("page \"P\":\n" + body);
  const auto& items = std::get<PageDecl>(program.declarations.at(0).node).body;
  std::string out;
  PageRenderer(fixed_clock).append_items(out, items);
  EXPECT_EQ(out,
            "<div class=\"conditional\" id=\"cond-123456789\"><p>1</p></div>\n"
            "<div class=\"conditional-else\" id=\"cond-123456789-else\"></div>\n"
            "<div class=\"conditional\" id=\"cond-123456790\"><p>2</p>\n"
            "<div class=\"conditional\" id=\"cond-123456791\"><p>3</p></div>\n"
            "<div class=\"conditional-else\" id=\"cond-123456791-else\"></div></div>\n"
            "<div class=\"conditional-else\" id=\"cond-123456790-else\"></div>");

  // A clock of -5 gives 0 as the first id, and the following ids count up from there.
  PageRenderer before_1970(clock_before_1970);
  EXPECT_EQ(before_1970.take_conditional_id(), 0);
  EXPECT_EQ(before_1970.take_conditional_id(), 1);
  // From 999,999,999 the next id wraps to 0, so ids stay below one billion.
  PageRenderer at_end(clock_at_end_of_second);
  EXPECT_EQ(at_end.take_conditional_id(), 999'999'999);
  EXPECT_EQ(at_end.take_conditional_id(), 0);
  // A new document starts over.
  EXPECT_EQ(PageRenderer(fixed_clock).take_conditional_id(), 123'456'789);
}

// Only pages appear, in source order, and the flow between them is skipped. The first link is the
// active one, and later links are joined by a newline and four spaces. Each section's id is
// "page-" plus the page's slug.
TEST(HtmlPages, NavigationAndSectionsFollowThePagesInOrder) {
  const Program program = parse_program(
      "page \"Home\":\n  title is \"Hi\"\n"
      "flow f:\n  return 1\n"
      "page \"Order History\":\n  divider\n  spacer\n");
  std::string navigation;
  append_navigation(navigation, program);
  EXPECT_EQ(
      navigation,
      "<nav class=\"sidebar-nav\"><a href=\"#\" data-page=\"home\" class=\"nav-item "
      "active\">Home</a>\n"
      "    <a href=\"#\" data-page=\"order-history\" class=\"nav-item\">Order History</a></nav>");
  std::string sections;
  PageRenderer(fixed_clock).append_sections(sections, program);
  EXPECT_EQ(sections,
            "<section id=\"page-home\" class=\"page\"><h2>Hi</h2></section>\n"
            "<section id=\"page-order-history\" class=\"page\"><hr class=\"divider\" />\n"
            "<div class=\"spacer\"></div></section>");

  // With no pages, neither the navigation nor the sections add anything, not even an empty nav
  // element.
  const Program no_pages = parse_program("flow f:\n  return 1\n");
  std::string empty;
  append_navigation(empty, no_pages);
  PageRenderer(fixed_clock).append_sections(empty, no_pages);
  EXPECT_EQ(empty, "");
}

// ---------------------------------------------------------------------------------------------
// Escaping

TEST(HtmlEscaping, TextsAreEscapedForTheirPlace) {
  std::string text;
  // Element text escapes only &, < and >; quotes stay as they are.
  append_html_text(text, "a < b && c > \"d\" 'e'");
  EXPECT_EQ(text, "a &lt; b &amp;&amp; c &gt; \"d\" 'e'");
  std::string attribute;
  // An attribute also escapes both quotes, so the value stays inside whichever kind of quote
  // surrounds it.
  append_html_attribute(attribute, "a < b && c > \"d\" 'e'");
  EXPECT_EQ(attribute, "a &lt; b &amp;&amp; c &gt; &quot;d&quot; &#39;e&#39;");
  std::string script;
  append_script_string(script, "http://x\"</script><!--\\\n\u2028&'\u00e9");
  EXPECT_EQ(script,
            "\"http://x\\u0022\\u003c/script\\u003e\\u003c!--\\u005c\\u000a\\u2028\\u0026'"
            "\u00e9\"");
}

// The single-quoted onmouseover text stays inside the double-quoted data-source because each '
// becomes &#39;. The page name "<Home>" reaches data-opens as the slug "home", with its brackets
// dropped.
TEST(HtmlEscaping, ProgramTextsCannotAddMarkup) {
  struct Case {
    std::string_view body;
    std::string_view html;
  };
  const std::vector<Case> cases = {
      {"  title is \"<script>alert(1)</script>\"\n",
       "<h2>&lt;script&gt;alert(1)&lt;/script&gt;</h2>"},
      {"  text \"Tom & 'Jerry' <3\"\n", "<p>Tom &amp; 'Jerry' &lt;3</p>"},
      {"  show \"x' onmouseover='alert(1)\" as detail\n",
       "<div class=\"detail\" data-source=\"x&#39; onmouseover=&#39;alert(1)\" "
       "data-type=\"detail\"></div>"},
      {"  show \"<b>\" as chart\n", "<div data-source=\"&lt;b&gt;\">&lt;b&gt;</div>"},
      {"  show n as number, label \"<img src=x onerror=alert(1)>\"\n",
       "<div class=\"stat-card\">\n"
       "  <span class=\"stat-value\" data-source=\"n\">--</span>\n"
       "  <span class=\"stat-label\">&lt;img src=x onerror=alert(1)&gt;</span>\n"
       "</div>"},
      {"  button \"<b>Go</b>\" opens page \"<Home>\"\n",
       "<button class=\"btn\" data-opens=\"home\">&lt;b&gt;Go&lt;/b&gt;</button>"},
      {"  card \"R&D\":\n    divider\n",
       "<div class=\"card\"><div class=\"card-title\">R&amp;D</div>"
       "<div class=\"card-body\"><hr class=\"divider\" /></div></div>"},
      {"  panels:\n    panel \"<Inbox>\":\n      spacer\n",
       "<div class=\"panels\"><div class=\"panel\"><div class=\"panel-header\">&lt;Inbox&gt;</div>"
       "<div class=\"panel-body\"><div class=\"spacer\"></div></div></div></div>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(render_items(std::string(c.body)), c.html);
  }
  // The label is element text in the label tag but an attribute as placeholder, so only the
  // placeholder escapes its single quotes.
  EXPECT_EQ(render_input("x as text, label \"'Say' <hi> & go\""),
            "<div class=\"field\">\n    <label for=\"input-x\">'Say' &lt;hi&gt; &amp; go</label>\n"
            "    <input type=\"text\" name=\"x\" id=\"input-x\" placeholder=\"&#39;Say&#39; "
            "&lt;hi&gt; &amp; go\" />\n  </div>");
}

// Texts that source code cannot hold (a double quote) still reach the tree by other roads.
TEST(HtmlEscaping, QuotesInNamesAndModifiersStayInsideTheirAttribute) {
  // The button's label, action and modifier each hold a double quote. In the class and data-calls
  // attributes the quotes become &quot;, while the label, being element text, keeps its quotes as
  // they are.
  ButtonDecl button{"\"Hi\"", ButtonAction{action::Calls{"a\" onclick=\"x"}}, "x\" y=\"z"};
  EXPECT_EQ(render_item(PageItem{page::Button{std::move(button)}}),
            "<button class=\"btn x&quot; y=&quot;z\" data-calls=\"a&quot; onclick=&quot;x\">"
            "\"Hi\"</button>");
  // The form id is the slug of "F". The input's name goes into its id and name escaped but not
  // slugged, giving "input-n&quot;m". Its label text keeps the bare quote while the placeholder
  // escapes it.
  FormDecl form;
  form.name = "F";
  form.inputs.push_back(InputDecl{"n\"m", FieldType::plain(FieldTypeKind::Text), "L\"", false, {}});
  form.submit = SubmitDecl{"Go", "f\"g"};
  EXPECT_EQ(render_item(PageItem{page::Form{std::move(form)}}),
            "<form id=\"form-f\" class=\"form\" data-action=\"f&quot;g\">\n"
            "  <div class=\"field\">\n"
            "    <label for=\"input-n&quot;m\">L\"</label>\n"
            "    <input type=\"text\" name=\"n&quot;m\" id=\"input-n&quot;m\" "
            "placeholder=\"L&quot;\" />\n"
            "  </div>\n"
            "  <button type=\"submit\" class=\"btn primary\" data-calls=\"f&quot;g\">Go</button>\n"
            "</form>");
}

// ---------------------------------------------------------------------------------------------
// Theme and document

TEST(HtmlTheme, ComesFromTheLastAppDeclarationFieldByField) {
  struct Case {
    std::string_view source;
    std::string_view name;
    std::string_view theme;
    std::string_view primary;
    std::string_view background;
    std::string_view text;
  };
  // An empty program gives the defaults. A theme is kept as written, but of the values tried only
  // "dark" changes the colours. Accents match only in lower case, and an unknown or capitalised
  // one gives blue. With two app declarations the name and accent come from B, while dark, set
  // only by A, still applies.
  const std::vector<Case> cases = {
      {"", "Pellix App", "light", "#3b82f6", "#f8fafc", "#1e293b"},
      {"app \"Shop\"\n  theme is dark\n  accent is teal\n", "Shop", "dark", "#14b8a6", "#0f172a",
       "#e2e8f0"},
      {"app \"Shop\"\n  theme is Dark\n", "Shop", "Dark", "#3b82f6", "#f8fafc", "#1e293b"},
      {"app \"A\"\n  accent is Blue\n", "A", "light", "#3b82f6", "#f8fafc", "#1e293b"},
      {"app \"A\"\n  accent is cyan\n", "A", "light", "#3b82f6", "#f8fafc", "#1e293b"},
      {"app \"A\"\n  theme is dark\n  accent is red\napp \"B\"\n  accent is pink\n", "B", "dark",
       "#ec4899", "#0f172a", "#e2e8f0"},
      {"app \"A\"\n  theme is sepia\n", "A", "sepia", "#3b82f6", "#f8fafc", "#1e293b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const HtmlTheme theme = theme_of(parse_program(std::string(c.source)));
    EXPECT_EQ(theme.app_name, c.name);
    EXPECT_EQ(theme.theme, c.theme);
    EXPECT_EQ(theme.primary_color, c.primary);
    EXPECT_EQ(theme.background_color, c.background);
    EXPECT_EQ(theme.text_color, c.text);
  }
  // "Red" and the empty name show that only an exact lower-case accent name is recognised;
  // anything else gives the blue default.
  const std::vector<std::pair<std::string_view, std::string_view>> accents = {
      {"blue", "#3b82f6"}, {"indigo", "#6366f1"}, {"teal", "#14b8a6"},   {"yellow", "#eab308"},
      {"pink", "#ec4899"}, {"orange", "#f97316"}, {"purple", "#a855f7"}, {"green", "#22c55e"},
      {"red", "#ef4444"},  {"Red", "#3b82f6"},    {"", "#3b82f6"},
  };
  for (const auto& [accent, color] : accents) EXPECT_EQ(accent_color(accent), color) << accent;
}

TEST(HtmlTheme, StylesheetTakesEveryThemeValue) {
  HtmlTheme light;
  const std::string light_style = stylesheet(light);
  // A parsed dark theme with a teal accent, so both the palette and the primary colour differ from
  // the default HtmlTheme.
  HtmlTheme dark = theme_of(parse_program("app \"A\"\n  theme is dark\n  accent is teal\n"));
  const std::string dark_style = stylesheet(dark);
  for (const std::string* style : {&light_style, &dark_style}) {
    EXPECT_EQ(style->front(), '\n');
    EXPECT_EQ(style->find('$'), std::string::npos) << "a value was left out";
    EXPECT_NE(style->find("font-family: 'Inter', "), std::string::npos);
  }
  struct Value {
    std::string_view rule;  // a declaration of the stylesheet
    bool in_light;
    bool in_dark;
  };
  // The eight-digit forms are the primary colour with 12 or 18 appended as an alpha. The light
  // sheet keeps blue and the light palette, and the dark one teal and the dark palette. The 8px
  // radius belongs to both.
  const std::vector<Value> values = {
      {"background: #3b82f612;", true, false},
      {"0 0 0 3px #3b82f618;", true, false},
      {"background: #14b8a612;", false, true},
      {"0 0 0 3px #14b8a618;", false, true},
      {"accent-color: #14b8a6;", false, true},
      {"background: #f8fafc;", true, false},
      {"background: #0f172a;", false, true},
      {"border-right: 1px solid #e2e8f0;", true, false},
      {"border-right: 1px solid #1e293b;", false, true},
      {"background: #f1f5f9;", true, false},
      {"background: #334155;", false, true},
      {"color: #e2e8f0;", false, true},
      {"border-radius: 8px;", true, true},
  };
  for (const Value& value : values) {
    EXPECT_EQ(light_style.find(value.rule) != std::string::npos, value.in_light) << value.rule;
    EXPECT_EQ(dark_style.find(value.rule) != std::string::npos, value.in_dark) << value.rule;
  }
}

// Only the exact value "1" turns updating on; unset, empty or any other value compares instead.
bool updating() {
  const char* update = std::getenv("PELLIX_UPDATE_GOLDEN");
  return update != nullptr && std::string_view(update) == "1";
}

// The first line where two texts differ, both versions, for a readable failure.
std::string first_difference(const std::string& actual, const std::string& expected) {
  std::istringstream actual_lines(actual);
  std::istringstream expected_lines(expected);
  std::string a;
  std::string e;
  // When the texts are equal, both streams end together and the loop returns, so it always ends.
  for (int number = 1;; ++number) {
    const bool has_a = static_cast<bool>(std::getline(actual_lines, a));
    const bool has_e = static_cast<bool>(std::getline(expected_lines, e));
    if (!has_a && !has_e) return "the same lines, different line ends";
    // A side that has ended is shown as "(end)". Unequal has_ flags count as a difference even
    // when the line variables hold equal texts.
    if (a != e || has_a != has_e) {
      return "line " + std::to_string(number) + "\n  actual:   " + (has_a ? a : "(end)") +
             "\n  expected: " + (has_e ? e : "(end)");
    }
  }
}

// Compares `document` with the expected file, or rewrites the file when updating.
void expect_document(const std::string& document, const std::string& name) {
  // The expected files sit in the html folder of the unit data directory given to the build.
  const std::string path = std::string(PELLIX_UNIT_DATA_DIR) + "/html/" + name;
  if (updating()) {
    // When updating, the document is written and the test returns without comparing, so the run
    // passes whatever was produced.
    std::ofstream(path, std::ios::binary) << document;
    return;
  }
  const std::string expected = read_text(path);
  // The failure message shows only the first differing line rather than both whole documents.
  EXPECT_TRUE(document == expected) << path << " differs at "
                                    << first_difference(document, expected);
}

TEST(HtmlDocument, SampleProgram) {
  // The fixed clock keeps the conditional ids in the expected file the same from run to run.
  const Program program = parse_program(read_text(PELLIX_EXAMPLES_DIR "/sample.plx"));
  const HtmlGenerator generator(program, "http://localhost:3000", fixed_clock);
  expect_document(generator.generate_shell(program), "sample_program.html");
}

TEST(HtmlDocument, DarkAppWithEveryItemKind) {
  const Program program = parse_program(read_text(PELLIX_UNIT_DATA_DIR "/html/every_item.plx"));
  const HtmlGenerator generator(program, "http://localhost:43817", fixed_clock);
  // The base URL comes back exactly as given.
  EXPECT_EQ(generator.base_url(), "http://localhost:43817");
  expect_document(generator.generate_shell(program), "every_item.html");
}

// The frame alone: 28 lines, with the blocks that have none of their own empty. Nothing is
// loaded from elsewhere (no web font).
TEST(HtmlDocument, ProgramWithoutPagesOrApp) {
  const Program program = parse_program("flow f:\n  return 1\n");
  const HtmlGenerator generator(program, "http://localhost:3000", fixed_clock);
  const std::string document = generator.generate_shell(program);
  const std::string style = stylesheet(generator.theme());
  const std::string script = page_script("http://localhost:3000");
  // Cut the inserted blocks out so that the frame's own lines can be counted.
  std::string frame = document;
  // find must locate the stylesheet and the script, or replace throws std::out_of_range. Swapping
  // each for a marker leaves only the frame's own markup to compare.
  frame.replace(frame.find(style), style.size(), "STYLE");
  frame.replace(frame.find(script), script.size(), "SCRIPT");
  // The check runs on the whole document, the inserted stylesheet and script included.
  EXPECT_EQ(document.find("https://"), std::string::npos);
  // With no pages, the nav line and main's content are lines holding only their indentation.
  // Without an app declaration, the title and brand take the default name and the logo letter is
  // P.
  EXPECT_EQ(frame,
            "<!DOCTYPE html>\n"
            "<html lang=\"en\" data-theme=\"light\">\n"
            "<head>\n"
            "  <meta charset=\"UTF-8\">\n"
            "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
            "  <title>Pellix App</title>\n"
            "  <style>STYLE</style>\n"
            "</head>\n"
            "<body>\n"
            "  <aside class=\"sidebar\" id=\"sidebar\">\n"
            "    <div class=\"sidebar-brand\">\n"
            "      <div class=\"logo-text\">P</div>\n"
            "      <span class=\"brand-name\">Pellix App</span>\n"
            "    </div>\n"
            "    \n"
            "    <div class=\"sidebar-footer\">\n"
            "      <span class=\"powered-by\">Built with Pellix</span>\n"
            "    </div>\n"
            "  </aside>\n"
            "  <div class=\"content\">\n"
            "    <button type=\"button\" class=\"menu-button\" aria-controls=\"sidebar\" "
            "aria-expanded=\"false\">Menu</button>\n"
            "    <main>\n"
            "      \n"
            "    </main>\n"
            "  </div>\n"
            "  <script>SCRIPT</script>\n"
            "</body>\n"
            "</html>");
}

// The brand letter is the first whole character of the name, escaped, so "<" becomes "&lt;" while
// É and the rocket keep all their bytes. An empty name leaves the title empty but still shows the
// letter P.
TEST(HtmlDocument, AppNameIsEscapedAndGivesTheBrandLetter) {
  struct Case {
    std::string_view name;
    std::string_view title;
    std::string_view letter;
  };
  const std::vector<Case> cases = {
      {"<b>Tom & Jerry</b>", "&lt;b&gt;Tom &amp; Jerry&lt;/b&gt;", "&lt;"},
      {"\u00c9t\u00e9 Shop", "\u00c9t\u00e9 Shop", "\u00c9"},
      {"\U0001f680 Launch", "\U0001f680 Launch", "\U0001f680"},
      {"", "", "P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program;
    // The second field of the hand-built AppDecl lands in data-theme, so its quote checks the html
    // element's attribute escaping.
    program.declarations.push_back(Declaration{AppDecl{std::string(c.name), "x\"y", {}, {}}});
    const std::string document =
        HtmlGenerator(program, "http://localhost:3000", fixed_clock).generate_shell(program);
    EXPECT_NE(document.find("<html lang=\"en\" data-theme=\"x&quot;y\">"), std::string::npos);
    EXPECT_NE(document.find("<title>" + std::string(c.title) + "</title>"), std::string::npos);
    EXPECT_NE(document.find("<span class=\"brand-name\">" + std::string(c.title) + "</span>"),
              std::string::npos);
    EXPECT_NE(document.find("<div class=\"logo-text\">" + std::string(c.letter) + "</div>"),
              std::string::npos);
  }
}

// The base URL is written into the script as an escaped string. A URL holding a quote and
// "</script>" therefore stays inside both the string and the script element.
TEST(HtmlDocument, ScriptReachesTheApiAtTheGivenBaseUrl) {
  const Program program;
  const std::string bound =
      HtmlGenerator(program, "http://localhost:43817", fixed_clock).generate_shell(program);
  EXPECT_NE(bound.find("var baseUrl = \"http://localhost:43817\";"), std::string::npos);
  const std::string hostile =
      HtmlGenerator(program, "http://x\"</script><b>", fixed_clock).generate_shell(program);
  EXPECT_NE(hostile.find("var baseUrl = \"http://x\\u0022\\u003c/script\\u003e\\u003cb\\u003e\";"),
            std::string::npos);
  EXPECT_EQ(hostile.find("</script><b>"), std::string::npos);
}

// The policy names the texts by their SHA-256 (here of "" and "abc", the standard's own
// examples), adds the API's origin only when it is a plain one, and forbids framing.
TEST(HtmlPolicy, AllowsTheGivenTextsByHashAndOnlyTheOwnServer) {
  const std::string kEmptyHash = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
  const std::string kAbcHash = "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='";
  const std::string kRest =
      "; img-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
  struct Case {
    std::string_view base_url;
    std::string connect;
  };
  // Only the first two addresses, http with a host and port and nothing after, are added to
  // connect-src. A path, a semicolon, https or an empty text leave just 'self', so a base URL
  // cannot add sources of its own to the policy.
  const std::vector<Case> cases = {
      {"http://localhost:3000", "'self' http://localhost:3000"},
      {"http://[::1]:80", "'self' http://[::1]:80"},
      {"http://localhost:3000/app", "'self'"},
      {"http://x; script-src *", "'self'"},
      {"https://localhost:3000", "'self'"},
      {"", "'self'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base_url);
    EXPECT_EQ(content_security_policy("", "abc", c.base_url),
              "default-src 'none'; script-src " + kEmptyHash + "; style-src " + kAbcHash +
                  "; connect-src " + c.connect + kRest);
  }
}

// The generator's policy names the script and stylesheet of its own document.
TEST(HtmlPolicy, NamesTheDocumentsOwnScriptAndStylesheet) {
  const Program program = parse_program("page \"Home\":\n  title is \"Home\"\n");
  const HtmlGenerator generator(program, "http://localhost:3000", fixed_clock);
  const std::string document = generator.generate_shell(program);
  // Returns the text after the first opening tag up to the next closing tag, which is what the
  // policy must hash.
  const auto between = [&](std::string_view open, std::string_view close) {
    const std::size_t start = document.find(open) + open.size();
    return document.substr(start, document.find(close, start) - start);
  };
  // The hashes cover exactly the texts between the tags, so any change to the script or stylesheet
  // text changes the policy with it.
  EXPECT_EQ(generator.content_security_policy(),
            content_security_policy(between("<script>", "</script>"),
                                    between("<style>", "</style>"), "http://localhost:3000"));
}

// The WCAG 2 contrast of two "#rrggbb" colours, worked out here from the definition.
double contrast_of(std::string_view a, std::string_view b) {
  const auto luminance = [](std::string_view hex) {
    double sum = 0;
    const double weights[] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
      const double c = std::stoi(std::string(hex.substr(1 + 2 * i, 2)), nullptr, 16) / 255.0;
      sum += weights[i] * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return sum;
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Every accent, shaded for white text on it and for accent text on either theme's surface,
// reads at a contrast of 4.5 or more, and is shaded no further than that needs; a colour that
// reads already is kept, and one in another form is passed through.
TEST(HtmlContrast, ShadesAreReadableAndNoDarkerThanNeeded) {
  // Each accent is tried on all four grounds. The plain colour and its shade are both measured, so
  // the second check applies only where the accent already reads.
  for (const std::string_view accent :
       {"blue", "indigo", "teal", "yellow", "pink", "orange", "purple", "green", "red"}) {
    for (const std::string_view ground : {"#ffffff", "#e2e8f0", "#1e293b", "#0f172a"}) {
      SCOPED_TRACE(std::string(accent) + " on " + std::string(ground));
      const std::string color(accent_color(accent));
      const std::string shade = readable_shade(color, ground);
      EXPECT_GE(contrast_of(shade, ground), 4.5) << shade;
      if (contrast_of(color, ground) >= 4.5) {
        EXPECT_EQ(shade, color);
      }
    }
  }
  // #1e293b reaches about 14.6 against white by the formula above, well past 4.5, so it comes back
  // as given.
  EXPECT_EQ(readable_shade("#1e293b", "#ffffff"), "#1e293b");
  // #3b82f6 reaches only about 3.7 against white, so it is darkened. #3472d7 lowers each channel
  // by about an eighth and reaches about 4.6.
  EXPECT_EQ(readable_shade("#3b82f6", "#ffffff"), "#3472d7");
  EXPECT_EQ(readable_shade("teal", "#ffffff"), "teal");
  EXPECT_EQ(readable_shade("#14b8a6", "#fff"), "#14b8a6");
}

}  // namespace
}  // namespace pellix
