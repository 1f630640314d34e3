// The controls of forms: the input element each field type is drawn with, in its labelled
// field box. Page forms and the row dialog of a record table share them.
#include <string>
#include <string_view>

#include "web/html.h"

namespace pellix {
namespace {

constexpr std::string_view kRequiredMark =
    "<span class=\"required-mark\" aria-hidden=\"true\"> *</span>";
constexpr std::string_view kChooseRequired = "Choose\u2026";
constexpr std::string_view kChooseOptional = "\u2014";

// How an input of one field type is drawn.
enum class ControlShape { Text, Decimal, TextArea, Currency, Date, Checkbox, File, Color, Select };

struct Control {
  ControlShape shape = ControlShape::Text;
  std::string_view type = "text";  // the input element's type
  std::string_view accept;         // the accept attribute of a file input, when it narrows
};

Control control_for(FieldTypeKind kind) {
  switch (kind) {
    case FieldTypeKind::Text:
    case FieldTypeKind::Percentage:
    case FieldTypeKind::TimeSpan:
    case FieldTypeKind::Files:
    case FieldTypeKind::Address:
    case FieldTypeKind::Signature:
    case FieldTypeKind::List:
    case FieldTypeKind::Custom:
      return {};
    case FieldTypeKind::LongText:
      return {ControlShape::TextArea, "", ""};
    case FieldTypeKind::SecretText:
      return {ControlShape::Text, "password", ""};
    case FieldTypeKind::Int:
    case FieldTypeKind::WholeNumber:
      return {ControlShape::Text, "number", ""};
    case FieldTypeKind::Number:
      return {ControlShape::Decimal, "number", ""};
    case FieldTypeKind::Currency:
      return {ControlShape::Currency, "number", ""};
    case FieldTypeKind::Date:
      return {ControlShape::Date, "date", ""};
    case FieldTypeKind::DateTime:
      return {ControlShape::Date, "datetime-local", ""};
    case FieldTypeKind::Bool:
    case FieldTypeKind::YesOrNo:
      return {ControlShape::Checkbox, "checkbox", ""};
    case FieldTypeKind::Email:
      return {ControlShape::Text, "email", ""};
    case FieldTypeKind::Phone:
      return {ControlShape::Text, "tel", ""};
    case FieldTypeKind::Link:
      return {ControlShape::Text, "url", ""};
    case FieldTypeKind::File:
      return {ControlShape::File, "file", ""};
    case FieldTypeKind::Image:
      return {ControlShape::File, "file", "image/*"};
    case FieldTypeKind::Pdf:
      return {ControlShape::File, "file", ".pdf"};
    case FieldTypeKind::Csv:
      return {ControlShape::File, "file", ".csv"};
    case FieldTypeKind::Color:
      return {ControlShape::Color, "color", ""};
  }
  return {};
}

// ` name="N" id="ID"`, shared by every control.
void append_name_and_id(std::string& out, const FieldControl& field) {
  out += " name=\"";
  append_html_attribute(out, field.name);
  out += "\" id=\"";
  append_html_attribute(out, field.id);
  out += '"';
}

void append_placeholder(std::string& out, const FieldControl& field) {
  if (!field.has_placeholder) return;
  out += " placeholder=\"";
  append_html_attribute(out, field.label);
  out += '"';
}

// A choice field: one option per choice, after an empty one that stands for "not chosen" (a
// required select refuses it).
void append_select(std::string& out, const FieldControl& field) {
  out += "<select";
  append_name_and_id(out, field);
  if (field.required) out += " required";
  out += "><option value=\"\">";
  out += field.required ? kChooseRequired : kChooseOptional;
  out += "</option>";
  for (const std::string& option : field.choices->options) {
    out += "<option value=\"";
    append_html_attribute(out, option);
    out += "\">";
    append_html_text(out, option);
    out += "</option>";
  }
  out += "</select>";
}

void append_control(std::string& out, const Control& control, const FieldControl& field) {
  const std::string_view required = field.required ? " required" : "";
  switch (control.shape) {
    case ControlShape::Text:
    case ControlShape::Decimal:
    case ControlShape::Currency:
      out.append("<input type=\"").append(control.type).append("\"");
      append_name_and_id(out, field);
      append_placeholder(out, field);
      // Without a step a number input refuses every fraction.
      if (control.shape == ControlShape::Decimal) out += " step=\"any\"";
      if (control.shape == ControlShape::Currency) out += " step=\"0.01\"";
      out.append(required).append(" />");
      return;
    case ControlShape::TextArea:
      out += "<textarea";
      append_name_and_id(out, field);
      append_placeholder(out, field);
      out.append(required).append(" rows=\"4\"></textarea>");
      return;
    case ControlShape::Date:
    case ControlShape::File:
      out.append("<input type=\"").append(control.type).append("\"");
      append_name_and_id(out, field);
      if (!control.accept.empty()) out.append(" accept=\"").append(control.accept).append("\"");
      out.append(required).append(" />");
      return;
    case ControlShape::Checkbox:
      out += "<label class=\"toggle\"><input type=\"checkbox\"";
      append_name_and_id(out, field);
      out += " /> ";
      append_html_text(out, field.label);
      out += "</label>";
      return;
    case ControlShape::Color:
      out += "<input type=\"color\"";
      append_name_and_id(out, field);
      out += " />";
      return;
    case ControlShape::Select:
      append_select(out, field);
      return;
  }
}

}  // namespace

// A control inside its field box; every control but a checkbox has a label above it, marked
// when the field is required.
void append_field(std::string& out, const FieldControl& field, std::string_view indent) {
  Control control = control_for(field.kind);
  if (field.choices != nullptr) control = {ControlShape::Select, "", ""};
  if (control.shape == ControlShape::Checkbox) {
    out += "<div class=\"field\">";
    append_control(out, control, field);
    out += "</div>";
    return;
  }
  out.append("<div class=\"field\">\n").append(indent).append("  <label for=\"");
  append_html_attribute(out, field.id);
  out += "\">";
  append_html_text(out, field.label);
  const bool is_marked = field.required && control.shape != ControlShape::Color;
  if (is_marked) out += kRequiredMark;
  out.append("</label>\n").append(indent).append("  ");
  append_control(out, control, field);
  out.append("\n").append(indent).append("</div>");
}

}  // namespace pellix
