// The frame every page shares: the navigation block of the sidebar and one section per page.
#include <algorithm>
#include <string>
#include <string_view>
#include <variant>

#include "base/unicode.h"
#include "web/html.h"

namespace pellix {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

}  // namespace

// is_first also records whether any page was seen: the nav element opens at the first page and
// closes only after one, so a program without pages appends nothing. Later links go on their own
// lines, indented by four spaces.
void append_navigation(std::string& out, const Program& program) {
  bool is_first = true;
  for (const Declaration& declaration : program.declarations) {
    const auto* page = std::get_if<PageDecl>(&declaration.node);
    if (page == nullptr) continue;
    out += is_first ? "<nav class=\"sidebar-nav\">" : "\n    ";
    out += "<a href=\"#\" data-page=\"";
    append_page_slug(out, page->name);
    out += is_first ? "\" class=\"nav-item active\">" : "\" class=\"nav-item\">";
    append_html_text(out, page->name);
    out += "</a>";
    is_first = false;
  }
  if (!is_first) out += "</nav>";
}

// Pages are visited in the same declaration order as append_navigation, so sections line up with
// the links that name their slugs.
void PageRenderer::append_sections(std::string& out, const Program& program) {
  bool is_first = true;
  for (const Declaration& declaration : program.declarations) {
    const auto* page = std::get_if<PageDecl>(&declaration.node);
    if (page == nullptr) continue;
    if (!is_first) out += '\n';
    append_section(out, *page);
    is_first = false;
  }
}

void PageRenderer::append_section(std::string& out, const PageDecl& page) {
  out += "<section id=\"page-";
  append_page_slug(out, page.name);
  out += "\" class=\"page\">";
  append_items(out, page.body);
  out += "</section>";
}

// The first record in declaration order whose lowercased name matches wins. The argument is
// compared as given, so the caller must lowercase it first.
const RecordDecl* PageRenderer::record_named(std::string_view lowered_name) const {
  if (program_ == nullptr) return nullptr;
  for (const Declaration& declaration : program_->declarations) {
    const auto* record = std::get_if<RecordDecl>(&declaration.node);
    if (record != nullptr && to_lower(record->name) == lowered_name) return record;
  }
  return nullptr;
}

// Case-sensitive, unlike record_named; the first choice list with that name wins.
const ChoicesDecl* PageRenderer::choices_named(std::string_view name) const {
  if (program_ == nullptr) return nullptr;
  for (const Declaration& declaration : program_->declarations) {
    const auto* choices = std::get_if<ChoicesDecl>(&declaration.node);
    if (choices != nullptr && choices->name == name) return choices;
  }
  return nullptr;
}

std::int64_t PageRenderer::take_conditional_id() {
  const std::int64_t now = clock_();
  // A clock reading of 1'700'000'000'123'456'789 gives 123456789. Any time before 1970 starts from
  // 0.
  std::int64_t id = now < 0 ? 0 : now % kNanosecondsPerSecond;
  // Each earlier id is searched linearly. A taken 123456789 moves on to 123456790, and 999999999
  // wraps to 0.
  while (std::find(conditional_ids_.begin(), conditional_ids_.end(), id) !=
         conditional_ids_.end()) {
    id = (id + 1) % kNanosecondsPerSecond;
  }
  conditional_ids_.push_back(id);
  return id;
}

}  // namespace pellix
