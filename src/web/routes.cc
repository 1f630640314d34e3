// Routes are looked up by exact path in one table made at start-up, in which an earlier route
// keeps a path against a later one: the page, then health and the OpenAPI document, then
// records, then flows. Paths with a query string or a row id go on to routes_rows.cc. Every
// answer that never changes is framed once.
#include "web/routes.h"

#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include "base/allocation_budget.h"
#include "base/text_format.h"
#include "base/unicode.h"
#include "interp/runtime.h"
#include "interp/value.h"
#include "web/fields.h"
#include "web/json.h"
#include "web/openapi.h"
#include "web/record_store.h"

namespace pellix {
namespace {

constexpr std::string_view kOk = "200 OK";
constexpr std::string_view kCreated = "201 Created";
constexpr std::string_view kBadRequest = "400 Bad Request";
constexpr std::string_view kUnauthorized = "401 Unauthorized";
constexpr std::string_view kForbidden = "403 Forbidden";
constexpr std::string_view kNotFound = "404 Not Found";
constexpr std::string_view kMethodNotAllowed = "405 Method Not Allowed";
constexpr std::string_view kPayloadTooLarge = "413 Payload Too Large";
constexpr std::string_view kHeadersTooLarge = "431 Request Header Fields Too Large";
constexpr std::string_view kLineTooLong = "414 URI Too Long";
constexpr std::string_view kInternalError = "500 Internal Server Error";
constexpr std::string_view kServiceUnavailable = "503 Service Unavailable";

constexpr std::string_view kHealthBody = R"({"ok":true,"version":"0.1.0"})";
constexpr std::string_view kNotFoundBody = R"({"error":"not found"})";
constexpr std::string_view kMethodNotAllowedBody = R"({"error":"method not allowed"})";
constexpr std::string_view kEmptyBody = R"({"error":"empty or invalid JSON body"})";
constexpr std::string_view kForbiddenOriginBody = R"({"error":"forbidden origin"})";
constexpr std::string_view kForbiddenHostBody = R"({"error":"forbidden host"})";
constexpr std::string_view kAskToken = "WWW-Authenticate: Bearer";
constexpr std::string_view kRefuseToken = R"(WWW-Authenticate: Bearer error="invalid_token")";
constexpr std::string_view kMissingTokenBody =
    R"({"error":"missing token: send the header \"Authorization: Bearer <token>\")"
    R"( with the server's PELLIX_SERVE_TOKEN"})";
constexpr std::string_view kWrongTokenBody =
    R"({"error":"wrong token: send the header \"Authorization: Bearer <token>\")"
    R"( with the server's PELLIX_SERVE_TOKEN"})";
constexpr std::string_view kTooLargeBody = R"({"error":"request body too large"})";
constexpr std::string_view kHeadersTooLargeBody = R"({"error":"request headers too large"})";
constexpr std::string_view kLineTooLongBody = R"({"error":"request line too long"})";
constexpr std::string_view kBadHeaderBody =
    R"({"error":"white space between a header name and its colon"})";
constexpr std::string_view kNoSuchParameter = "flow \"{flow}\" has no parameter \"{name}\"";
constexpr std::string_view kTestFlowPrefix = "test";
constexpr std::string_view kOutOfMemoryBody = R"({"error":"out of memory"})";
constexpr std::string_view kOverMemoryLimit =
    "flow \"{flow}\" went over its memory limit of {limit} MiB (serve --flow-memory)";

constexpr std::string_view kApiPrefix = "/api/";
constexpr std::int64_t kListLimit = 100;
constexpr std::string_view kSchemes[] = {"http://", "https://"};

std::string json_answer(std::string_view status, std::string_view body) {
  std::string answer;
  append_json_answer(answer, status, body);
  return answer;
}

std::string json_answer(std::string_view status, std::string_view header, std::string_view body) {
  std::string answer;
  append_json_answer(answer, status, header, body);
  return answer;
}

// Whether `url` is `origin` or a place under it.
bool is_under_origin(std::string_view url, std::string_view origin) {
  if (url.size() < origin.size() || !equals_ignoring_case(url.substr(0, origin.size()), origin)) {
    return false;
  }
  return url.size() == origin.size() || url[origin.size()] == '/' ||
         url[origin.size()] == '?' || url[origin.size()] == '#';
}

}  // namespace

bool is_served_flow(const FlowDecl& flow) { return !flow.name.starts_with(kTestFlowPrefix); }

Router::Fixed Router::fixed(std::string answer) {
  std::string closing = answer;
  mark_closing(closing);
  return {std::make_shared<const std::string>(std::move(answer)),
          std::make_shared<const std::string>(std::move(closing))};
}

