// One thread serves every connection. Reading and writing are done side by side over
// non-blocking sockets, so a client that is slow, silent or hostile holds up nobody but itself
// and is closed after the idle limit. Quick answers (the page, health, records) are made on
// this thread; flows, which wait for models, run on worker threads and hand their answers
// back through an event descriptor, so the loop never waits for one.
#include "web/loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/coarse_clock.h"
#include "web/workers.h"

namespace pellix {
namespace {

constexpr std::string_view kCouldNotStart = "Could not start server: ";
constexpr std::string_view kConnectionError = "Connection error: ";

constexpr std::string_view kBusyStatus = "503 Service Unavailable";
constexpr std::string_view kBusyHeader = "Retry-After: 1";
constexpr std::string_view kBusyBody = R"({"error":"server busy, try again shortly"})";
constexpr std::string_view kTimeoutStatus = "504 Gateway Timeout";
constexpr std::string_view kTimeoutBody = R"({"error":"flow time limit exceeded"})";

constexpr std::size_t kReadChunk = 8192;
constexpr int kReadRounds = 16;  // chunks read from one connection before others get a turn
constexpr int kRequestsPerTurn = 64;  // pipelined requests answered before others get a turn
constexpr int kAcceptBatch = 64;
constexpr int kMaxEvents = 256;
// An answered client that goes on sending is given this long to stop before the close, so
// that the close does not reset the connection under an answer it has not read yet.
constexpr std::chrono::milliseconds kLingerLimit{2000};
// When the system runs out of descriptors and there is no connection to let go, accepting
// rests this long instead of spinning.
constexpr std::chrono::milliseconds kAcceptPause{100};
// Descriptors kept free for the database, model calls through curl and the standard streams.
constexpr std::size_t kReservedDescriptors = 64;
constexpr std::size_t kMaxConnections = 4096;
constexpr std::size_t kMinConnections = 8;
constexpr std::size_t kMaxSpare = 64;
constexpr std::size_t kMaxKeptBuffer = 64 * 1024;
// Answers of their own (not shared) that clients have not read yet, all connections together;
// past this, the connections that stopped reading are let go, oldest first.
constexpr std::size_t kMaxHeldAnswerBytes = std::size_t{256} << 20;

// Every limit here is of a tenth of a second or more, and the time is read several times a
// request.
using Clock = CoarseClock;

// Where a stop signal is announced to the loop; -1 when no loop is running.
std::atomic<int> stop_descriptor{-1};

extern "C" void on_stop_signal(int) {
  const int fd = stop_descriptor.load();
  if (fd < 0) return;
  const std::uint64_t one = 1;
  const int saved = errno;
  [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
  errno = saved;
}

std::string system_reason(int code) { return std::generic_category().message(code); }

Unexpected<Error> failure(std::string_view prefix, int code) {
  std::string message(prefix);
  message += system_reason(code);
  return fail(std::move(message));
}

// How many connections may be open at once: what the descriptor limit leaves free.
std::size_t connection_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return kMaxConnections;
  }
  const auto available = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t usable =
      available > kReservedDescriptors ? available - kReservedDescriptors : 0;
  return std::clamp(usable, kMinConnections, kMaxConnections);
}

// Accept failures that concern one connection (or a moment's shortage), not the listener.
bool is_passing_accept_error(int code) {
  switch (code) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

bool is_shortage(int code) {
  return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

// Answers made by workers, handed to the loop. Shared with the jobs, so that a job that
// outlives the loop (a stop that did not wait for it) still has somewhere to put its answer.
struct Mailbox {
  struct Letter {
    std::uint64_t ticket;
    std::string answer;
  };
  std::mutex lock;
  std::vector<Letter> letters;
  int event_fd = -1;

  ~Mailbox() {
    if (event_fd >= 0) ::close(event_fd);
  }
  void post(std::uint64_t ticket, std::string answer) {
    {
      const std::lock_guard guard(lock);
      letters.push_back({ticket, std::move(answer)});
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(event_fd, &one, sizeof one);
  }
};

struct Connection;
using ConnectionList = std::list<std::unique_ptr<Connection>>;

struct Connection {
  enum class Phase {
    Reading,   // a request is being read (or awaited, between requests)
    Waiting,   // a worker makes the answer
    Writing,   // the answer is being sent
    Draining,  // answered; the client's further bytes are read and dropped until the close
  };

  explicit Connection(const HttpLimits& limits) : reader(limits) {}

  std::string_view answer() const {
    return shared ? std::string_view(*shared) : std::string_view(text);
  }

  int fd = -1;
  Phase phase = Phase::Reading;
  RequestReader reader;
  std::string pending;  // bytes read past the request being answered (pipelined requests)
  std::string text;
  std::shared_ptr<const std::string> shared;
  std::size_t written = 0;
  bool is_last = false;  // the connection closes once the answer is sent
  bool is_watched = false;  // in the epoll set
  bool is_watching_output = false;
  bool is_counted = false;  // `text` counts toward the bytes held for clients
  std::uint64_t ticket = 0;  // of the work under way, while Waiting
  std::shared_ptr<std::atomic<bool>> stop_work;  // tells the work under way to stop
  Clock::time_point deadline;
  ConnectionList* holder = nullptr;
  ConnectionList::iterator place;  // in `holder`
};

class ConnectionLoop {
 public:
  ConnectionLoop(const Listener& listener, const ServerOptions& options, const Responder& respond)
      : listener_(listener),
        options_(options),
        respond_(respond),
        max_connections_(connection_limit()),
        mailbox_(std::make_shared<Mailbox>()),
        workers_(options.workers, options.max_queued) {}
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;
  ~ConnectionLoop();

  Result<void> run();

 private:
  Result<void> start();
  void accept_connections(Result<void>& outcome);
  void add_connection(int fd);
  void on_event(Connection& connection);
  void advance(Connection& connection);
  bool read_request(Connection& connection);
  void dispatch(Connection& connection);
  void start_writing(Connection& connection, Reply&& reply);
  bool write_answer(Connection& connection);
  void after_answer(Connection& connection);
  void drain(Connection& connection);
  void close(Connection& connection);
  void deliver_letters();
  void begin_stop();
  void release_held(Connection& connection);
  void hold(Connection& connection);
  void shed_stalled_writers();
  bool evict_oldest();
  void expire(Clock::time_point now);
  void touch(Connection& connection);
  void move_to(Connection& connection, ConnectionList& list);
  void watch(Connection& connection, bool output);
  void unwatch(Connection& connection);
  void pause_accepting();
  void resume_accepting();
  int wait_milliseconds() const;
  void trim_spare();

  const Listener& listener_;
  const ServerOptions& options_;
  const Responder& respond_;
  std::size_t max_connections_;
  int epoll_fd_ = -1;
  int stop_fd_ = -1;
  // Reading or writing connections in the order of their deadlines (their last activity).
  ConnectionList active_;
  // Open connections between requests, in the order of their (shorter) deadlines.
  ConnectionList resting_;
  // Connections whose answer a worker is making, in the order of their time limits.
  ConnectionList waiting_;
  // Answered connections waiting for their client to stop sending, in deadline order.
  ConnectionList draining_;
  // Closed connections kept with their buffers for the next ones.
  ConnectionList spare_;
  // Connections with pipelined requests left after their turn.
  std::vector<Connection*> ready_;
  std::unordered_map<std::uint64_t, Connection*> by_ticket_;
  std::uint64_t last_ticket_ = 0;
  std::size_t open_count_ = 0;
  std::size_t held_bytes_ = 0;
  bool is_accept_paused_ = false;
  bool is_stopping_ = false;
  Clock::time_point accept_resumes_;
  Clock::time_point stop_deadline_;
  std::array<char, kReadChunk> buffer_{};
  std::shared_ptr<Mailbox> mailbox_;
  // Declared last, so that it is destroyed first: its destructor waits for the jobs.
  WorkerPool workers_;
  // Tags that tell the loop's own descriptors from connections in epoll events.
  char listener_tag_ = 0;
  char mailbox_tag_ = 0;
  char stop_tag_ = 0;
};

ConnectionLoop::~ConnectionLoop() {
  stop_descriptor.store(-1);
  for (ConnectionList* list : {&active_, &resting_, &waiting_, &draining_}) {
    for (const auto& connection : *list) {
      if (connection->stop_work) connection->stop_work->store(true);
      ::close(connection->fd);
    }
  }
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

Result<void> ConnectionLoop::start() {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) return failure(kCouldNotStart, errno);
  mailbox_->event_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  stop_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (mailbox_->event_fd < 0 || stop_fd_ < 0) return failure(kCouldNotStart, errno);
  for (const auto& [fd, tag] : {std::pair{listener_.fd(), &listener_tag_},
                                std::pair{mailbox_->event_fd, &mailbox_tag_},
                                std::pair{stop_fd_, &stop_tag_}}) {
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.ptr = tag;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &interest) != 0) {
      return failure(kCouldNotStart, errno);
    }
  }
  stop_descriptor.store(stop_fd_);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  return {};
}

Result<void> ConnectionLoop::run() {
  PX_CHECK(start());
  std::array<epoll_event, kMaxEvents> events{};
  while (true) {
    if (is_stopping_ && ((active_.empty() && waiting_.empty()) || Clock::now() >= stop_deadline_)) {
      return {};
    }
    const int count = ::epoll_wait(epoll_fd_, events.data(), kMaxEvents, wait_milliseconds());
    if (count < 0) {
      if (errno == EINTR) continue;
      return failure(kConnectionError, errno);
    }
    // The listener comes last: accepting may let go of a connection whose event is in this
    // same batch.
    bool is_listener_ready = false;
    for (int i = 0; i < count; ++i) {
      void* tag = events[i].data.ptr;
      if (tag == &listener_tag_) {
        is_listener_ready = true;
      } else if (tag == &mailbox_tag_) {
        deliver_letters();
      } else if (tag == &stop_tag_) {
        begin_stop();
      } else {
        on_event(*static_cast<Connection*>(tag));
      }
    }
    if (is_listener_ready && !is_stopping_) {
      Result<void> outcome;
      accept_connections(outcome);
      if (!outcome) return outcome;
    }
    // Connections that used up their turn with requests left to answer.
    std::vector<Connection*> ready;
    ready.swap(ready_);
    for (Connection* connection : ready) {
      if (connection->fd >= 0 && connection->phase == Connection::Phase::Reading) {
        advance(*connection);
      }
    }
    const Clock::time_point now = Clock::now();
    if (is_accept_paused_ && now >= accept_resumes_) resume_accepting();
    expire(now);
    trim_spare();
  }
}

void ConnectionLoop::accept_connections(Result<void>& outcome) {
  for (int i = 0; i < kAcceptBatch; ++i) {
    const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      if (open_count_ >= max_connections_) evict_oldest();
      add_connection(fd);
      continue;
    }
    const int code = errno;
    if (code == EAGAIN || code == EWOULDBLOCK) return;
    if (is_passing_accept_error(code)) continue;
    if (is_shortage(code)) {
      if (evict_oldest()) continue;
      pause_accepting();
      return;
    }
    outcome = failure(kConnectionError, code);
    return;
  }
}

void ConnectionLoop::add_connection(int fd) {
  // Answers leave as soon as they are written, not after a delayed acknowledgement.
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  if (spare_.empty()) {
    spare_.push_back(std::make_unique<Connection>(options_.limits));
  }
  Connection& connection = *spare_.front();
  connection.holder = &spare_;
  connection.place = spare_.begin();
  connection.fd = fd;
  connection.phase = Connection::Phase::Reading;
  connection.written = 0;
  connection.is_last = false;
  connection.is_watched = false;
  connection.is_watching_output = false;
  ++open_count_;
  touch(connection);
  // The request has usually arrived by the time its connection is accepted; reading it now
  // saves a trip through the epoll set, which takes the connection only if it must wait.
  advance(connection);
}

void ConnectionLoop::on_event(Connection& connection) {
  if (connection.fd < 0) return;  // closed earlier in this batch
  switch (connection.phase) {
    case Connection::Phase::Reading:
      advance(connection);
      return;
    case Connection::Phase::Writing:
      if (write_answer(connection)) advance(connection);
      return;
    case Connection::Phase::Waiting:
      return;  // not watched; a late event of this batch
    case Connection::Phase::Draining:
      drain(connection);
      return;
  }
}

// Reads and answers requests until the connection must wait (for its client or a worker) or
// is closed.
void ConnectionLoop::advance(Connection& connection) {
  for (int turn = 0; turn < kRequestsPerTurn; ++turn) {
    if (!read_request(connection)) return;
    dispatch(connection);
    if (connection.phase != Connection::Phase::Writing) return;
    if (!write_answer(connection)) return;
  }
  ready_.push_back(&connection);
}

// Whether a whole request is read; otherwise the connection waits for bytes or is closed.
bool ConnectionLoop::read_request(Connection& connection) {
  RequestReader::State state = connection.reader.state();
  if (state == RequestReader::State::Reading && !connection.pending.empty()) {
    std::size_t used = 0;
    state = connection.reader.take(connection.pending, &used);
    connection.pending.erase(0, used);
    touch(connection);
  }
  for (int round = 0; round < kReadRounds && state == RequestReader::State::Reading; ++round) {
    const ssize_t count = ::recv(connection.fd, buffer_.data(), buffer_.size(), 0);
    if (count > 0) {
      touch(connection);
      const std::string_view bytes(buffer_.data(), static_cast<std::size_t>(count));
      std::size_t used = 0;
      state = connection.reader.take(bytes, &used);
      // What follows the request is the next one; it waits for this one's answer.
      connection.pending.append(bytes.substr(used));
      // A short read has emptied the socket; waiting is cheaper than asking again.
      if (static_cast<std::size_t>(count) < buffer_.size()) break;
    } else if (count == 0) {
      state = connection.reader.finish();
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      break;
    } else {
      close(connection);  // reset by the client: nobody to answer
      return false;
    }
  }
  switch (state) {
    case RequestReader::State::Reading:
      if (is_stopping_ && connection.reader.is_idle()) {
        close(connection);
        return false;
      }
      watch(connection, false);
      return false;
    case RequestReader::State::Complete:
      return true;
    case RequestReader::State::Refused:
      close(connection);
      return false;
  }
  return false;
}

void ConnectionLoop::dispatch(Connection& connection) {
  Request& request = connection.reader.request();
  connection.is_last = !request.keeps_alive || connection.reader.is_framing_lost() || is_stopping_;
  request.is_last = connection.is_last;
  Reply reply;
  respond_(request, reply);
  if (!reply.work) {
    start_writing(connection, std::move(reply));
    return;
  }
  const std::uint64_t ticket = ++last_ticket_;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const bool is_taken = workers_.submit(
      [work = std::move(reply.work), mailbox = mailbox_, ticket, stop] {
        std::string answer;
        if (!stop->load()) work(answer, *stop);
        mailbox->post(ticket, std::move(answer));
      });
  if (!is_taken) {
    Reply busy;
    append_json_answer(busy.text, kBusyStatus, kBusyHeader, kBusyBody);
    if (connection.is_last) mark_closing(busy.text);
    start_writing(connection, std::move(busy));
    return;
  }
  unwatch(connection);
  connection.phase = Connection::Phase::Waiting;
  connection.ticket = ticket;
  connection.stop_work = std::move(stop);
  by_ticket_.emplace(ticket, &connection);
  connection.deadline = options_.flow_time_limit.count() > 0
                            ? Clock::now() + options_.flow_time_limit
                            : Clock::time_point::max();
  move_to(connection, waiting_);
}

void ConnectionLoop::start_writing(Connection& connection, Reply&& reply) {
  if (reply.shared) {
    connection.shared = std::move(reply.shared);
  } else {
    connection.text = std::move(reply.text);
  }
  connection.written = 0;
  connection.phase = Connection::Phase::Writing;
  // Making the answer may have taken long (a flow, a model call); the client was not silent.
  touch(connection);
}

// Whether the answer is sent and the connection open for the next request; otherwise it
// waits for its client to read, or is closed or draining.
bool ConnectionLoop::write_answer(Connection& connection) {
  const std::string_view answer = connection.answer();
  // MSG_MORE holds the last piece back until the close that follows, so that the answer
  // and the end of the connection leave in one segment.
  const int flags = MSG_NOSIGNAL | (connection.is_last ? MSG_MORE : 0);
  while (connection.written < answer.size()) {
    const ssize_t count = ::send(connection.fd, answer.data() + connection.written,
                                 answer.size() - connection.written, flags);
    if (count > 0) {
      connection.written += static_cast<std::size_t>(count);
      touch(connection);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      hold(connection);
      if (connection.fd >= 0) watch(connection, true);
      return false;
    } else {
      close(connection);  // the client went away; nothing more to do for it
      return false;
    }
  }
  release_held(connection);
  if (!connection.is_last) {
    after_answer(connection);
    return connection.fd >= 0;
  }
  if (!connection.reader.has_unread_input() && connection.pending.empty()) {
    close(connection);
    return false;
  }
  ::shutdown(connection.fd, SHUT_WR);
  connection.phase = Connection::Phase::Draining;
  connection.deadline =
      Clock::now() + std::min<std::chrono::milliseconds>(kLingerLimit, options_.idle_limit);
  move_to(connection, draining_);
  watch(connection, false);
  return false;
}

// Readies a kept connection for its next request.
void ConnectionLoop::after_answer(Connection& connection) {
  connection.reader.reset();
  connection.shared.reset();
  if (connection.text.capacity() > kMaxKeptBuffer) {
    connection.text = std::string();
  } else {
    connection.text.clear();
  }
  connection.written = 0;
  connection.phase = Connection::Phase::Reading;
  if (connection.pending.empty()) {
    connection.deadline =
        Clock::now() + std::min(options_.keep_alive_limit, options_.idle_limit);
    move_to(connection, resting_);
  } else {
    touch(connection);
  }
}

void ConnectionLoop::drain(Connection& connection) {
  for (int round = 0; round < kReadRounds; ++round) {
    const ssize_t count = ::recv(connection.fd, buffer_.data(), buffer_.size(), 0);
    if (count > 0) continue;
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    close(connection);  // the end of the stream, or an error
    return;
  }
}

void ConnectionLoop::close(Connection& connection) {
  ::close(connection.fd);  // also ends its interest in the epoll set
  connection.fd = -1;
  release_held(connection);
  if (connection.phase == Connection::Phase::Waiting) {
    connection.stop_work->store(true);
    by_ticket_.erase(connection.ticket);
  }
  connection.stop_work.reset();
  connection.shared.reset();
  // One large body or answer should not stay in memory for good.
  if (connection.reader.request().body.capacity() > kMaxKeptBuffer) {
    connection.reader = RequestReader(options_.limits);
  } else {
    connection.reader.reset();
  }
  if (connection.text.capacity() > kMaxKeptBuffer) {
    connection.text = std::string();
  } else {
    connection.text.clear();
  }
  connection.pending.clear();
  connection.phase = Connection::Phase::Reading;
  --open_count_;
  move_to(connection, spare_);
}

void ConnectionLoop::deliver_letters() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(mailbox_->event_fd, &count, sizeof count);
  std::vector<Mailbox::Letter> letters;
  {
    const std::lock_guard guard(mailbox_->lock);
    letters.swap(mailbox_->letters);
  }
  for (Mailbox::Letter& letter : letters) {
    const auto found = by_ticket_.find(letter.ticket);
    if (found == by_ticket_.end()) continue;  // answered already (time limit) or closed
    Connection& connection = *found->second;
    by_ticket_.erase(found);
    connection.stop_work.reset();
    Reply reply;
    reply.text = std::move(letter.answer);
    start_writing(connection, std::move(reply));
    if (write_answer(connection)) advance(connection);
  }
}

