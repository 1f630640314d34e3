// The server's sockets: the listening socket on the loopback address and the loop that reads
// requests from every open connection and writes their answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "web/http.h"
#include "web/server.h"

namespace pellix {

struct ListenAddress;

// A listening TCP socket, on 127.0.0.1 unless an address is given.
class Listener {
 public:
  // Binds `port` (0: a free one); the error is "Could not start server: {reason}".
  static Result<Listener> open(std::uint16_t port);
  // Binds `port` at `host`, the first of its addresses that binds, IPv4 ones first
  // (listener.cc); the error is "Could not start server: {host} port {port}: {reason}", or
  // names the host that has no address.
  static Result<Listener> open(const ListenAddress& host, std::uint16_t port);

  Listener(Listener&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }
  Listener& operator=(Listener&&) = delete;
  Listener(const Listener&) = delete;
  ~Listener();

  int fd() const { return fd_; }
  // The port actually bound.
  std::uint16_t port() const { return port_; }

 private:
  Listener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}

  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// What the router makes of a request: the whole answer, status line and headers included,
// made at once or by work that takes long.
struct Reply {
  std::string text;  // the answer, when made here
  // Or an answer kept for many requests, sent to each without a copy of its own.
  std::shared_ptr<const std::string> shared;
  // Or work that may wait long (a flow and its model calls), run on a worker thread; it
  // writes the answer into its argument, and gives up when `stop` turns true (its client is
  // gone or was answered for it).
  std::function<void(std::string& answer, const std::atomic<bool>& stop)> work;
};

// Answers `request` into `reply`; called on the loop's thread only. `request.is_last` says
// whether the answer must announce the close that follows it.
using Responder = std::function<void(Request& request, Reply& reply)>;

// Accepts connections and answers the requests on each, until the listening socket fails
// (yields "Connection error: {reason}" then) or the process is asked to stop (SIGTERM or
// SIGINT: it stops accepting, finishes the requests under way within a bounded wait, and
// yields success). Connections are read side by side, so a slow or silent client holds up no
// other; HTTP/1.1 connections stay open for further requests, which are answered in order.
// Work replies run on a pool of `options.workers` threads; when its queue is full the answer
// is 503 with Retry-After.
Result<void> serve_connections(const Listener& listener, const ServerOptions& options,
                               const Responder& respond);

}  // namespace pellix
