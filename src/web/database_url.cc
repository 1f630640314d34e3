#include "web/database_url.h"

namespace pellix {
namespace {

constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};
constexpr std::string_view kNotPostgres =
    " is not a PostgreSQL URL (postgresql://user@host/database); leave it out to keep records "
    "in .pellix/data.db";
constexpr std::string_view kEmpty =
    " is empty: give a PostgreSQL URL (postgresql://user@host/database)";
constexpr std::string_view kHiddenPassword = "***";

}  // namespace

bool is_postgres_url(std::string_view url) {
  for (const std::string_view scheme : kSchemes) {
    if (url.size() >= scheme.size()) {
      bool is_same = true;
      for (std::size_t i = 0; i < scheme.size() && is_same; ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        is_same = c == scheme[i];
      }
      if (is_same) return true;
    }
  }
  return false;
}

// scheme://user:password@host... : the password runs from the first colon after "//" to the
// last "@" before the path.
std::string url_without_password(std::string_view url) {
  const std::size_t authority = url.find("//");
  if (authority == std::string_view::npos) return std::string(url);
  const std::size_t start = authority + 2;
  const std::size_t path = url.find_first_of("/?#", start);
  const std::string_view host_part =
      url.substr(start, path == std::string_view::npos ? std::string_view::npos : path - start);
  const std::size_t at = host_part.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::size_t colon = host_part.find(':');
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  std::string shown(url.substr(0, start + colon + 1));
  shown += kHiddenPassword;
  shown += url.substr(start + at);
  return shown;
}

Result<void> check_database_url(std::string_view source, std::string_view url) {
  if (url.empty()) return fail(std::string(source) + std::string(kEmpty));
  if (is_postgres_url(url)) return {};
  std::string text(source);
  text += " \"";
  text += url_without_password(url);
  text += '"';
  text += kNotPostgres;
  return fail(std::move(text));
}

}  // namespace pellix
