// The Content-Security-Policy the page is served with. The page's own style and script
// elements are allowed by their SHA-256 hashes, so that nothing injected into the page could
// run or restyle it; the script may reach only the server the page came from, nothing loads
// from elsewhere, and no other site may show the page in a frame (clickjacking).
#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "web/html.h"

namespace pellix {
namespace {

constexpr std::string_view kPolicyStart = "default-src 'none'; script-src ";
constexpr std::string_view kStyleSource = "; style-src ";
constexpr std::string_view kConnectSource = "; connect-src 'self'";
constexpr std::string_view kPolicyEnd =
    "; img-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

// "'sha256-" + the base64 of the text's SHA-256 + "'", a CSP hash source.
void append_hash_source(std::string& out, std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(text.data(), text.size(), digest, &digest_size, EVP_sha256(), nullptr);
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int base64_size = EVP_EncodeBlock(base64, digest, static_cast<int>(digest_size));
  out += "'sha256-";
  out.append(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(base64_size));
  out += '\'';
}

// Only a plain http origin is added (the scheme, host and port); anything else in it could
// end the directive.
bool is_plain_origin(std::string_view url) {
  if (!url.starts_with("http://") || url.size() == 7) return false;
  for (const char c : url.substr(7)) {
    const bool is_plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' || c == '[' ||
                          c == ']';
    if (!is_plain) return false;
  }
  return true;
}

}  // namespace

std::string content_security_policy(std::string_view script, std::string_view stylesheet,
                                    std::string_view base_url) {
  std::string policy(kPolicyStart);
  append_hash_source(policy, script);
  policy += kStyleSource;
  append_hash_source(policy, stylesheet);
  policy += kConnectSource;
  if (is_plain_origin(base_url)) policy.append(" ").append(base_url);
  policy += kPolicyEnd;
  return policy;
}

}  // namespace pellix
