// `serve --host`: the address it takes, and the token that a server reachable from other
// machines must have before it starts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "web/server.h"

namespace pellix {
namespace {

constexpr std::string_view kToken = "0123456789abcdef";  // the shortest token taken

EnvironmentLookup token_environment(std::optional<std::string> token) {
  return [token](std::string_view name) -> std::optional<std::string> {
    if (name == "PELLIX_SERVE_TOKEN") return token;
    return std::nullopt;
  };
}

// Reads the options of `serve app.plx ARGS...` with PELLIX_SERVE_TOKEN set to `token`.
Result<void> read(const std::vector<std::string>& args, std::optional<std::string> token,
                  ServerOptions& options) {
  std::vector<std::string> line = {"pellix", "serve", "app.plx"};
  line.insert(line.end(), args.begin(), args.end());
  return host_option(line, token_environment(std::move(token)), options);
}

TEST(HostOption, TakesTheAddressAndAsksForATokenWhenOneIsSet) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> token;
    std::string host;  // the address taken, as a URL writes it; empty: none
    bool asks_token;
  };
  const std::vector<Case> cases = {
      {{"--port", "0"}, std::string(kToken), "", false},
      {{"--host", "0.0.0.0"}, std::string(kToken), "0.0.0.0", true},
      {{"--host", "::"}, std::string(kToken), "[::]", true},
      {{"--host", "board.example"}, std::string(kToken) + "~!", "board.example", true},
      // The loopback reaches nothing new: no token needed, but one that is set is asked for.
      {{"--host", "127.0.0.1"}, std::nullopt, "127.0.0.1", false},
      {{"--host", "::1"}, std::nullopt, "[::1]", false},
      {{"--host", "localhost"}, "", "localhost", false},
      {{"--host", "127.0.0.1"}, std::string(kToken), "127.0.0.1", true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.args));
    ServerOptions options;
    const Result<void> outcome = read(test.args, test.token, options);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(options.host ? options.host->url_host() : "", test.host);
    EXPECT_EQ(options.token.has_value(), test.asks_token);
  }
}

TEST(HostOption, RefusesAHostBeyondTheLoopbackWithoutAGoodToken) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> token;
    std::string error;
  };
  const std::string needs_token =
      " reaches beyond this machine, so it needs a token: set PELLIX_SERVE_TOKEN to 16 "
      "characters or more";
  const std::string too_short =
      "PELLIX_SERVE_TOKEN is too short to guard a server: give it 16 characters or more "
      "(openssl rand -hex 32 makes one)";
  const std::string not_printable =
      "PELLIX_SERVE_TOKEN may hold only visible ASCII characters, no spaces, as clients send "
      "it in a header";
  const std::string no_value = "--host needs a value: an IPv4 or IPv6 address, or a host name";
  const std::vector<Case> cases = {
      {{"--host", "0.0.0.0"}, std::nullopt, "--host 0.0.0.0" + needs_token},
      {{"--host", "0.0.0.0"}, "", "--host 0.0.0.0" + needs_token},
      {{"--host", "[::]"}, std::nullopt, "--host ::" + needs_token},
      {{"--host", "board.example"}, std::nullopt, "--host board.example" + needs_token},
      {{"--host", "0.0.0.0"}, std::string(kToken.substr(1)), too_short},
      {{"--host", "127.0.0.1"}, "short", too_short},
      {{"--host", "0.0.0.0"}, "0123456789 abcdef", not_printable},
      {{"--host", "0.0.0.0"}, std::string(kToken) + "\t", not_printable},
      {{"--host", "0.0.0.0"}, std::string(kToken) + "\xc3\xa9", not_printable},
      {{"--host"}, std::nullopt, no_value},
      {{"--host", ""}, std::string(kToken), no_value},
      {{"--host", "0.0.0.0:80"},
       std::string(kToken),
       "--host \"0.0.0.0:80\" is not valid: give an IPv4 or IPv6 address, or a host name"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.args));
    ServerOptions options;
    const Result<void> outcome = read(test.args, test.token, options);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, test.error);
  }
}

}  // namespace
}  // namespace pellix
