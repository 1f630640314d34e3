// Listening at an address given by the person who starts the server: an IPv4 or IPv6 address
// or a name, which may stand for several addresses; the first that binds is taken.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "web/access.h"
#include "web/loop.h"

namespace pellix {
namespace {

constexpr std::string_view kCouldNotStart = "Could not start server: ";
constexpr std::string_view kCannotResolve = "cannot find the address of host \"";

std::string failure_text(const ListenAddress& host, std::uint16_t port, int code) {
  return std::string(kCouldNotStart) + host.url_host() + " port " + std::to_string(port) + ": " +
         std::generic_category().message(code);
}

// The addresses `host` stands for, for a listening socket at `port`.
Result<addrinfo*> resolve(const ListenAddress& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = 0;  // IPv4 and IPv6 alike
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  if (host.kind != ListenAddress::Kind::Name) hints.ai_flags |= AI_NUMERICHOST;
  addrinfo* found = nullptr;
  const int code = ::getaddrinfo(host.text.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (code != 0) {
    return fail(std::string(kCouldNotStart) + std::string(kCannotResolve) + host.text +
                "\": " + ::gai_strerror(code));
  }
  return found;
}

}  // namespace

Result<Listener> Listener::open(const ListenAddress& host, std::uint16_t port) {
  PX_TRY(addrinfo* const found, resolve(host, port));
  int code = 0;
  std::optional<Listener> opened;
  const auto bind_to = [&](const addrinfo& entry) {
    const int fd = ::socket(entry.ai_family, entry.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            entry.ai_protocol);
    if (fd < 0) {
      code = errno;
      return;
    }
    Listener listener(fd, port);
    // A restarted server can take its port back at once, though old connections linger.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // "::" means every address, the IPv4 ones included, whatever the system's default.
    if (entry.ai_family == AF_INET6 && host.is_wildcard) {
      const int no = 0;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::bind(fd, entry.ai_addr, entry.ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
      code = errno;
      return;
    }
    listener.port_ =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    opened.emplace(std::move(listener));
  };
  // A name with both kinds of address ("localhost": 127.0.0.1 and ::1) is bound at its IPv4
  // one, which every client and proxy can reach, whatever order the resolver gave.
  for (const bool wants_ipv4 : {true, false}) {
    for (const addrinfo* entry = found; entry != nullptr && !opened; entry = entry->ai_next) {
      if ((entry->ai_family == AF_INET) == wants_ipv4) bind_to(*entry);
    }
  }
  ::freeaddrinfo(found);
  if (!opened) return fail(failure_text(host, port, code));
  return std::move(*opened);
}

}  // namespace pellix
