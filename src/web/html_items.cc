// The markup of each page item: titles, texts, data views, forms with their inputs, buttons and
// the containers that hold other items.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/text_format.h"
#include "base/unicode.h"
#include "web/html.h"

namespace pellix {
namespace {

constexpr std::string_view kUnnamedForm = "form";
constexpr std::string_view kStatPlaceholder = "--";
constexpr std::string_view kSmallPanel = "small";
constexpr std::string_view kLargePanel = "large";

const FieldDecl* field_named(const RecordDecl* record, std::string_view name) {
  if (record == nullptr) return nullptr;
  for (const FieldDecl& field : record->fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// A form input, its kind from its declared type; a type that names a choice list is a select
// of its choices. In a form that stores a row of `record`, an input declared as plain text for
// one of its fields takes the field's type, and the field's being required: the server holds
// the value to them.
void append_input(std::string& out, const InputDecl& input, const RecordDecl* record,
                  const PageRenderer& renderer) {
  const FieldDecl* field = field_named(record, input.name);
  const FieldType& type = field != nullptr && input.input_type.kind == FieldTypeKind::Text
                              ? field->field_type
                              : input.input_type;
  const std::string id = "input-" + input.name;
  const FieldControl control{
      .name = input.name,
      .id = id,
      .label = input.label ? std::string_view(*input.label) : input.name,
      .kind = type.kind,
      .choices =
          type.kind == FieldTypeKind::Custom ? renderer.choices_named(type.name) : nullptr,
      .required = input.required || (field != nullptr && field->required),
  };
  append_field(out, control, "  ");
}

void append_form(std::string& out, const FormDecl& form, const PageRenderer& renderer) {
  const std::string_view calls = form.submit ? std::string_view(form.submit->calls) : "";
  out += "<form id=\"form-";
  append_page_slug(out, form.name ? std::string_view(*form.name) : kUnnamedForm);
  out += "\" class=\"form\" data-action=\"";
  append_html_attribute(out, calls);
  out += "\">\n  ";
  // A form posts to its record's collection when its action is the record's route name.
  const RecordDecl* record = renderer.record_named(calls);
  for (std::size_t i = 0; i < form.inputs.size(); ++i) {
    if (i > 0) out += "\n  ";
    append_input(out, form.inputs[i], record, renderer);
  }
  out += "\n  ";
  if (form.submit) {
    out += "<button type=\"submit\" class=\"btn primary\" data-calls=\"";
    append_html_attribute(out, calls);
    out += "\">";
    append_html_text(out, form.submit->label);
    out += "</button>";
  }
  out += "\n</form>";
}

// " " + modifier when there is a non-empty one, for a class list.
void append_modifier_class(std::string& out, const std::optional<std::string>& modifier) {
  if (!modifier || modifier->empty()) return;
  out += ' ';
  append_html_attribute(out, *modifier);
}

// Views of a collection name it lowercased, the way the API serves records; a detail view and
// a stat name the value as written.
void append_show(std::string& out, const ShowDecl& show, PageRenderer& renderer) {
  const std::string source = expression_text(show.expression);
  const std::string_view type = show.display_type;
  const auto open = [&](std::string_view element_and_class) {
    out.append("<").append(element_and_class);
    append_modifier_class(out, show.modifier);
  };
  const auto data_source = [&](std::string_view text, std::string_view data_type) {
    out += "\" data-source=\"";
    append_html_attribute(out, text);
    out.append("\" data-type=\"").append(data_type).append("\">");
  };
  if (type == "table") {
    append_table(out, show, renderer);
  } else if (type == "cards") {
    open("div class=\"card-grid");
    data_source(to_lower(source), "cards");
    out += "</div>";
  } else if (type == "list") {
    open("ul class=\"list");
    data_source(to_lower(source), "list");
    out += "</ul>";
  } else if (type == "timeline") {
    open("div class=\"timeline");
    data_source(to_lower(source), "timeline");
    out += "</div>";
  } else if (type == "detail") {
    open("div class=\"detail");
    data_source(source, "detail");
    out += "</div>";
  } else if (type == "number" || type == "currency") {
    const bool has_label = !show.options.empty() && !show.options.front().label.empty();
    open("div class=\"stat-card");
    out += "\">\n  <span class=\"stat-value\" data-source=\"";
    append_html_attribute(out, source);
    out.append("\">").append(kStatPlaceholder).append("</span>\n  <span class=\"stat-label\">");
    append_html_text(out, has_label ? std::string_view(show.options.front().label) : source);
    out += "</span>\n</div>";
  } else {
    out += "<div data-source=\"";
    append_html_attribute(out, source);
    out += "\">";
    append_html_text(out, source);
    out += "</div>";
  }
}

void append_button(std::string& out, const ButtonDecl& button) {
  out += "<button class=\"btn";
  append_modifier_class(out, button.modifier);
  if (const auto* calls = std::get_if<action::Calls>(&button.action.node)) {
    out += "\" data-calls=\"";
    append_html_attribute(out, calls->flow);
  } else {
    out += "\" data-opens=\"";
    append_page_slug(out, std::get<action::Opens>(button.action.node).page);
  }
  out += "\">";
  append_html_text(out, button.label);
  out += "</button>";
}

// One overload per kind of item; containers hand their items back to the renderer.
struct ItemWriter {
  PageRenderer& renderer;
  std::string& out;

  void operator()(const page::Title& item) {
    out += "<h2>";
    append_html_text(out, item.text);
    out += "</h2>";
  }
  void operator()(const page::Text& item) {
    out += "<p>";
    append_html_text(out, expression_text(item.content));
    out += "</p>";
  }
  void operator()(const page::Show& item) { append_show(out, item.show, renderer); }
  void operator()(const page::Form& item) { append_form(out, item.form, renderer); }
  void operator()(const page::Button& item) { append_button(out, item.button); }
  void operator()(const page::Beside& item) {
    out += "<div class=\"beside\">";
    for (std::size_t i = 0; i < item.items.size(); ++i) {
      if (i > 0) out += '\n';
      out += "<div class=\"beside-item\">";
      renderer.append_item(out, item.items[i]);
      out += "</div>";
    }
    out += "</div>";
  }
  void operator()(const page::Panels& item) {
    out += "<div class=\"panels\">";
    for (std::size_t i = 0; i < item.panels.size(); ++i) {
      if (i > 0) out += '\n';
      append_panel(item.panels[i]);
    }
    out += "</div>";
  }
  void operator()(const page::Card& item) {
    const CardDecl& card = item.card;
    out += "<div class=\"card";
    if (card.modifier) {
      out += " card-";
      append_html_attribute(out, *card.modifier);
    }
    out += "\">";
    if (card.title) {
      out += "<div class=\"card-title\">";
      append_html_text(out, expression_text(*card.title));
      out += "</div>";
    }
    out += "<div class=\"card-body\">";
    renderer.append_items(out, card.body);
    out += "</div></div>";
  }
  void operator()(const page::Divider&) { out += "<hr class=\"divider\" />"; }
  void operator()(const page::Spacer&) { out += "<div class=\"spacer\"></div>"; }
  void operator()(const page::Conditional& item) {
    // The condition is not evaluated: the first branch shows and the stylesheet hides the
    // second.
    const std::int64_t id = renderer.take_conditional_id();
    out += "<div class=\"conditional\" id=\"cond-";
    append_unsigned(out, static_cast<std::size_t>(id));
    out += "\">";
    renderer.append_items(out, item.then_body);
    out += "</div>\n<div class=\"conditional-else\" id=\"cond-";
    append_unsigned(out, static_cast<std::size_t>(id));
    out += "-else\">";
    renderer.append_items(out, item.else_body);
    out += "</div>";
  }

  void append_panel(const PanelDecl& panel) {
    out += "<div class=\"panel";
    if (panel.size == kSmallPanel) out += " panel-sm";
    if (panel.size == kLargePanel) out += " panel-lg";
    out += "\">";
    if (panel.title) {
      out += "<div class=\"panel-header\">";
      append_html_text(out, *panel.title);
      out += "</div>";
    }
    out += "<div class=\"panel-body\">";
    renderer.append_items(out, panel.body);
    out += "</div></div>";
  }
};

}  // namespace

void PageRenderer::append_item(std::string& out, const PageItem& item) {
  std::visit(ItemWriter{*this, out}, item.node);
}

void PageRenderer::append_items(std::string& out, const std::vector<PageItem>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += '\n';
    append_item(out, items[i]);
  }
}

}  // namespace pellix
