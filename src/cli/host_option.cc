// `serve --host ADDRESS`: where the server listens, and the token (PELLIX_SERVE_TOKEN) that
// every API call must then carry. A server that other machines can reach is never opened
// without one; on a loopback address a token is asked for only when one is set.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "web/access.h"
#include "web/server.h"

namespace pellix {
namespace {

constexpr std::string_view kHostOption = "--host";
constexpr std::string_view kTokenVariable = "PELLIX_SERVE_TOKEN";
constexpr std::string_view kNeedsValue =
    "--host needs a value: an IPv4 or IPv6 address, or a host name";
constexpr std::string_view kNeedsToken =
    " reaches beyond this machine, so it needs a token: set PELLIX_SERVE_TOKEN to 16 characters "
    "or more";
constexpr std::string_view kTooShort =
    "PELLIX_SERVE_TOKEN is too short to guard a server: give it 16 characters or more "
    "(openssl rand -hex 32 makes one)";
constexpr std::string_view kNotPrintable =
    "PELLIX_SERVE_TOKEN may hold only visible ASCII characters, no spaces, as clients send it "
    "in a header";
// Long enough that guessing it over the network is hopeless at any rate a server answers.
constexpr std::size_t kMinTokenLength = 16;

Result<AccessToken> read_token(const std::string& token) {
  if (token.size() < kMinTokenLength) return fail(std::string(kTooShort));
  const bool is_printable =
      std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c <= '~'; });
  if (!is_printable) return fail(std::string(kNotPrintable));
  return AccessToken(token);
}

}  // namespace

Result<void> host_option(const std::vector<std::string>& args, const EnvironmentLookup& environment,
                         ServerOptions& options) {
  const auto found = std::find(args.begin(), args.end(), kHostOption);
  if (found == args.end()) return {};
  if (found + 1 == args.end() || (found + 1)->empty()) return fail(std::string(kNeedsValue));
  PX_TRY(ListenAddress host, parse_listen_address(*(found + 1)));
  const std::optional<std::string> token = environment(kTokenVariable);
  if (token && !token->empty()) {
    PX_TRY(AccessToken checked, read_token(*token));
    options.token = checked;
  } else if (!host.is_loopback) {
    return fail(std::string(kHostOption) + " " + host.text + std::string(kNeedsToken));
  }
  options.host = std::move(host);
  return {};
}

}  // namespace pellix