void Router::send(const Fixed& answer, const Request& request, Reply& reply) {
  reply.shared = answer[request.is_last ? 1 : 0];
}

Router::Router(const Program& program, Store& database, std::string_view page,
               std::string_view page_policy, std::uint16_t port, std::ostream& out)
    : program_(program),
      database_(database),
      output_(out),
      health_answer_(fixed(json_answer(kOk, kHealthBody))),
      not_found_answer_(fixed(json_answer(kNotFound, kNotFoundBody))),
      method_not_allowed_answer_(fixed(json_answer(kMethodNotAllowed, kMethodNotAllowedBody))),
      empty_body_answer_(fixed(json_answer(kBadRequest, kEmptyBody))),
      forbidden_origin_answer_(fixed(json_answer(kForbidden, kForbiddenOriginBody))),
      forbidden_host_answer_(fixed(json_answer(kForbidden, kForbiddenHostBody))),
      too_large_answer_(fixed(json_answer(kPayloadTooLarge, kTooLargeBody))),
      headers_too_large_answer_(fixed(json_answer(kHeadersTooLarge, kHeadersTooLargeBody))),
      line_too_long_answer_(fixed(json_answer(kLineTooLong, kLineTooLongBody))),
      bad_header_answer_(fixed(json_answer(kBadRequest, kBadHeaderBody))),
      missing_token_answer_(fixed(json_answer(kUnauthorized, kAskToken, kMissingTokenBody))),
      wrong_token_answer_(fixed(json_answer(kUnauthorized, kRefuseToken, kWrongTokenBody))) {
  std::string page_answer;
  append_page_answer(page_answer, page, page_policy);
  page_answer_ = fixed(std::move(page_answer));
  const std::string port_text = std::to_string(port);
  own_origins_ = {"http://localhost:" + port_text, "http://127.0.0.1:" + port_text};

  routes_.emplace("/", Route{Route::Kind::Page, ""});
  routes_.emplace("/index.html", Route{Route::Kind::Page, ""});
  routes_.emplace("/api/health", Route{Route::Kind::Health, ""});
  routes_.emplace("/api/openapi.json", Route{Route::Kind::Document, ""});
  document_answer_ = fixed(json_answer(kOk, openapi_document(program)));
  // emplace keeps the first route of a path, which is the one tried first.
  for (const Declaration& declaration : program.declarations) {
    if (const auto* record = std::get_if<RecordDecl>(&declaration.node)) {
      Route route{Route::Kind::Record, record->name};
      route.record = record;
      const auto [place, is_new] =
          routes_.emplace(std::string(kApiPrefix) + to_lower(record->name), std::move(route));
      if (is_new) record_routes_.push_back(&place->second);
    }
  }
  for (const Declaration& declaration : program.declarations) {
    if (const auto* flow = std::get_if<FlowDecl>(&declaration.node)) {
      if (!is_served_flow(*flow)) continue;
      Route route{Route::Kind::Flow, flow->name};
      route.flow = flow;
      routes_.emplace(std::string(kApiPrefix) + flow->name, std::move(route));
    }
  }
}

void Router::open_to(const ListenAddress& host, std::optional<AccessToken> token) {
  own_host_ = host.url_host();
  accepts_every_host_ = host.is_wildcard;
  token_ = std::move(token);
}

void Router::respond(Request& request, Reply& reply) {
  if (request.is_line_too_long) return send(line_too_long_answer_, request, reply);
  if (request.has_space_before_colon) return send(bad_header_answer_, request, reply);
  if (request.are_headers_too_large) return send(headers_too_large_answer_, request, reply);
  for (const std::string& origin : request.origins) {
    if (!is_own_origin(origin, request)) return send(forbidden_origin_answer_, request, reply);
  }
  for (const std::string& host : request.hosts) {
    if (!is_own_host(host)) return send(forbidden_host_answer_, request, reply);
  }
  if (request.is_body_too_large) return send(too_large_answer_, request, reply);
  const auto found = routes_.find(std::string_view(request.path));
  Route* route = found == routes_.end() ? nullptr : &found->second;
  if (!is_allowed(route, request, reply)) return;
  if (route == nullptr) return respond_by_parts(request, reply);
  switch (route->kind) {
    case Route::Kind::Page:
      return send(page_answer_, request, reply);
    case Route::Kind::Health:
      return send(health_answer_, request, reply);
    case Route::Kind::Document:
      return send(document_answer_, request, reply);
    case Route::Kind::Record:
      if (request.method == "POST") return insert_record(*route, request, reply);
      if (request.method == "GET") return list_records(*route, request, reply);
      return send(method_not_allowed_answer_, request, reply);
    case Route::Kind::Flow:
      return call_flow(*route, request, reply);
  }
}

