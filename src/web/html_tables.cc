// The markup of a table item. A table of a declared record has a heading per column and, around
// it, what a person needs to work with the rows: a search box, a filter per choice field,
// paging, and a dialog that shows one row to edit or delete. The script fills and drives them;
// a table of anything else is a bare table the script fills with every property.
#include <string>
#include <string_view>
#include <vector>

#include "base/text_format.h"
#include "base/unicode.h"
#include "web/html.h"

namespace pellix {
namespace {

constexpr std::string_view kSearchLabel = "Search";
constexpr std::string_view kAllChoices = "All";
constexpr std::string_view kPrevious = "Previous";
constexpr std::string_view kNext = "Next";
constexpr std::string_view kSave = "Save";
constexpr std::string_view kDelete = "Delete";
constexpr std::string_view kClose = "Close";

// The stored times a table shows when its columns name them: the column word, the property
// the API sends, and the heading.
struct TimeColumn {
  std::string_view column;
  std::string_view key;
  std::string_view heading;
};
constexpr TimeColumn kTimeColumns[] = {
    {"created", "_created_at", "Created"},
    {"updated", "_updated_at", "Updated"},
};

// A heading for a field name: "_" read as a space and the first letter capitalised
// ("due_date" gives "Due date").
std::string column_heading(std::string_view name) {
  std::string heading(name);
  for (char& c : heading) {
    if (c == '_') c = ' ';
  }
  if (!heading.empty() && heading[0] >= 'a' && heading[0] <= 'z') heading[0] -= 'a' - 'A';
  return heading;
}

// How the script shows a field's values: yes/no fields (stored as 1 and 0) as "yes" and "no";
// every other field as its value.
std::string_view field_kind(const FieldDecl& field) {
  const FieldTypeKind kind = field.field_type.kind;
  return kind == FieldTypeKind::Bool || kind == FieldTypeKind::YesOrNo ? "yes-no" : "";
}

void append_heading(std::string& out, std::string_view key, std::string_view heading,
                    std::string_view kind) {
  out += "<th scope=\"col\" data-key=\"";
  append_html_attribute(out, key);
  if (!kind.empty()) out.append("\" data-kind=\"").append(kind);
  out += "\">";
  append_html_text(out, heading);
  out += "</th>";
}

// The heading of one column a table names: a declared field, else a stored time. A name that
// is neither (the checker refuses it) still gets its heading and an empty cell.
void append_named_heading(std::string& out, const RecordDecl& record, std::string_view column) {
  for (const FieldDecl& field : record.fields) {
    if (field.name == column) {
      return append_heading(out, column, column_heading(column), field_kind(field));
    }
  }
  for (const TimeColumn& time : kTimeColumns) {
    if (time.column == column) return append_heading(out, time.key, time.heading, "time");
  }
  append_heading(out, column, column_heading(column), "");
}

// The head row of a table of a declared record: a heading per named column in their order, or
// else per declared field in declaration order (the stored times left out), each naming its
// property in data-key. Empty for anything else, so that the script shows every property.
void append_table_head(std::string& out, const RecordDecl* record,
                       const std::vector<std::string>& columns) {
  if (record == nullptr || (record->fields.empty() && columns.empty())) return;
  out += "<tr>";
  if (!columns.empty()) {
    for (const std::string& column : columns) append_named_heading(out, *record, column);
  } else {
    for (const FieldDecl& field : record->fields) {
      append_heading(out, field.name, column_heading(field.name), field_kind(field));
    }
  }
  out += "</tr>";
}

const ChoicesDecl* choices_of(const FieldDecl& field, const PageRenderer& renderer) {
  if (field.field_type.kind != FieldTypeKind::Custom) return nullptr;
  return renderer.choices_named(field.field_type.name);
}

// `prefix` + "-" + `name`: an id unique in the document, as the prefix is.
std::string element_id(std::string_view prefix, std::string_view name) {
  std::string id(prefix);
  id += '-';
  id += name;
  return id;
}

// The search box and a select per choice field, each with its label.
void append_tools(std::string& out, const RecordDecl& record, std::string_view prefix,
                  const PageRenderer& renderer) {
  const std::string search_id = element_id(prefix, "search");
  out += "\n  <div class=\"table-tools\">\n    <div class=\"field\"><label for=\"";
  out.append(search_id).append("\">").append(kSearchLabel);
  out.append("</label><input type=\"search\" id=\"").append(search_id);
  out += "\" data-search /></div>";
  for (const FieldDecl& field : record.fields) {
    const ChoicesDecl* choices = choices_of(field, renderer);
    if (choices == nullptr) continue;
    const std::string filter_id = element_id(prefix, "filter-" + page_slug(field.name));
    out.append("\n    <div class=\"field\"><label for=\"").append(filter_id).append("\">");
    append_html_text(out, column_heading(field.name));
    out.append("</label><select id=\"").append(filter_id).append("\" data-filter=\"");
    append_html_attribute(out, field.name);
    out.append("\"><option value=\"\">").append(kAllChoices).append("</option>");
    for (const std::string& option : choices->options) {
      out += "<option value=\"";
      append_html_attribute(out, option);
      out += "\">";
      append_html_text(out, option);
      out += "</option>";
    }
    out += "</select></div>";
  }
  out += "\n  </div>";
}

void append_pager(std::string& out) {
  out += "\n  <div class=\"pager\"><button type=\"button\" class=\"btn\" data-pager=\"previous\">";
  out.append(kPrevious).append("</button><span class=\"pager-status\" aria-live=\"polite\">");
  out += "</span><button type=\"button\" class=\"btn\" data-pager=\"next\">";
  out.append(kNext).append("</button></div>");
}

// The dialog a row opens in: a control per declared field, the stored times when the record
// keeps them, and the buttons that save, delete and close.
void append_row_dialog(std::string& out, const RecordDecl& record, std::string_view prefix,
                       const PageRenderer& renderer) {
  const std::string title_id = element_id(prefix, "title");
  out.append("\n  <dialog class=\"row-dialog\" aria-labelledby=\"").append(title_id);
  out.append("\">\n    <form class=\"form row-form\">\n      <h3 id=\"").append(title_id);
  out += "\">";
  append_html_text(out, record.name);
  out += "</h3>";
  for (const FieldDecl& field : record.fields) {
    const std::string id = element_id(prefix, "field-" + page_slug(field.name));
    const std::string heading = column_heading(field.name);
    const FieldControl control{
        .name = field.name,
        .id = id,
        .label = heading,
        .kind = field.field_type.kind,
        .choices = choices_of(field, renderer),
        .required = field.required,
        .has_placeholder = false,
    };
    out += "\n      ";
    append_field(out, control, "      ");
  }
  if (record.track_changes) out += "\n      <p class=\"row-times\"></p>";
  out += "\n      <div class=\"row-actions\"><button type=\"submit\" class=\"btn primary\">";
  out.append(kSave).append(
      "</button><button type=\"button\" class=\"btn danger\" data-row-delete>");
  out.append(kDelete).append("</button><button type=\"button\" class=\"btn\" data-row-close>");
  out.append(kClose).append("</button></div>\n    </form>\n  </dialog>");
}

}  // namespace

void append_table(std::string& out, const ShowDecl& show, PageRenderer& renderer) {
  const std::string lowered = to_lower(expression_text(show.expression));
  const RecordDecl* record = renderer.record_named(lowered);
  std::string prefix = "table-";
  append_unsigned(prefix, renderer.take_table_number());
  out += "<div class=\"table-container";
  if (show.modifier && !show.modifier->empty()) {
    out += ' ';
    append_html_attribute(out, *show.modifier);
  }
  out += "\">";
  if (record != nullptr) append_tools(out, *record, prefix, renderer);
  out += "\n  <table data-source=\"";
  append_html_attribute(out, lowered);
  out += "\" data-type=\"table\">\n    <thead>";
  append_table_head(out, record, show.columns);
  out += "</thead>\n    <tbody></tbody>\n  </table>";
  if (record != nullptr) {
    append_pager(out);
    append_row_dialog(out, *record, prefix, renderer);
  }
  out += "\n</div>";
}

}  // namespace pellix
