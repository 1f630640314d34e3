// Who may reach the server: the addresses `serve --host` takes and the ones it refuses, the
// Host header values that name a host, the Bearer token check, and listening at a given host.
#include "web/access.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "web/loop.h"

namespace pellix {
namespace {

using Kind = ListenAddress::Kind;

TEST(ListenAddress, ReadsAddressesAndNamesWithWhatTheyReach) {
  struct Case {
    std::string_view given;
    Kind kind;
    std::string_view url_host;
    bool is_loopback;
    bool is_wildcard;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", Kind::Ipv4, "127.0.0.1", true, false},
      {"127.3.2.1", Kind::Ipv4, "127.3.2.1", true, false},
      {"0.0.0.0", Kind::Ipv4, "0.0.0.0", false, true},
      {"192.168.1.20", Kind::Ipv4, "192.168.1.20", false, false},
      {"::1", Kind::Ipv6, "[::1]", true, false},
      {"[::1]", Kind::Ipv6, "[::1]", true, false},
      {"::ffff:127.0.0.1", Kind::Ipv6, "[::ffff:127.0.0.1]", true, false},
      {"::", Kind::Ipv6, "[::]", false, true},
      {"[2001:db8::7]", Kind::Ipv6, "[2001:db8::7]", false, false},
      {"localhost", Kind::Name, "localhost", true, false},
      {"LocalHost", Kind::Name, "LocalHost", true, false},
      {"build-01.example.org", Kind::Name, "build-01.example.org", false, false},
      {"board", Kind::Name, "board", false, false},
  };
  for (const Case& test : cases) {
    const Result<ListenAddress> address = parse_listen_address(test.given);
    ASSERT_TRUE(address) << test.given << ": " << address.error().message;
    EXPECT_EQ(address->kind, test.kind) << test.given;
    EXPECT_EQ(address->url_host(), test.url_host);
    EXPECT_EQ(address->is_loopback, test.is_loopback) << test.given;
    EXPECT_EQ(address->is_wildcard, test.is_wildcard) << test.given;
  }
}

// Short and odd address forms that a resolver would take for something else are refused, as
// are names with a port, a scheme, spaces or misplaced hyphens.
TEST(ListenAddress, RefusesWhatIsNeitherAnAddressNorAName) {
  for (const std::string_view given : {"",
                                       "a b",
                                       "127.1",
                                       "10.0.0",
                                       "300.1.1.1",
                                       "0x7f.0.0.1",
                                       "[::1",
                                       "::1]",
                                       "[]",
                                       "[127.0.0.1]",
                                       "host:80",
                                       "127.0.0.1:80",
                                       "http://host",
                                       "-host",
                                       "host-",
                                       "host.",
                                       ".host",
                                       "a..b",
                                       "ho_st",
                                       "h\xc3\xa9te",
                                       "fe80::1%eth0"}) {
    const Result<ListenAddress> address = parse_listen_address(given);
    ASSERT_FALSE(address) << given;
    EXPECT_EQ(address.error().message,
              "--host \"" + std::string(given) +
                  "\" is not valid: give an IPv4 or IPv6 address, or a host name");
  }
  EXPECT_FALSE(parse_listen_address(std::string(64, 'a') + ".example"));
  EXPECT_FALSE(parse_listen_address(std::string(250, 'a') + ".org"));
  EXPECT_TRUE(parse_listen_address(std::string(63, 'a') + ".example"));
}

TEST(HostHeader, NamesTheHostWithAnyPortInAnyLetterCase) {
  struct Case {
    std::string_view header;
    std::string_view name;
    bool names;
  };
  const std::vector<Case> cases = {
      {"board.example", "board.example", true},
      {"Board.Example:3000", "board.example", true},
      {"board.example:", "board.example", true},
      {"board.example:30x0", "board.example", false},
      {"board.example.evil", "board.example", false},
      {"evil.board.example", "board.example", false},
      {"10.0.0.5:80", "10.0.0.5", true},
      {"10.0.0.50", "10.0.0.5", false},
      {"[2001:db8::7]:3000", "[2001:db8::7]", true},
      // The same IPv6 address spelt another way, as a browser shortens it.
      {"[2001:db8:0:0::7]:3000", "[2001:db8::7]", true},
      {"[2001:db8::8]", "[2001:db8::7]", false},
      {"[2001:db8::7", "[2001:db8::7]", false},
      {"[2001:db8::7]x", "[2001:db8::7]", false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(host_header_names(test.header, test.name), test.names)
        << test.header << " / " << test.name;
  }
}

TEST(HostHeader, LoopbackNamesAreTheUsualThree) {
  for (const std::string_view host : {"localhost", "LOCALHOST:3000", "127.0.0.1:1", "[::1]:80"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  for (const std::string_view host :
       {"localhost.evil.example", "127.0.0.2", "[::1]x", "localhost:http", "evil.example"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

TEST(AccessToken, AcceptsOnlyOneBearerHeaderWithTheSameToken) {
  const AccessToken token("s3cret-token-0123456789");
  using Verdict = AccessToken::Verdict;
  struct Case {
    std::vector<std::string> headers;
    Verdict verdict;
  };
  const std::vector<Case> cases = {
      {{"Bearer s3cret-token-0123456789"}, Verdict::Accepted},
      {{"bearer s3cret-token-0123456789"}, Verdict::Accepted},
      {{"Bearer   s3cret-token-0123456789"}, Verdict::Accepted},
      {{}, Verdict::Missing},
      {{"Basic czNjcmV0LXRva2Vu"}, Verdict::Missing},
      {{"s3cret-token-0123456789"}, Verdict::Missing},
      {{"Bearers3cret-token-0123456789"}, Verdict::Missing},
      {{"Bearer "}, Verdict::Missing},
      {{"Bearer s3cret-token-012345678"}, Verdict::Wrong},    // one character short
      {{"Bearer s3cret-token-01234567890"}, Verdict::Wrong},  // one character more
      {{"Bearer S3CRET-TOKEN-0123456789"}, Verdict::Wrong},
      {{"Bearer x"}, Verdict::Wrong},
      {{"Bearer s3cret-token-0123456789 s3cret-token-0123456789"}, Verdict::Wrong},
      {{"Bearer s3cret-token-0123456789", "Bearer s3cret-token-0123456789"}, Verdict::Wrong},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(token.check(test.headers), test.verdict)
        << (test.headers.empty() ? "(none)" : test.headers.front());
  }
}

// The address bound is the one asked for: a client reaches the port there.
TEST(Listener, ListensAtTheHostGiven) {
  for (const std::string_view host : {"127.0.0.1", "localhost"}) {
    const Result<ListenAddress> address = parse_listen_address(host);
    ASSERT_TRUE(address);
    const Result<Listener> listener = Listener::open(*address, 0);
    ASSERT_TRUE(listener) << listener.error().message;
    ASSERT_NE(listener->port(), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(listener->port());
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&target), sizeof target), 0)
        << host;
    ::close(client);
  }
}

TEST(Listener, NamesTheHostThatCannotBeBound) {
  // 192.0.2.1 is kept for documentation, so no machine here has it.
  const Result<Listener> foreign = Listener::open(*parse_listen_address("192.0.2.1"), 3000);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message,
            "Could not start server: 192.0.2.1 port 3000: Cannot assign requested address");
  // ".invalid" never resolves.
  const Result<Listener> unknown = Listener::open(*parse_listen_address("nowhere.invalid"), 0);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message.starts_with(
      "Could not start server: cannot find the address of host \"nowhere.invalid\": "))
      << unknown.error().message;
}

}  // namespace
}  // namespace pellix