// The page asks for nothing (it holds no data, and asks for the token itself), nor does the
// health check, which load balancers probe without credentials; every other path does, those
// that name nothing included, so that no spelling of a path slips past.
bool Router::is_allowed(const Route* route, const Request& request, Reply& reply) const {
  if (!token_) return true;
  if (route != nullptr &&
      (route->kind == Route::Kind::Page || route->kind == Route::Kind::Health)) {
    return true;
  }
  switch (token_->check(request.authorizations)) {
    case AccessToken::Verdict::Accepted:
      return true;
    case AccessToken::Verdict::Missing:
      send(missing_token_answer_, request, reply);
      return false;
    case AccessToken::Verdict::Wrong:
      send(wrong_token_answer_, request, reply);
      return false;
  }
  return false;
}

// A request may come from this server's page under a loopback name and its port, and, once the
// server is opened to other machines, from the page served at the address the request itself
// names (which the host check has let in): the page calls the server it came from.
bool Router::is_from_here(const Request& request,
                          const std::function<bool(std::string_view)>& is_under) const {
  for (const std::string& own : own_origins_) {
    if (is_under(own)) return true;
  }
  if (own_host_.empty()) return false;
  for (const std::string& host : request.hosts) {
    for (const std::string_view scheme : kSchemes) {
      if (is_under(std::string(scheme) + host)) return true;
    }
  }
  return false;
}

bool Router::is_own_origin(std::string_view origin, const Request& request) const {
  return is_from_here(request,
                      [origin](std::string_view own) { return equals_ignoring_case(origin, own); });
}

bool Router::is_own_host(std::string_view host) const {
  if (is_loopback_host(host)) return true;
  if (own_host_.empty()) return false;
  return accepts_every_host_ || host_header_names(host, own_host_);
}

// A browser tells where a request comes from; a page of another site (a link, an image, a
// form) must not start a flow, which may spend money or hold the server. Clients that say
// nothing of the kind (curl, scripts) are not browsers led by another site.
bool Router::is_cross_site(const Request& request) const {
  if (request.fetch_site == "cross-site" || request.fetch_site == "same-site") return true;
  for (const std::string& referer : request.referers) {
    const auto is_under = [&referer](std::string_view own) {
      return is_under_origin(referer, own);
    };
    if (!is_from_here(request, is_under)) return true;
  }
  return false;
}

void Router::insert_record(const Route& route, const Request& request, Reply& reply) {
  std::vector<BodyMember> members;
  if (std::optional<std::vector<BodyMember>> json = read_json_members(request.body)) {
    members = std::move(*json);
  } else {
    for (auto& [key, value] : split_pairs(request.body)) {
      members.push_back({std::move(key), std::move(value)});
    }
  }
  if (members.empty()) return send(empty_body_answer_, request, reply);
  CheckedFields checked = check_fields(program_, *route.record, std::move(members), true);
  if (checked.refusal) {
    return answer_error(kBadRequest, checked.refusal->error, request, reply,
                        checked.refusal->field);
  }
  // Whatever the outcome, the table may have changed under the lists kept.
  forget_lists();
  const Result<std::int64_t> id = database_.create(route.name, checked.entries);
  if (!id) return answer_store_error(id.error().message, request, reply);
  body_ = R"({"ok":true,"id":)";
  body_ += std::to_string(*id);
  body_ += '}';
  append_json_answer(reply.text, kCreated, body_);
  if (request.is_last) mark_closing(reply.text);
}

// The list is the newest rows, oldest first, so that a new row always shows. The page asks
// for its tables on every load; a list is read from the file again only when
// the file has changed since. The answer kept is shared by every client that asks for it.
void Router::list_records(Route& route, const Request& request, Reply& reply) {
  const std::optional<std::int64_t> version = database_.change_version();
  if (version && route.list_answer[0] && *version == route.list_version) {
    return send(route.list_answer, request, reply);
  }
  const Result<std::vector<Map>> rows = database_.find_newest(route.name, kListLimit);
  if (!rows) return answer_store_error(rows.error().message, request, reply);
  body_ = R"({"ok":true,"data":[)";
  for (std::size_t i = 0; i < rows->size(); ++i) {
    if (i > 0) body_ += ", ";
    append_json(body_, (*rows)[i]);
  }
  body_ += "]}";
  Fixed answer = fixed(json_answer(kOk, body_));
  send(answer, request, reply);
  if (version) {
    route.list_answer = std::move(answer);
    route.list_version = *version;
  }
}