void ConnectionLoop::begin_stop() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(stop_fd_, &count, sizeof count);
  if (is_stopping_) return;
  is_stopping_ = true;
  stop_deadline_ = Clock::now() + options_.stop_limit;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listener_.fd(), nullptr);
  while (!resting_.empty()) close(*resting_.front());
  while (!draining_.empty()) close(*draining_.front());
  // Connections with no part of a request yet have nothing under way.
  std::vector<Connection*> idle;
  for (const auto& connection : active_) {
    if (connection->phase == Connection::Phase::Reading && connection->reader.is_idle() &&
        connection->pending.empty()) {
      idle.push_back(connection.get());
    }
  }
  for (Connection* connection : idle) close(*connection);
}

// Bytes of answers of their own that clients have not read: counted while a connection waits
// for its client to read, so that memory held for clients that stopped reading is bounded.
void ConnectionLoop::hold(Connection& connection) {
  if (connection.is_counted || connection.shared) return;
  connection.is_counted = true;
  held_bytes_ += connection.text.size();
  if (held_bytes_ > kMaxHeldAnswerBytes) shed_stalled_writers();
}

void ConnectionLoop::release_held(Connection& connection) {
  if (!connection.is_counted) return;
  connection.is_counted = false;
  held_bytes_ -= connection.text.size();
}

