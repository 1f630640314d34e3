#include "observe/span_poster.h"

#include <algorithm>

#include "ai/libcurl.h"
#include "base/unicode.h"

namespace pellix {
namespace {

constexpr std::string_view kNoAnswer = "no answer from ";
constexpr std::string_view kWithin = " within ";
constexpr std::string_view kAnswered = " answered HTTP ";

// Answers are read and thrown away: a receiver's answer says nothing spans need.
std::size_t discard(char* /*data*/, std::size_t size, std::size_t count, void* /*unused*/) {
  return size * count;
}

// Called by libcurl while it waits, about once a second when nothing moves: a non-zero answer
// ends the post.
int check_abandon(void* abandon, curl_off_t /*download_total*/, curl_off_t /*downloaded*/,
                  curl_off_t /*upload_total*/, curl_off_t /*uploaded*/) {
  return static_cast<const std::atomic<bool>*>(abandon)->load() ? 1 : 0;
}

}  // namespace

std::string shown_url(std::string_view url) {
  const std::size_t host = url.find("://");
  if (host == std::string_view::npos) return std::string(url);
  const std::size_t path = std::min(url.find('/', host + 3), url.size());
  const std::size_t at = url.substr(0, path).rfind('@');
  if (at == std::string_view::npos || at < host) return std::string(url);
  return std::string(url.substr(0, host + 3)) + std::string(url.substr(at + 1));
}

// One easy handle for the poster's life, so that libcurl keeps the connection (and a TLS
// session) open from one batch to the next.
struct SpanPoster::Connection {
  CURL* handle = nullptr;
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};

  ~Connection() {
    if (handle != nullptr) libcurl().easy_cleanup(handle);
    if (headers != nullptr) libcurl().slist_free_all(headers);
  }
};

SpanPoster::SpanPoster(const ExportSettings& settings, const std::atomic<bool>& abandon)
    : url_(settings.url) {
  if (Result<void> loaded = load_libcurl(); !loaded) {
    load_problem_ = loaded.error().message;
    return;
  }
  const Libcurl& curl = libcurl();
  auto connection = std::make_unique<Connection>();
  connection->handle = curl.easy_init();
  if (connection->handle == nullptr) {
    load_problem_ = "libcurl could not make a transfer";
    return;
  }
  // An empty Expect stops libcurl waiting for a "100 Continue" before large bodies.
  for (std::string line : {std::string("Content-Type: application/json"), std::string("Expect:")}) {
    connection->headers = curl.slist_append(connection->headers, line.c_str());
  }
  for (const auto& [name, value] : settings.headers) {
    const std::string line = name + ": " + value;
    connection->headers = curl.slist_append(connection->headers, line.c_str());
  }
  CURL* handle = connection->handle;
  curl.easy_setopt(handle, CURLOPT_URL, url_.c_str());
  curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(handle, CURLOPT_HTTPHEADER, connection->headers);
  curl.easy_setopt(handle, CURLOPT_POST, 1L);
  curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
  curl.easy_setopt(handle, CURLOPT_ERRORBUFFER, connection->error);
  // Signals would reach whichever thread of the process the system picks.
  curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl.easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, check_abandon);
  curl.easy_setopt(handle, CURLOPT_XFERINFODATA, &abandon);
  connection_ = std::move(connection);
}

SpanPoster::~SpanPoster() = default;

std::string SpanPoster::post(std::string_view body, std::chrono::milliseconds limit,
                             std::string_view waited) {
  if (!connection_) return load_problem_;
  const Libcurl& curl = libcurl();
  CURL* handle = connection_->handle;
  connection_->error[0] = '\0';
  curl.easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl.easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl.easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::max<std::int64_t>(1, limit.count())));
  const CURLcode code = curl.easy_perform(handle);
  if (code == CURLE_OPERATION_TIMEDOUT || code == CURLE_ABORTED_BY_CALLBACK) {
    return std::string(kNoAnswer) + shown_url(url_) + std::string(kWithin) + std::string(waited);
  }
  if (code != CURLE_OK) {
    const std::string said =
        connection_->error[0] != '\0' ? connection_->error : curl.easy_strerror(code);
    return replace_invalid_utf8(said);
  }
  long status = 0;
  curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200 && status < 300) return "";
  return shown_url(url_) + std::string(kAnswered) + std::to_string(status);
}

}  // namespace pellix
