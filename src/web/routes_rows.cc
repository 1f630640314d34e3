// The REST routes beside the collection routes: a list chosen by a query string, and one row
// by its id, read, changed or deleted. Paths that carry more than a route's own name come here
// after the exact lookup failed, so the routes of today answer as before.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/fields.h"
#include "web/json.h"
#include "web/routes.h"

namespace pellix {
namespace {

constexpr std::string_view kOk = "200 OK";
constexpr std::string_view kBadRequest = "400 Bad Request";
constexpr std::string_view kBadLimit = "limit must be a whole number from 0 to 1000";
constexpr std::string_view kBadOffset = "offset must be a whole number, 0 or more";
constexpr std::string_view kBadOrder = "order must be newest or oldest";
constexpr std::string_view kNoSuchField = "record \"{record}\" has no field \"{field}\"";

constexpr std::string_view kApiPrefix = "/api/";
constexpr std::int64_t kMaxLimit = 1000;

// A query string's value with its escapes undone: "+" is a space, "%XX" a byte.
std::string decode_component(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      unsigned value = 0;
      const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      if (error == std::errc() && end == text.data() + i + 3) {
        decoded += static_cast<char>(value);
        i += 2;
      } else {
        decoded += '%';
      }
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::optional<std::int64_t> whole_number(std::string_view text, std::int64_t most) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > most) {
    return std::nullopt;
  }
  return value;
}

bool is_text_field(const FieldDecl& field) {
  switch (field.field_type.kind) {
    case FieldTypeKind::Text:
    case FieldTypeKind::LongText:
    case FieldTypeKind::Email:
    case FieldTypeKind::Phone:
    case FieldTypeKind::Link:
    case FieldTypeKind::Address:
    case FieldTypeKind::Custom:
      return true;
    default:
      return false;
  }
}

// Whether `name` is a column a client may sort or filter by.
bool is_column(const RecordDecl& record, std::string_view name) {
  if (name == "id") return true;
  if (record.track_changes && (name == "_created_at" || name == "_updated_at")) return true;
  for (const FieldDecl& field : record.fields) {
    if (field.name == name) return true;
  }
  return false;
}

std::string no_such_field(const RecordDecl& record, std::string_view field) {
  std::string text(kNoSuchField);
  text.replace(text.find("{record}"), 8, record.name);
  text.replace(text.find("{field}"), 7, field);
  return text;
}

}  // namespace

void Router::forget_lists() {
  for (Route* record : record_routes_) record->list_answer = {};
}

void Router::respond_by_parts(Request& request, Reply& reply) {
  std::string_view path = request.path;
  std::optional<std::string_view> query;
  if (const std::size_t mark = path.find('?'); mark != std::string_view::npos) {
    query = path.substr(mark + 1);
    path = path.substr(0, mark);
  }
  const auto record_route = [this](std::string_view route_path) -> const Route* {
    const auto found = routes_.find(route_path);
    if (found == routes_.end() || found->second.kind != Route::Kind::Record) return nullptr;
    return &found->second;
  };
  if (query) {
    const Route* route = record_route(path);
    if (route == nullptr) return send(not_found_answer_, request, reply);
    if (request.method != "GET") return send(method_not_allowed_answer_, request, reply);
    return list_by_query(*route, *query, request, reply);
  }
  const std::size_t slash = path.rfind('/');
  if (!path.starts_with(kApiPrefix) || slash < kApiPrefix.size()) {
    return send(not_found_answer_, request, reply);
  }
  const Route* route = record_route(path.substr(0, slash));
  const std::optional<std::int64_t> id = whole_number(path.substr(slash + 1), INT64_MAX);
  if (route == nullptr || !id) return send(not_found_answer_, request, reply);
  if (request.method == "GET") return answer_row(*route, *id, request, reply);
  if (request.method == "PATCH" || request.method == "PUT") {
    return change_row(*route, *id, request, reply);
  }
  if (request.method == "DELETE") return delete_row(*route, *id, request, reply);
  send(method_not_allowed_answer_, request, reply);
}