void ConnectionLoop::shed_stalled_writers() {
  std::vector<Connection*> stalled;
  for (const auto& connection : active_) {
    if (connection->is_counted) stalled.push_back(connection.get());
  }
  for (Connection* connection : stalled) {
    if (held_bytes_ <= kMaxHeldAnswerBytes) return;
    close(*connection);
  }
}

// Lets go of the connection that has waited longest for its client, answered or idle ones
// first.
bool ConnectionLoop::evict_oldest() {
  for (ConnectionList* list : {&draining_, &resting_, &active_}) {
    if (!list->empty()) {
      close(*list->front());
      return true;
    }
  }
  return false;
}

void ConnectionLoop::expire(Clock::time_point now) {
  while (!draining_.empty() && draining_.front()->deadline <= now) close(*draining_.front());
  while (!resting_.empty() && resting_.front()->deadline <= now) {
    Connection& connection = *resting_.front();
    // A request may have come while others were answered.
    const Clock::time_point before = connection.deadline;
    advance(connection);
    if (connection.fd >= 0 && connection.holder == &resting_ && connection.deadline == before) {
      close(connection);
    }
  }
  while (!waiting_.empty() && waiting_.front()->deadline <= now) {
    Connection& connection = *waiting_.front();
    connection.stop_work->store(true);
    by_ticket_.erase(connection.ticket);
    connection.stop_work.reset();
    Reply reply;
    append_json_answer(reply.text, kTimeoutStatus, kTimeoutBody);
    if (connection.is_last) mark_closing(reply.text);
    start_writing(connection, std::move(reply));
    if (write_answer(connection)) advance(connection);
  }
  while (!active_.empty() && active_.front()->deadline <= now) {
    Connection& connection = *active_.front();
    if (connection.phase == Connection::Phase::Reading) {
      // Bytes may have come while another request was being answered; only a connection
      // with nothing to read is silent.
      const Clock::time_point before = connection.deadline;
      advance(connection);
      if (connection.fd < 0 || connection.holder != &active_ || connection.deadline != before) {
        continue;
      }
    }
    close(connection);
  }
}

