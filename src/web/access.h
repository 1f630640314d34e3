// Who may reach the server: the address it listens on when it is opened beyond the loopback
// (`serve --host`), the names a request may give in its Host header, and the token every API
// call must then carry.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pellix {

// A host to listen on, as a person gives it: an IPv4 or IPv6 address or a host name.
struct ListenAddress {
  enum class Kind { Ipv4, Ipv6, Name };
  Kind kind = Kind::Ipv4;
  std::string text;          // as given, without the brackets of an IPv6 address
  bool is_loopback = false;  // 127.0.0.0/8, ::1 or "localhost": nothing beyond this machine
  bool is_wildcard = false;  // 0.0.0.0 or ::, every address of the machine

  // The host as a URL and a Host header write it: an IPv6 address in brackets.
  std::string url_host() const;
};

// Reads `text` (an IPv6 address may come in brackets); fails with
// "--host \"{text}\" is not valid: give an IPv4 or IPv6 address, or a host name".
Result<ListenAddress> parse_listen_address(std::string_view text);

// Whether the Host header value `host` (a name and an optional ":port") names `name`, which is
// written as in a URL; letter case aside. A port that is not all digits names nothing.
bool host_header_names(std::string_view host, std::string_view name);

// Whether the Host header value `host` names this machine's loopback address under one of its
// usual names (localhost, 127.0.0.1, [::1]), with any port. Names that merely resolve there
// (a rebinding attacker's domain) do not count.
bool is_loopback_host(std::string_view host);

// The secret every API call must present as "Authorization: Bearer {token}". Only its SHA-256
// digest is kept, and a presented token is compared by digest in constant time, so neither its
// bytes nor its length can be learnt from how long an answer takes.
class AccessToken {
 public:
  enum class Verdict { Accepted, Missing, Wrong };

  explicit AccessToken(std::string_view token);

  // The verdict on a request's Authorization headers: Missing when there is none or none of
  // the Bearer kind or its token is empty, Wrong when the token differs or the header comes
  // more than once.
  Verdict check(const std::vector<std::string>& authorizations) const;

 private:
  std::array<unsigned char, 32> digest_{};
};

}  // namespace pellix