// A JSON object binds its members to the parameters by name; any other body gives its pairs'
// values in order. The flow itself runs on a worker thread.
void Router::call_flow(const Route& route, Request& request, Reply& reply) {
  if (is_cross_site(request)) return send(forbidden_origin_answer_, request, reply);
  std::vector<Value> arguments;
  if (std::optional<std::vector<BodyMember>> members = read_json_members(request.body)) {
    const std::vector<Param>& params = route.flow->params;
    arguments.resize(params.size());
    for (BodyMember& member : *members) {
      std::size_t index = 0;
      while (index < params.size() && params[index].name != member.key) ++index;
      if (index == params.size()) {
        std::string message(kNoSuchParameter);
        message.replace(message.find("{flow}"), 6, route.name);
        message.replace(message.find("{name}"), 6, member.key);
        return answer_error(kBadRequest, message, request, reply);
      }
      if (member.value) arguments[index] = Value::text(std::move(*member.value));
    }
  } else {
    for (auto& [key, value] : split_pairs(request.body)) {
      arguments.push_back(Value::text(std::move(value)));
    }
  }
  reply.work = [this, name = route.name, arguments = std::move(arguments),
                is_last = request.is_last](std::string& answer,
                                           const std::atomic<bool>& stop) mutable {
    run_flow(name, std::move(arguments), is_last, stop, answer);
  };
}

// Each call runs in a runtime of its own, so that nothing one request leaves behind is seen
// by the next, and so that calls on several threads share nothing but the program, which
// they only read.
void Router::run_flow(const std::string& name, std::vector<Value> arguments, bool is_last,
                      const std::atomic<bool>& stop, std::string& answer) const {
  std::string body;
  std::string_view status = kOk;
  try {
    // Everything the flow holds counts, its runtime's tables and the answer text included.
    std::optional<AllocationBudget> budget;
    if (flow_memory_limit_ > 0) budget.emplace(flow_memory_limit_);
    FlowOutput out(output_);
    Runtime runtime(out);
    runtime.stop_when(&stop);
    if (allowance_) runtime.share_allowance(allowance_);
    if (trace_) runtime.trace_to(trace_);
    if (ai_caller_) runtime.set_ai_caller(ai_caller_);
    if (Store* connection = thread_connection()) {
      runtime.set_record_store(std::make_unique<DatabaseRecordStore>(*connection));
    }
    runtime.load(program_);
    const Result<Value> result = runtime.run_flow(name, std::move(arguments));
    out.flush();  // what the flow printed shows now
    if (!result) {
      // A database that went away may be back for the next try; anything else is the flow's.
      status = result.error().message.starts_with(kDatabaseUnavailable) ? kServiceUnavailable
                                                                        : kInternalError;
      body = R"({"error":)";
      append_json_text(body, result.error().message);
      body += '}';
    } else {
      body = R"({"ok":true,"result":)";
      append_json(body, *result);
      body += R"(,"cost":)";
      append_json_fixed(body, runtime.total_cost, 4);
      body += '}';
    }
  } catch (const AllocationBudgetExceeded&) {
    status = kInternalError;
    std::string message(kOverMemoryLimit);
    message.replace(message.find("{flow}"), 6, name);
    message.replace(message.find("{limit}"), 7, std::to_string(flow_memory_limit_ >> 20));
    body = R"({"error":)";
    append_json_text(body, message);
    body += '}';
  } catch (const std::bad_alloc&) {
    // A flow that grew past what the machine gives ends alone; the server goes on.
    status = kInternalError;
    body = kOutOfMemoryBody;
  } catch (const std::length_error&) {
    status = kInternalError;
    body = kOutOfMemoryBody;
  }
  append_json_answer(answer, status, body);
  if (is_last) mark_closing(answer);
}

Store* Router::thread_connection() const {
  return thread_store_ ? thread_store_() : nullptr;  // without one, flows keep rows in memory
}

void Router::answer_store_error(std::string_view message, const Request& request,
                                Reply& reply) {
  const bool is_gone = message.starts_with(kDatabaseUnavailable);
  answer_error(is_gone ? kServiceUnavailable : kInternalError, message, request, reply);
}

void Router::answer_error(std::string_view status, std::string_view message,
                          const Request& request, Reply& reply, std::string_view field) {
  body_ = R"({"error":)";
  append_json_text(body_, message);
  if (!field.empty()) {
    body_ += R"(,"field":)";
    append_json_text(body_, field);
  }
  body_ += '}';
  append_json_answer(reply.text, status, body_);
  if (request.is_last) mark_closing(reply.text);
}

}  // namespace pellix