void ConnectionLoop::touch(Connection& connection) {
  connection.deadline = Clock::now() + options_.idle_limit;
  move_to(connection, active_);
}

// Moves the connection to the end of `list`, the place of the latest deadline.
void ConnectionLoop::move_to(Connection& connection, ConnectionList& list) {
  ConnectionList& from = *connection.holder;
  const ConnectionList::iterator place = connection.place;
  list.splice(list.end(), from, place);
  connection.holder = &list;
  connection.place = place;
}

void ConnectionLoop::watch(Connection& connection, bool output) {
  if (connection.is_watched && connection.is_watching_output == output) return;
  epoll_event interest{};
  interest.events = output ? EPOLLOUT : EPOLLIN;
  interest.data.ptr = &connection;
  const int operation = connection.is_watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  if (::epoll_ctl(epoll_fd_, operation, connection.fd, &interest) != 0) {
    close(connection);
    return;
  }
  connection.is_watched = true;
  connection.is_watching_output = output;
}

// While a worker makes its answer, the connection is not read (further requests wait in the
// socket) and a hang-up is seen when the answer is written.
void ConnectionLoop::unwatch(Connection& connection) {
  if (!connection.is_watched) return;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, connection.fd, nullptr);
  connection.is_watched = false;
}

void ConnectionLoop::pause_accepting() {
  epoll_event none{};
  none.data.ptr = &listener_tag_;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, listener_.fd(), &none);
  is_accept_paused_ = true;
  accept_resumes_ = Clock::now() + kAcceptPause;
}

