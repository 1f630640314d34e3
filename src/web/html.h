// The web app of a program: one self-contained HTML document with a sidebar that links every
// page, one section per page, a stylesheet themed from the app declaration and a script that
// switches pages and talks to the API server. The markup is static: expressions are shown as
// short texts and never evaluated; elements that hold data name their API source for the
// script.
//
// Every text taken from the program is escaped for where it lands (element text, a
// double-quoted attribute, a script string), and the script writes what the API sends with
// textContent, so neither a program nor a stored record can add markup to the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/ast.h"

namespace pellix {

// ---------------------------------------------------------------------------------------------
// The document, as the API server builds and serves it

// Nanoseconds since 1970 by the wall clock (negative before 1970).
using WallClock = std::int64_t (*)();

// The system's wall clock.
std::int64_t read_wall_clock();

// The names and colours a document is themed with. Colours are CSS colour texts.
struct HtmlTheme {
  std::string app_name = "Pellix App";
  std::string theme = "light";  // only the exact text "dark" gives the dark colours
  std::string accent = "blue";
  std::string_view font = "Inter";  // used when installed; the system's font otherwise
  std::string_view primary_color = "#3b82f6";  // the accent colour
  std::string_view background_color = "#f8fafc";
  std::string_view text_color = "#1e293b";
  std::string_view radius = "8px";

  bool is_dark() const { return theme == "dark"; }
};

// The colour of an accent name (exact, case-sensitive); blue's for a name it does not know.
std::string_view accent_color(std::string_view accent);

// The theme of `program`: each app declaration in turn sets the name and, when it gives them,
// the theme and accent, so a later declaration overrides an earlier one field by field.
HtmlTheme theme_of(const Program& program);

// Whether the page asks for the server's token when an API call is refused for the lack of it.
enum class TokenPrompt { Never, OnRefusal };

class HtmlGenerator {
 public:
  // Themes the document from the app declarations of `program`. `base_url` is where the
  // page's script reaches the API: the server's plain-HTTP address with the port it actually
  // bound and no trailing slash ("http://localhost:3000"); the script calls base_url + "/api/"
  // + a name (see page_script for a page opened at 127.0.0.1); empty, it calls the origin the
  // page was opened at. `clock` gives the ids of conditional blocks; `prompt` says whether the
  // page asks for a token.
  HtmlGenerator(const Program& program, std::string base_url, WallClock clock = read_wall_clock,
                TokenPrompt prompt = TokenPrompt::Never);

  // The whole document, 28 lines joined by line feeds without a final one: the head with the
  // stylesheet, the sidebar with the navigation of `program`'s pages, the menu button that shows
  // it on narrow screens, one section per page and the script. Never fails; cheap enough to
  // call per request (one growing buffer, the stylesheet and script made once in the
  // constructor).
  std::string generate_shell(const Program& program) const;

  // The Content-Security-Policy header value to serve the document with: only its own style
  // and script elements (by their hashes) and calls to its own server, no framing.
  std::string content_security_policy() const;

  const HtmlTheme& theme() const { return theme_; }
  const std::string& base_url() const { return base_url_; }

 private:
  HtmlTheme theme_;
  std::string base_url_;
  std::string stylesheet_;
  std::string script_;
  WallClock clock_;
};

// ---------------------------------------------------------------------------------------------
// Pieces of the document

// The route a page is listed under: its name lowercased (full Unicode mapping) with every
// space (U+0020) turned into "-"; other characters stay ("My Tasks!" gives "my-tasks!").
std::string page_route(std::string_view page_name);

// The identifier made from a page or form name: its route keeping only ASCII letters and
// digits, "-" and non-ASCII letters and numbers ("Order History!" gives "order-history",
// "my_page" gives "mypage"). Safe in any attribute as it is.
std::string page_slug(std::string_view name);
void append_page_slug(std::string& out, std::string_view name);

// The short text a page item shows for an expression: numbers, texts, yes/no values, names and
// member chains ("user.name") as written; "..." for anything that would need evaluating.
std::string expression_text(const Expression& expression);
void append_expression_text(std::string& out, const Expression& expression);

// Appends `text` escaped as element content: "&", "<" and ">" become references.
void append_html_text(std::string& out, std::string_view text);

// Appends `text` escaped for a double- or single-quoted attribute value: also '"' and "'".
void append_html_attribute(std::string& out, std::string_view text);

// Appends `text` as a double-quoted JavaScript string that is safe inside a script element:
// quotes, backslashes, line breaks, control characters and "<", ">", "&" become \u escapes.
void append_script_string(std::string& out, std::string_view text);

// The navigation block: empty without pages, else a nav element with one link per page, the
// first one active.
void append_navigation(std::string& out, const Program& program);

// Renders pages and their items. A conditional block takes its id from the wall clock; the ids
// one renderer gives are all different, also when the clock has not moved between two blocks.
class PageRenderer {
 public:
  explicit PageRenderer(WallClock clock = read_wall_clock) : clock_(clock) {}
  // Tables of `program`'s records take their headings from the record's fields when the show
  // names no columns; `program` must outlive the renderer.
  PageRenderer(WallClock clock, const Program& program) : clock_(clock), program_(&program) {}

