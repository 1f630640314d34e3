// Written by string building like every other answer, with texts escaped by the JSON writer.
// The document describes the routes as the router serves them: a record's path wins over a
// flow of the same name, and flows named as tests are left out.
#include "web/openapi.h"

#include <set>
#include <string_view>
#include <variant>
#include <vector>

#include "base/unicode.h"
#include "web/json.h"
#include "web/routes.h"

namespace pellix {
namespace {

constexpr std::string_view kVersion = "0.1.0";
constexpr std::string_view kDefaultTitle = "Pellix app";

constexpr std::string_view kErrorSchema =
    R"({"type":"object","properties":{"error":{"type":"string"},"field":{"type":"string"}},)"
    R"("required":["error"]})";
constexpr std::string_view kErrorReply =
    R"({"description":"The request is refused","content":{"application/json":{"schema":)"
    R"({"$ref":"#/components/schemas/Error"}}}})";

const ChoicesDecl* find_choices(const Program& program, std::string_view name) {
  for (const Declaration& declaration : program.declarations) {
    if (const auto* choices = std::get_if<ChoicesDecl>(&declaration.node)) {
      if (choices->name == name) return choices;
    }
  }
  return nullptr;
}

// The schema of a field's stored value (`is_input`: of the value a client sends).
void append_field_schema(std::string& out, const Program& program, const FieldDecl& field,
                         bool is_input) {
  const std::string_view null = field.required && is_input ? "" : ",\"null\"";
  switch (field.field_type.kind) {
    case FieldTypeKind::Int:
    case FieldTypeKind::WholeNumber:
      out += is_input ? R"({"type":["integer","string")" : R"({"type":["integer")";
      break;
    case FieldTypeKind::Number:
    case FieldTypeKind::Currency:
    case FieldTypeKind::Percentage:
      out += is_input ? R"({"type":["number","string")" : R"({"type":["number")";
      break;
    case FieldTypeKind::Bool:
    case FieldTypeKind::YesOrNo:
      out += is_input ? R"({"type":["boolean","string")" : R"({"type":["integer")";
      break;
    default:
      if (const ChoicesDecl* choices = find_choices(program, field.field_type.name);
          choices != nullptr && field.field_type.kind == FieldTypeKind::Custom) {
        out += R"({"enum":[)";
        for (const std::string& option : choices->options) {
          append_json_text(out, option);
          out += ',';
        }
        out += "null]}";
        return;
      }
      out += R"({"type":["string")";
      break;
  }
  out += null;
  out += "]}";
}

void append_record_schemas(std::string& out, const Program& program, const RecordDecl& record) {
  // The row as the server gives it back.
  append_json_text(out, record.name);
  out += R"(:{"type":"object","properties":{"id":{"type":"integer"})";
  for (const FieldDecl& field : record.fields) {
    out += ',';
    append_json_text(out, field.name);
    out += ':';
    append_field_schema(out, program, field, false);
  }
  if (record.track_changes) {
    out += R"(,"_created_at":{"type":"string"},"_updated_at":{"type":"string"})";
  }
  out += R"(},"required":["id"]},)";
  // The fields a client sends.
  append_json_text(out, record.name + "Input");
  out += R"(:{"type":"object","additionalProperties":false,"properties":{)";
  bool is_first = true;
  for (const FieldDecl& field : record.fields) {
    if (!is_first) out += ',';
    is_first = false;
    append_json_text(out, field.name);
    out += ':';
    append_field_schema(out, program, field, true);
  }
  out += "}";
  std::vector<const FieldDecl*> required;
  for (const FieldDecl& field : record.fields) {
    if (field.required) required.push_back(&field);
  }
  if (!required.empty()) {
    out += R"(,"required":[)";
    for (std::size_t i = 0; i < required.size(); ++i) {
      if (i > 0) out += ',';
      append_json_text(out, required[i]->name);
    }
    out += ']';
  }
  out += "},";
}

void append_json_content(std::string& out, std::string_view schema) {
  out += R"("content":{"application/json":{"schema":)";
  out += schema;
  out += "}}";
}

std::string reference(std::string_view name) {
  std::string text = R"({"$ref":"#/components/schemas/)";
  text += name;
  text += "\"}";
  return text;
}

void append_reply(std::string& out, std::string_view status, std::string_view description,
                  std::string_view schema) {
  append_json_text(out, status);
  out += R"(:{"description":)";
  append_json_text(out, description);
  out += ',';
  append_json_content(out, schema);
  out += '}';
}

void append_record_paths(std::string& out, const RecordDecl& record) {
  const std::string table = to_lower(record.name);
  const std::string row = reference(record.name);
  const std::string input = reference(record.name + "Input");
  const std::string list = R"({"type":"object","properties":{"ok":{"type":"boolean"},"data":)"
                           R"({"type":"array","items":)" + row +
                           R"(},"total":{"type":"integer"}},"required":["ok","data"]})";
  const std::string one = R"({"type":"object","properties":{"ok":{"type":"boolean"},"data":)" +
                          row + R"(},"required":["ok","data"]})";
  const std::string id = R"({"type":"object","properties":{"ok":{"type":"boolean"},)"
                         R"("id":{"type":"integer"}},"required":["ok","id"]})";
  const auto query = [](std::string_view name, std::string_view schema,
                        std::string_view description) {
    std::string text = R"({"name":")";
    text += name;
    text += R"(","in":"query","required":false,"description":)";
    append_json_text(text, description);
    text += R"(,"schema":)";
    text += schema;
    text += '}';
    return text;
  };