void ConnectionLoop::resume_accepting() {
  epoll_event listening{};
  listening.events = EPOLLIN;
  listening.data.ptr = &listener_tag_;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, listener_.fd(), &listening);
  is_accept_paused_ = false;
}

int ConnectionLoop::wait_milliseconds() const {
  if (!ready_.empty()) return 0;
  std::optional<Clock::time_point> next;
  const auto consider = [&next](Clock::time_point at) {
    if (!next || at < *next) next = at;
  };
  for (const ConnectionList* list : {&active_, &resting_, &waiting_, &draining_}) {
    if (!list->empty()) consider(list->front()->deadline);
  }
  if (is_accept_paused_) consider(accept_resumes_);
  if (is_stopping_) consider(stop_deadline_);
  if (!next || *next == Clock::time_point::max()) return -1;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait, 0, 60 * 60 * 1000));
}

// Closed connections are freed only here, between batches of events, because an event of
// the batch being handled may still name one.
void ConnectionLoop::trim_spare() {
  while (spare_.size() > kMaxSpare) spare_.pop_back();
}

}  // namespace

Result<Listener> Listener::open(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return failure(kCouldNotStart, errno);
  Listener listener(fd, port);
  // A restarted server can take its port back at once, though old connections linger.
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    return failure(kCouldNotStart, errno);
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return failure(kCouldNotStart, errno);
  }
  listener.port_ = ntohs(address.sin_port);
  return listener;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> serve_connections(const Listener& listener, const ServerOptions& options,
                               const Responder& respond) {
  ConnectionLoop loop(listener, options, respond);
  return loop.run();
}

}  // namespace pellix