  // Every page's section in program order, joined by line feeds.
  void append_sections(std::string& out, const Program& program);

  // One page: a section whose id is "page-" + the page's slug, holding its items.
  void append_section(std::string& out, const PageDecl& page);

  // The fragment of one item; nested items are rendered in turn.
  void append_item(std::string& out, const PageItem& item);

  // The fragments of `items` joined by line feeds.
  void append_items(std::string& out, const std::vector<PageItem>& items);

  // A conditional block's id number: the clock's nanoseconds within its second (0 before
  // 1970), moved on to the next free number when this renderer already gave it.
  std::int64_t take_conditional_id();

  // The record whose name, lowercased, is `lowered_name`; null when there is none or the
  // renderer was given no program.
  const RecordDecl* record_named(std::string_view lowered_name) const;

  // The choice list called `name` exactly; null when there is none or no program.
  const ChoicesDecl* choices_named(std::string_view name) const;

  // A number for the next table, counting from 1, so that the ids inside it are unique.
  std::size_t take_table_number() { return ++tables_; }

 private:
  WallClock clock_;
  const Program* program_ = nullptr;
  std::vector<std::int64_t> conditional_ids_;
  std::size_t tables_ = 0;
};

// Appends a table item: a bare table that the script fills with every property, or for a
// record's table the headings of its columns, the search box, filters, pager and row dialog.
void append_table(std::string& out, const ShowDecl& show, PageRenderer& renderer);

// One control of a form: the name it is sent by, its element id, its label, and the kind of
// value it takes. A control with `choices` is a select of them.
struct FieldControl {
  std::string_view name;
  std::string_view id;
  std::string_view label;
  FieldTypeKind kind = FieldTypeKind::Text;
  const ChoicesDecl* choices = nullptr;
  bool required = false;
  bool has_placeholder = true;  // the label, repeated inside an empty text box
};

// Appends a control in its field box: a labelled control (the label marked when required) on
// lines indented by `indent` and two spaces, or a checkbox inside its own label.
void append_field(std::string& out, const FieldControl& field, std::string_view indent);

// `color` ("#rrggbb"), or the nearest shade of it toward black (on a light `against`) or white
// (on a dark one) that has a contrast of at least 4.5 to `against`. A colour in another form is
// returned as it is.
std::string readable_shade(std::string_view color, std::string_view against);

// The stylesheet (inside the style element): fixed rules with the theme's font and colours.
// Only fixed texts reach it, never a text of the program.
std::string stylesheet(const HtmlTheme& theme);

// The policy that allows exactly the script and stylesheet texts given (by SHA-256 hashes),
// calls to the page's own origin and to `base_url` when it is a plain http origin, and forbids
// everything else, framing included.
std::string content_security_policy(std::string_view script, std::string_view stylesheet,
                                    std::string_view base_url);

// The script (inside the script element) that switches pages, fills tables, posts forms and
// call buttons to base_url + "/api/" + name, and opens pages from buttons. When `base_url` is
// a loopback origin ("http://localhost:3000") and the page was opened at the same server under
// the other loopback name ("http://127.0.0.1:3000"), the page's own origin takes its place, so
// that no call is cross-origin. With `prompt` OnRefusal, a call refused with 401 asks for the
// token in a dialog, keeps it for the browser session and sends it with every call.
std::string page_script(std::string_view base_url, TokenPrompt prompt = TokenPrompt::Never);

// Pieces of the script, in the order it joins them after its own start: the tables
// (html_script_tables.cc), then the forms and call buttons (html_script_forms.cc).
std::string_view table_script();
// The piece that asks for the token and sends it (html_script_token.cc), joined after the
// script's start when the server asks for one.
std::string_view token_script();
std::string_view form_script();

}  // namespace pellix