  append_json_text(out, "/api/" + table);
  out += R"(:{"get":{"summary":)";
  append_json_text(out, "The newest " + record.name + " rows, oldest first");
  out += R"(,"parameters":[)";
  out += query("limit", R"({"type":"integer","minimum":0,"maximum":1000})", "rows at most (100)");
  out += ',' + query("offset", R"({"type":"integer","minimum":0})", "rows skipped");
  out += ',' + query("order", R"({"enum":["newest","oldest"]})", "which end of the table");
  out += ',' + query("sort", R"({"type":"string"})", "a field to order by");
  out += ',' + query("desc", R"({"type":"string"})", "1: sort from the highest");
  out += ',' + query("q", R"({"type":"string"})", "text found in any text field");
  out += R"(],"responses":{)";
  append_reply(out, "200", "The rows", list);
  out += ',';
  append_json_text(out, "400");
  out += ':';
  out += kErrorReply;
  out += R"(}},"post":{"summary":)";
  append_json_text(out, "Adds a " + record.name);
  out += R"(,"requestBody":{"required":true,)";
  append_json_content(out, input);
  out += R"(},"responses":{)";
  append_reply(out, "201", "Stored", id);
  out += R"(,"400":)";
  out += kErrorReply;
  out += "}}},";

  append_json_text(out, "/api/" + table + "/{id}");
  out += R"(:{"parameters":[{"name":"id","in":"path","required":true,)"
         R"("schema":{"type":"integer"}}],"get":{"responses":{)";
  append_reply(out, "200", "The row", one);
  out += R"(,"404":)";
  out += kErrorReply;
  out += "}},";
  for (const std::string_view method : {"patch", "put"}) {
    append_json_text(out, method);
    out += R"(:{"requestBody":{"required":true,)";
    append_json_content(out, input);
    out += R"(},"responses":{)";
    append_reply(out, "200", "The changed row", one);
    out += R"(,"400":)";
    out += kErrorReply;
    out += R"(,"404":)";
    out += kErrorReply;
    out += "}},";
  }
  out += R"("delete":{"responses":{)";
  append_reply(out, "200", "Deleted", id);
  out += R"(,"404":)";
  out += kErrorReply;
  out += "}}},";
}

void append_flow_path(std::string& out, const FlowDecl& flow) {
  append_json_text(out, "/api/" + flow.name);
  out += ":{";
  out += flow.params.empty() ? R"("get":{)" : R"("post":{)";
  out += R"("summary":)";
  append_json_text(out, "Runs the flow " + flow.name);
  if (!flow.params.empty()) {
    out += R"(,"requestBody":{"required":false,)";
    std::string schema = R"({"type":"object","additionalProperties":false,"properties":{)";
    for (std::size_t i = 0; i < flow.params.size(); ++i) {
      if (i > 0) schema += ',';
      append_json_text(schema, flow.params[i].name);
      schema += R"(:{"type":["string","number","boolean","object","array","null"]})";
    }
    schema += "}}";
    append_json_content(out, schema);
    out += '}';
  }
  out += R"(,"responses":{)";
  append_reply(out, "200", "The flow's result and the cost of its model calls",
               R"({"type":"object","properties":{"ok":{"type":"boolean"},"result":{},)"
               R"("cost":{"type":"number"}},"required":["ok","result","cost"]})");
  out += R"(,"400":)";
  out += kErrorReply;
  out += R"(,"403":)";
  out += kErrorReply;
  out += R"(,"500":)";
  out += kErrorReply;
  out += R"(,"503":)";
  out += kErrorReply;
  out += R"(,"504":)";
  out += kErrorReply;
  out += "}}},";
}

}  // namespace

std::string openapi_document(const Program& program) {
  std::string title(kDefaultTitle);
  for (const Declaration& declaration : program.declarations) {
    if (const auto* app = std::get_if<AppDecl>(&declaration.node)) title = app->name;
  }
  std::string out = R"({"openapi":"3.1.0","info":{"title":)";
  append_json_text(out, title);
  out += R"(,"version":")";
  out += kVersion;
  out += R"("},"paths":{"/api/health":{"get":{"summary":"Whether the server is up","responses":{)";
  append_reply(out, "200", "Up",
               R"({"type":"object","properties":{"ok":{"type":"boolean"},)"
               R"("version":{"type":"string"}},"required":["ok","version"]})");
  out += "}}},";
  // A path is served by the first route that claims it.
  std::set<std::string> taken = {"/api/health", "/api/openapi.json"};
  for (const Declaration& declaration : program.declarations) {
    if (const auto* record = std::get_if<RecordDecl>(&declaration.node)) {
      if (taken.insert("/api/" + to_lower(record->name)).second) {
        append_record_paths(out, *record);
      }
    }
  }
  for (const Declaration& declaration : program.declarations) {
    if (const auto* flow = std::get_if<FlowDecl>(&declaration.node)) {
      if (is_served_flow(*flow) && taken.insert("/api/" + flow->name).second) {
        append_flow_path(out, *flow);
      }
    }
  }
  out.pop_back();  // the last comma
  out += R"(},"components":{"schemas":{"Error":)";
  out += kErrorSchema;
  out += ',';
  std::set<std::string> described;
  for (const Declaration& declaration : program.declarations) {
    if (const auto* record = std::get_if<RecordDecl>(&declaration.node)) {
      if (described.insert(to_lower(record->name)).second) {
        append_record_schemas(out, program, *record);
      }
    }
  }
  out.pop_back();
  out += "}}}";
  return out;
}

}  // namespace pellix
