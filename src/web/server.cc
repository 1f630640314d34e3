// Start-up happens in a fixed order: the port is bound and announced first, so that a client
// knows where to go, then the record store and the page are made before the first connection.
#include "web/server.h"

#include <csignal>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/unicode.h"
#include "web/db.h"
#include "web/html.h"
#include "web/loop.h"
#include "web/postgres_store.h"
#include "web/routes.h"

namespace pellix {
namespace {

constexpr std::string_view kDatabasePath = ".pellix/data.db";
constexpr std::string_view kDatabaseError = "Database error: ";

constexpr std::string_view kRunningAt = "\n  Pellix server running at ";
constexpr std::string_view kLoopbackName = "localhost";
// Written the way a shell would expand it, so that the line can be copied into a curl command.
constexpr std::string_view kTokenNeeded =
    "  API calls need the header: Authorization: Bearer $PELLIX_SERVE_TOKEN\n";
constexpr std::string_view kEndpoints = "\n  API endpoints:\n";
constexpr std::string_view kHealthEndpoint = "    GET  /api/health\n";
constexpr std::string_view kPressCtrlC = "\n  Press Ctrl+C to stop.\n\n";
constexpr std::string_view kFrontend = "    GET  /                (frontend)\n";

void print_banner(const Program& program, const std::string& url, bool needs_token,
                  std::ostream& out) {
  out << kRunningAt << url << '\n';
  if (needs_token) out << kTokenNeeded;
  out << kEndpoints;
  for (const Declaration& declaration : program.declarations) {
    if (const auto* flow = std::get_if<FlowDecl>(&declaration.node)) {
      if (!is_served_flow(*flow)) continue;
      out << "    " << (flow->params.empty() ? "GET" : "POST") << " /api/" << flow->name << '\n';
    }
  }
  for (const Declaration& declaration : program.declarations) {
    if (const auto* record = std::get_if<RecordDecl>(&declaration.node)) {
      const std::string table = to_lower(record->name);
      out << "    GET  /api/" << table << "\n    POST /api/" << table << '\n';
    }
  }
  out << kHealthEndpoint << kPressCtrlC;
}

// The store of the event loop's thread, and the one each worker thread's flows use.
struct OpenedStore {
  std::unique_ptr<Store> main;
  ThreadStore for_thread;
};

Result<OpenedStore> open_store(const ServerOptions& options) {
  OpenedStore store;
  if (!options.database_url.empty()) {
    // One pool for every thread: the event loop's and each worker's, each holding at most one
    // connection at a time.
    Result<std::unique_ptr<PostgresStore>> opened =
        PostgresStore::open(options.database_url, options.workers + 1);
    if (!opened) return fail(std::string(kDatabaseError) + opened.error().message);
    store.main = std::move(*opened);
    store.for_thread = [shared = store.main.get()]() -> Store* { return shared; };
    return store;
  }
  Result<Database> database = Database::open(std::string(kDatabasePath));
  if (!database) return fail(std::string(kDatabaseError) + database.error().message);
  store.main = std::make_unique<Database>(std::move(*database));
  // Each worker thread keeps one connection to the file for the flows it runs, so that flows
  // write and read side by side (the file is in WAL mode).
  store.for_thread = []() -> Store* {
    thread_local std::unique_ptr<Database> connection;
    if (!connection) {
      Result<Database> opened = Database::open(std::string(kDatabasePath));
      if (!opened) return nullptr;
      connection = std::make_unique<Database>(std::move(*opened));
    }
    return connection.get();
  };
  return store;
}

bool has_pages(const Program& program) {
  for (const Declaration& declaration : program.declarations) {
    if (std::holds_alternative<PageDecl>(declaration.node)) return true;
  }
  return false;
}

}  // namespace

Result<void> start_server(const Program& program, std::uint16_t port, const ServerOptions& options,
                          std::ostream& out) {
  // A reader of the output that went away (`pellix serve app.plx | head`) or a client that
  // left while its answer was written must not end the server.
  std::signal(SIGPIPE, SIG_IGN);
  PX_TRY(const Listener listener,
         options.host ? Listener::open(*options.host, port) : Listener::open(port));
  const std::string url = "http://" +
                          (options.host ? options.host->url_host() : std::string(kLoopbackName)) +
                          ":" + std::to_string(listener.port());
  print_banner(program, url, options.token.has_value(), out);
  out.flush();  // whoever started the server waits for this to know the port

  PX_TRY(const OpenedStore store, open_store(options));
  for (const Declaration& declaration : program.declarations) {
    if (const auto* record = std::get_if<RecordDecl>(&declaration.node)) {
      PX_CHECK(store.main->register_record(*record));
    }
  }
  // A server reached from elsewhere is known by whatever name its clients use (a load
  // balancer's, a wildcard address's), so its page calls the origin it was opened at.
  const HtmlGenerator generator(program, options.host ? std::string() : url, read_wall_clock,
                                options.token ? TokenPrompt::OnRefusal : TokenPrompt::Never);
  const std::string page = generator.generate_shell(program);
  if (has_pages(program)) out << kFrontend;
  out.flush();

  Router router(program, *store.main, page, generator.content_security_policy(), listener.port(),
                out);
  router.serve_records_from(store.for_thread);
  router.share_allowance(options.allowance);
  router.trace_to(options.trace);
  router.set_ai_caller(options.ai_caller);
  router.limit_flow_memory(options.flow_memory_limit);
  if (options.host) router.open_to(*options.host, options.token);
  return serve_connections(listener, options, [&router](Request& request, Reply& reply) {
    router.respond(request, reply);
  });
}

}  // namespace pellix
