// Addresses are read with inet_pton, so that only the plain forms count ("127.1" and "0x7f.1"
// are not addresses here, nor names); a name must look like one, so that an odd text fails
// here with a clear message instead of at the resolver.
#include "web/access.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/unicode.h"
#include "web/http.h"

namespace pellix {
namespace {

constexpr std::string_view kNotValid =
    "\" is not valid: give an IPv4 or IPv6 address, or a host name";
constexpr std::string_view kOption = "--host \"";
constexpr std::string_view kLocalhost = "localhost";
constexpr std::string_view kLoopbackHosts[] = {"localhost", "127.0.0.1", "[::1]"};
constexpr std::string_view kBearer = "bearer";
// A host name is at most this long, and each of its dot-separated labels at most 63 bytes.
constexpr std::size_t kMaxNameBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_label_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-';
}

// Letters, digits and inner hyphens in labels of 1 to 63 bytes; the last label not all
// digits, so that a short or odd address ("10.1") is not taken for a name.
bool is_host_name(std::string_view text) {
  if (text.empty() || text.size() > kMaxNameBytes) return false;
  std::string_view label;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t dot = std::min(text.find('.', start), text.size());
    label = text.substr(start, dot - start);
    if (label.empty() || label.size() > kMaxLabelBytes) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      if (!is_label_character(c)) return false;
    }
    start = dot + 1;
  }
  for (const char c : label) {
    if (!is_digit(c)) return true;
  }
  return false;
}

std::optional<in6_addr> ipv6_address(std::string_view text) {
  const std::string terminated(text);
  in6_addr address{};
  if (inet_pton(AF_INET6, terminated.c_str(), &address) != 1) return std::nullopt;
  return address;
}

// The name and the ":port" of a Host header value; none when its shape is wrong.
std::optional<std::pair<std::string_view, std::string_view>> split_host(std::string_view host) {
  std::string_view name = host;
  std::string_view rest;
  if (host.starts_with('[')) {
    const std::size_t bracket = host.find(']');
    if (bracket == std::string_view::npos) return std::nullopt;
    name = host.substr(0, bracket + 1);
    rest = host.substr(bracket + 1);
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    rest = host.substr(colon);
  }
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    for (const char c : rest.substr(1)) {
      if (!is_digit(c)) return std::nullopt;
    }
  }
  return std::pair{name, rest};
}

// The SHA-256 digest of `text`.
std::array<unsigned char, 32> digest_of(std::string_view text) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return digest;
}

}  // namespace

std::string ListenAddress::url_host() const { return kind == Kind::Ipv6 ? "[" + text + "]" : text; }

Result<ListenAddress> parse_listen_address(std::string_view text) {
  ListenAddress address;
  std::string_view bare = text;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
  }
  address.text = std::string(bare);
  in_addr ipv4{};
  if (bare.size() == text.size() && inet_pton(AF_INET, address.text.c_str(), &ipv4) == 1) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&ipv4.s_addr);
    address.kind = ListenAddress::Kind::Ipv4;
    address.is_loopback = bytes[0] == 127;
    address.is_wildcard = ipv4.s_addr == htonl(INADDR_ANY);
    return address;
  }
  if (const std::optional<in6_addr> ipv6 = ipv6_address(bare)) {
    address.kind = ListenAddress::Kind::Ipv6;
    // An IPv4 loopback address written the IPv6 way (::ffff:127.0.0.1) is the loopback too.
    address.is_loopback =
        IN6_IS_ADDR_LOOPBACK(&*ipv6) || (IN6_IS_ADDR_V4MAPPED(&*ipv6) && ipv6->s6_addr[12] == 127);
    address.is_wildcard = std::memcmp(&*ipv6, &in6addr_any, sizeof in6addr_any) == 0;
    return address;
  }
  if (bare.size() == text.size() && is_host_name(text)) {
    address.kind = ListenAddress::Kind::Name;
    address.is_loopback = equals_ignoring_case(text, kLocalhost);
    return address;
  }
  return fail(std::string(kOption).append(text).append(kNotValid));
}

bool host_header_names(std::string_view host, std::string_view name) {
  const auto parts = split_host(host);
  if (!parts) return false;
  const std::string_view given = parts->first;
  if (equals_ignoring_case(given, name)) return true;
  // One IPv6 address has many spellings ([2001:db8::1], [2001:db8:0::1]), and a browser
  // writes the shortest in its Host header whatever the address bar said.
  if (given.size() > 2 && given.front() == '[' && name.size() > 2 && name.front() == '[') {
    const auto left = ipv6_address(given.substr(1, given.size() - 2));
    const auto right = ipv6_address(name.substr(1, name.size() - 2));
    return left && right && std::memcmp(&*left, &*right, sizeof *left) == 0;
  }
  return false;
}

bool is_loopback_host(std::string_view host) {
  const auto parts = split_host(host);
  if (!parts) return false;
  for (const std::string_view loopback : kLoopbackHosts) {
    if (equals_ignoring_case(parts->first, loopback)) return true;
  }
  return false;
}

AccessToken::AccessToken(std::string_view token) : digest_(digest_of(token)) {}

AccessToken::Verdict AccessToken::check(const std::vector<std::string>& authorizations) const {
  if (authorizations.empty()) return Verdict::Missing;
  // Two headers could be read differently by a proxy in front and by this server.
  if (authorizations.size() > 1) return Verdict::Wrong;
  const std::string_view value = authorizations.front();
  const std::size_t space = value.find_first_of(" \t");
  if (space == std::string_view::npos || !equals_ignoring_case(value.substr(0, space), kBearer)) {
    return Verdict::Missing;
  }
  std::string_view token = value.substr(space);
  token.remove_prefix(std::min(token.find_first_not_of(" \t"), token.size()));
  if (token.empty()) return Verdict::Missing;
  const std::array<unsigned char, 32> presented = digest_of(token);
  return CRYPTO_memcmp(presented.data(), digest_.data(), digest_.size()) == 0 ? Verdict::Accepted
                                                                              : Verdict::Wrong;
}

}  // namespace pellix