void Router::list_by_query(const Route& route, std::string_view query, const Request& request,
                           Reply& reply) {
  const RecordDecl& record = *route.record;
  Store::ListQuery list;
  std::string_view rest = query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    const std::string key = decode_component(pair.substr(0, equals));
    const std::string value =
        equals == std::string_view::npos ? std::string() : decode_component(pair.substr(equals + 1));
    if (key == "limit") {
      const auto limit = whole_number(value, kMaxLimit);
      if (!limit) return answer_error(kBadRequest, kBadLimit, request, reply, "limit");
      list.limit = *limit;
    } else if (key == "offset") {
      const auto offset = whole_number(value, INT64_MAX);
      if (!offset) return answer_error(kBadRequest, kBadOffset, request, reply, "offset");
      list.offset = *offset;
    } else if (key == "order") {
      if (value != "newest" && value != "oldest") {
        return answer_error(kBadRequest, kBadOrder, request, reply, "order");
      }
      list.is_newest_first = value == "newest";
    } else if (key == "sort") {
      if (!is_column(record, value)) {
        return answer_error(kBadRequest, no_such_field(record, value), request, reply, value);
      }
      list.sort = value;
    } else if (key == "desc") {
      list.is_descending = value == "1" || value == "true";
    } else if (key == "q") {
      list.search = value;
    } else {
      if (!is_column(record, key)) {
        return answer_error(kBadRequest, no_such_field(record, key), request, reply, key);
      }
      list.filters.emplace_back(key, value);
    }
  }
  for (const FieldDecl& field : record.fields) {
    if (is_text_field(field)) list.search_columns.push_back(field.name);
  }
  const Result<Store::Page> page = database_.list(route.name, list);
  if (!page) return answer_store_error(page.error().message, request, reply);
  body_ = R"({"ok":true,"data":[)";
  for (std::size_t i = 0; i < page->rows.size(); ++i) {
    if (i > 0) body_ += ", ";
    append_json(body_, page->rows[i]);
  }
  body_ += R"(],"total":)";
  body_ += std::to_string(page->total);
  body_ += '}';
  append_json_answer(reply.text, kOk, body_);
  if (request.is_last) mark_closing(reply.text);
}

void Router::answer_row(const Route& route, std::int64_t id, const Request& request,
                        Reply& reply) {
  const Result<std::optional<Map>> row = database_.find_by_id(route.name, id);
  if (!row) return answer_store_error(row.error().message, request, reply);
  if (!*row) return send(not_found_answer_, request, reply);
  body_ = R"({"ok":true,"data":)";
  append_json(body_, **row);
  body_ += '}';
  append_json_answer(reply.text, kOk, body_);
  if (request.is_last) mark_closing(reply.text);
}

void Router::change_row(const Route& route, std::int64_t id, const Request& request,
                        Reply& reply) {
  std::optional<std::vector<BodyMember>> members = read_json_members(request.body);
  if (!members || members->empty()) return send(empty_body_answer_, request, reply);
  CheckedFields checked = check_fields(program_, *route.record, std::move(*members), false);
  if (checked.refusal) {
    return answer_error(kBadRequest, checked.refusal->error, request, reply,
                        checked.refusal->field);
  }
  forget_lists();
  const Result<bool> changed =
      database_.update(route.name, id, checked.entries, route.record->track_changes);
  if (!changed) return answer_store_error(changed.error().message, request, reply);
  if (!*changed) return send(not_found_answer_, request, reply);
  answer_row(route, id, request, reply);
}

void Router::delete_row(const Route& route, std::int64_t id, const Request& request,
                        Reply& reply) {
  forget_lists();
  const Result<bool> removed = database_.remove(route.name, id);
  if (!removed) return answer_store_error(removed.error().message, request, reply);
  if (!*removed) return send(not_found_answer_, request, reply);
  body_ = R"({"ok":true,"id":)";
  body_ += std::to_string(id);
  body_ += '}';
  append_json_answer(reply.text, kOk, body_);
  if (request.is_last) mark_closing(reply.text);
}

}  // namespace pellix
