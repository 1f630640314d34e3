// What the server answers to each request: the web page, the health check, record
// collections and flows, with the checks that keep other web sites out.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ai/allowance.h"
#include "interp/value.h"
#include "observe/trace_targets.h"
#include "syntax/ast.h"
#include "web/access.h"
#include "web/http.h"
#include "web/loop.h"
#include "web/output.h"
#include "web/store.h"

namespace pellix {


// Whether a flow is served: flows whose names start with "test" are the program's tests.
bool is_served_flow(const FlowDecl& flow);

class Router {
 public:
  // Prepares every route of `program` and the fixed answers, `page` (served with the
  // Content-Security-Policy `page_policy`) among them, once. The program and the store (used
  // on the calling thread only) must outlive the router and the flows it started; lines that
  // flows print go to `out`.
  Router(const Program& program, Store& database, std::string_view page,
         std::string_view page_policy, std::uint16_t port, std::ostream& out);

  // Lets flows create, find and delete rows in the store `for_thread` hands each worker thread
  // instead of in memory.
  void serve_records_from(ThreadStore for_thread) { thread_store_ = std::move(for_thread); }

  // Traces every flow request's runs and model calls to `trace`, shared by all requests.
  void trace_to(TraceTargets trace) { trace_ = std::move(trace); }
  // Makes the model calls of every flow count against `allowance`, shared by all requests.
  void share_allowance(std::shared_ptr<Allowance> allowance) {
    allowance_ = std::move(allowance);
  }
  // Answers the model calls of every flow with `caller` (empty: the real calls); it is called
  // from several threads at once.
  void set_ai_caller(AiCaller caller) { ai_caller_ = std::move(caller); }
  // Ends a flow that holds more than `bytes` of memory at once with an error answer (0: no
  // limit), so that one request cannot take the memory of every other.
  void limit_flow_memory(std::size_t bytes) { flow_memory_limit_ = bytes; }

  // Opens the server to requests that name `host` (every name when it is a wildcard address)
  // beside the loopback names, and to pages served from there; with a token, every route but
  // the page and the health check then asks for it, and answers 401 without it.
  void open_to(const ListenAddress& host, std::optional<AccessToken> token);

  // Answers `request`, status line and headers included; a flow's answer is work for a
  // worker thread. Called on one thread only; the work may run on any.
  void respond(Request& request, Reply& reply);

 private:
  // A fixed answer, as sent on a connection that stays open and on one that closes after it.
  using Fixed = std::array<std::shared_ptr<const std::string>, 2>;
  struct Route {
    enum class Kind { Page, Health, Document, Record, Flow };
    Kind kind = Kind::Page;
    std::string name;  // the record or flow as declared
    const RecordDecl* record = nullptr;
    const FlowDecl* flow = nullptr;
    // A record's last list answer, good while the store's change version is `list_version`
    // and this server has written nothing since.
    Fixed list_answer{};
    std::int64_t list_version = 0;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };

  static Fixed fixed(std::string answer);
  static void send(const Fixed& answer, const Request& request, Reply& reply);
  bool is_own_origin(std::string_view origin, const Request& request) const;
  bool is_own_host(std::string_view host) const;
  bool is_from_here(const Request& request,
                    const std::function<bool(std::string_view)>& is_under) const;
  bool is_allowed(const Route* route, const Request& request, Reply& reply) const;
  bool is_cross_site(const Request& request) const;
  void insert_record(const Route& route, const Request& request, Reply& reply);
  void list_records(Route& route, const Request& request, Reply& reply);
  void call_flow(const Route& route, Request& request, Reply& reply);
  // routes_rows.cc: a list with a query string, and one row read, changed or deleted.
  void respond_by_parts(Request& request, Reply& reply);
  void list_by_query(const Route& route, std::string_view query, const Request& request,
                     Reply& reply);
  void answer_row(const Route& route, std::int64_t id, const Request& request, Reply& reply);
  void change_row(const Route& route, std::int64_t id, const Request& request, Reply& reply);
  void delete_row(const Route& route, std::int64_t id, const Request& request, Reply& reply);
  void forget_lists();
  void run_flow(const std::string& name, std::vector<Value> arguments, bool is_last,
                const std::atomic<bool>& stop, std::string& answer) const;
  Store* thread_connection() const;
  // A store's error: 503 when the database could not be reached, 500 otherwise.
  void answer_store_error(std::string_view message, const Request& request, Reply& reply);
  void answer_error(std::string_view status, std::string_view message, const Request& request,
                    Reply& reply, std::string_view field = {});

  const Program& program_;
  Store& database_;
  ThreadStore thread_store_;
  std::shared_ptr<Allowance> allowance_;
  TraceTargets trace_;
  AiCaller ai_caller_;
  std::size_t flow_memory_limit_ = 0;
  mutable SharedOutput output_;
  std::unordered_map<std::string, Route, TextHash, std::equal_to<>> routes_;
  std::vector<Route*> record_routes_;
  std::array<std::string, 2> own_origins_;
  // Set by open_to: the host as a URL writes it, whether any host is accepted, the token.
  std::string own_host_;
  bool accepts_every_host_ = false;
  std::optional<AccessToken> token_;
  std::string body_;  // the JSON body being built, kept for its memory
  Fixed page_answer_;
  Fixed health_answer_;
  Fixed document_answer_;
  Fixed not_found_answer_;
  Fixed method_not_allowed_answer_;
  Fixed empty_body_answer_;
  Fixed forbidden_origin_answer_;
  Fixed forbidden_host_answer_;
  Fixed too_large_answer_;
  Fixed headers_too_large_answer_;
  Fixed line_too_long_answer_;
  Fixed bad_header_answer_;
  Fixed missing_token_answer_;
  Fixed wrong_token_answer_;
};

}  // namespace pellix
