// Texts from the body are checked, then stored as the typed values the columns expect: the
// database would otherwise keep "not a number" in a number column without a word.
#include "web/fields.h"

#include <cmath>
#include <utility>
#include <variant>

#include "base/unicode.h"

namespace pellix {
namespace {

constexpr std::string_view kNoSuchField = "record \"{record}\" has no field \"{field}\"";
constexpr std::string_view kSetByServer = "field \"{field}\" is set by the server";
constexpr std::string_view kRequired = "field \"{field}\" is required";
constexpr std::string_view kWholeNumber = "field \"{field}\" must be a whole number";
constexpr std::string_view kNumber = "field \"{field}\" must be a number";
constexpr std::string_view kYesOrNo = "field \"{field}\" must be true or false";
constexpr std::string_view kOneOf = "field \"{field}\" must be one of: ";

std::string fill(std::string_view pattern, std::string_view record, std::string_view field) {
  std::string text(pattern);
  for (const auto& [name, value] : {std::pair<std::string_view, std::string_view>{"{record}", record},
                                    {"{field}", field}}) {
    if (const std::size_t at = text.find(name); at != std::string::npos) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

const FieldDecl* find_field(const RecordDecl& record, std::string_view name) {
  for (const FieldDecl& field : record.fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

const ChoicesDecl* find_choices(const Program& program, std::string_view name) {
  for (const Declaration& declaration : program.declarations) {
    if (const auto* choices = std::get_if<ChoicesDecl>(&declaration.node)) {
      if (choices->name == name) return choices;
    }
  }
  return nullptr;
}

// Whether the field takes values of one kind only, for which an empty text (a form's empty
// input) means nothing.
bool is_typed(const Program& program, const FieldDecl& field) {
  switch (field.field_type.kind) {
    case FieldTypeKind::Int:
    case FieldTypeKind::WholeNumber:
    case FieldTypeKind::Number:
    case FieldTypeKind::Currency:
    case FieldTypeKind::Percentage:
    case FieldTypeKind::Bool:
    case FieldTypeKind::YesOrNo:
      return true;
    case FieldTypeKind::Custom:
      return find_choices(program, field.field_type.name) != nullptr;
    default:
      return false;
  }
}

// The value to store for `text` in `field`, or the rule it breaks.
std::variant<Value, std::string> typed_value(const Program& program, const FieldDecl& field,
                                             std::string text) {
  switch (field.field_type.kind) {
    case FieldTypeKind::Int:
    case FieldTypeKind::WholeNumber: {
      const std::optional<Value> number = number_from_text(trim_unicode_white_space(text));
      if (!number || !number->is(ValueKind::Integer)) return fill(kWholeNumber, "", field.name);
      return *number;
    }
    case FieldTypeKind::Number:
    case FieldTypeKind::Currency:
    case FieldTypeKind::Percentage: {
      const std::optional<Value> number = number_from_text(trim_unicode_white_space(text));
      if (!number || (number->is(ValueKind::Decimal) && !std::isfinite(number->as_decimal()))) {
        return fill(kNumber, "", field.name);
      }
      return *number;
    }
    case FieldTypeKind::Bool:
    case FieldTypeKind::YesOrNo: {
      const std::string word = to_lower(std::string(trim_unicode_white_space(text)));
      if (word == "true" || word == "yes" || word == "1") return Value::boolean(true);
      if (word == "false" || word == "no" || word == "0") return Value::boolean(false);
      return fill(kYesOrNo, "", field.name);
    }
    case FieldTypeKind::Custom:
      if (const ChoicesDecl* choices = find_choices(program, field.field_type.name)) {
        for (const std::string& option : choices->options) {
          if (option == text) return Value::text(std::move(text));
        }
        std::string rule = fill(kOneOf, "", field.name);
        for (std::size_t i = 0; i < choices->options.size(); ++i) {
          if (i > 0) rule += ", ";
          rule += choices->options[i];
        }
        return rule;
      }
      return Value::text(std::move(text));
    default:
      return Value::text(std::move(text));
  }
}

}  // namespace

CheckedFields check_fields(const Program& program, const RecordDecl& record,
                           std::vector<BodyMember> members, bool is_whole_row) {
  CheckedFields checked;
  const auto refuse = [&checked](std::string error, std::string field) {
    checked.entries.clear();
    checked.refusal = FieldRefusal{std::move(error), std::move(field)};
    return std::move(checked);
  };
  for (BodyMember& member : members) {
    const FieldDecl* field = find_field(record, member.key);
    if (field == nullptr) {
      if (member.key == "id" || member.key.starts_with('_')) {
        return refuse(fill(kSetByServer, record.name, member.key), member.key);
      }
      return refuse(fill(kNoSuchField, record.name, member.key), member.key);
    }
    if (member.value && trim_unicode_white_space(*member.value).empty() &&
        is_typed(program, *field)) {
      member.value.reset();
    }
    if (!member.value) {
      if (field->required) return refuse(fill(kRequired, record.name, field->name), field->name);
      checked.entries.push_back({std::move(member.key), Value::nothing()});
      continue;
    }
    std::variant<Value, std::string> value = typed_value(program, *field, std::move(*member.value));
    if (auto* rule = std::get_if<std::string>(&value)) return refuse(std::move(*rule), field->name);
    checked.entries.push_back({std::move(member.key), std::move(std::get<Value>(value))});
  }
  if (is_whole_row) {
    for (const FieldDecl& field : record.fields) {
      if (!field.required) continue;
      bool is_given = false;
      for (const Map::Entry& entry : checked.entries) is_given = is_given || entry.key == field.name;
      if (!is_given) return refuse(fill(kRequired, record.name, field.name), field.name);
    }
  }
  return checked;
}

}  // namespace pellix
