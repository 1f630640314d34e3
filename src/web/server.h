// The API server: a program's record collections, flows and web page over HTTP on the
// loopback address.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "ai/provider.h"
#include "base/result.h"
#include "observe/trace_targets.h"
#include "syntax/ast.h"
#include "web/access.h"
#include "web/http.h"

namespace pellix {


class Allowance;

struct ServerOptions {
  HttpLimits limits;
  // A connection that sends or takes nothing for this long is closed without an answer.
  std::chrono::milliseconds idle_limit{10000};
  // An open connection between requests is closed after this long without a new one.
  std::chrono::milliseconds keep_alive_limit{5000};
  // Threads that run flows, so that many flows can wait for their models at once.
  std::size_t workers = 256;
  // Flow requests that may wait for a free thread before the answer is 503.
  std::size_t max_queued = 1024;
  // A flow running longer than this is answered 504 (0: no limit).
  std::chrono::milliseconds flow_time_limit{0};
  // A flow holding more heap memory than this at once is answered 500 (0: no limit).
  std::size_t flow_memory_limit = 0;
  // How long a stop waits for the requests under way.
  std::chrono::milliseconds stop_limit{10000};
  // What the model calls of every request count against (a budget, the spend ledger, the
  // agents' rate windows); empty gives each request its own.
  std::shared_ptr<Allowance> allowance;
  // Where every flow request's runs and model calls are traced; empty for nowhere.
  TraceTargets trace;
  // The PostgreSQL database that keeps the records (a postgresql:// URL), shared with any other
  // server given the same; empty for the SQLite file ".pellix/data.db".
  std::string database_url;
  // Where to listen instead of 127.0.0.1 alone (`serve --host`); the page then calls the
  // address it was opened at, and requests may name this host.
  std::optional<ListenAddress> host;
  // What every API call must then carry as "Authorization: Bearer {token}"; none: nothing.
  std::optional<AccessToken> token;
  // How every flow request's model calls are answered (recorded or replayed); empty for the
  // real calls.
  AiCaller ai_caller;
};

// Listens on 127.0.0.1, or at `options.host`, at `port` (0: a free port chosen by the system),
// prints the banner with the port actually bound, opens the record store (the database at
// `options.database_url`, else the file ".pellix/data.db") with one table per record, builds the
// web page once, and serves until the process is stopped. A stop by SIGTERM or SIGINT finishes
// the requests under way (within `options.stop_limit`), closes the database and yields success.
// Yields on failure: "Could not start server: {reason}", "Database error: {message}", a table's
// error, or "Connection error: {reason}" when the listening socket fails.
Result<void> start_server(const Program& program, std::uint16_t port, const ServerOptions& options,
                          std::ostream& out);

}  // namespace pellix
