#include "ai/libcurl_post.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "ai/libcurl.h"
#include "base/unicode.h"

namespace pellix {
namespace {

constexpr std::string_view kRetryAfter = "retry-after";
constexpr std::string_view kRetryAfterMs = "retry-after-ms";
constexpr std::string_view kStopped = "API call failed: the run was stopped";

std::atomic<bool> in_process{false};

// What one transfer collects: the body, and the retry headers of the last answer (a server
// may send an interim one, such as 100 Continue, before it).
struct Transfer {
  std::string body;
  std::string retry_after;
  std::string retry_after_ms;
  const std::atomic<bool>* stop = nullptr;
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* transfer) {
  static_cast<Transfer*>(transfer)->body.append(data, size * count);
  return size * count;
}

std::size_t take_header(char* data, std::size_t size, std::size_t count, void* place) {
  auto& transfer = *static_cast<Transfer*>(place);
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    transfer.retry_after.clear();
    transfer.retry_after_ms.clear();
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    // Kept with their white space and line end, which retry_after() leaves out.
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 1);
    if (equals_ignoring_case(name, kRetryAfter)) transfer.retry_after = value;
    if (equals_ignoring_case(name, kRetryAfterMs)) transfer.retry_after_ms = value;
  }
  return size * count;
}

// Called by libcurl while it waits, about once a second when nothing moves: a non-zero answer
// ends the transfer.
int check_stop(void* place, curl_off_t /*download_total*/, curl_off_t /*downloaded*/,
               curl_off_t /*upload_total*/, curl_off_t /*uploaded*/) {
  const std::atomic<bool>* stop = static_cast<Transfer*>(place)->stop;
  return stop != nullptr && stop->load() ? 1 : 0;
}

struct Handle {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  ~Handle() {
    if (easy != nullptr) libcurl().easy_cleanup(easy);
    if (headers != nullptr) libcurl().slist_free_all(headers);
  }
};

// The curl program's own User-Agent, so that a provider sees the same request either way.
std::string user_agent() {
  const curl_version_info_data* version = libcurl().version_info(CURLVERSION_NOW);
  return std::string("curl/") + (version != nullptr ? version->version : "");
}

// The certificate settings the curl program takes from the environment (libcurl reads none
// of them itself).
void use_certificate_variables(const Libcurl& curl, CURL* easy) {
  if (const char* bundle = std::getenv("CURL_CA_BUNDLE"); bundle != nullptr && *bundle != '\0') {
    curl.easy_setopt(easy, CURLOPT_CAINFO, bundle);
    return;
  }
  if (const char* folder = std::getenv("SSL_CERT_DIR"); folder != nullptr && *folder != '\0') {
    curl.easy_setopt(easy, CURLOPT_CAPATH, folder);
  }
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    curl.easy_setopt(easy, CURLOPT_CAINFO, file);
  }
}

}  // namespace

Result<HttpAnswer> post_in_process(const ProviderRequest& request, std::chrono::seconds time_limit,
                                   const std::atomic<bool>* stop) {
  PX_CHECK(load_libcurl());
  const Libcurl& curl = libcurl();
  Handle handle;
  handle.easy = curl.easy_init();
  if (handle.easy == nullptr) return fail(curl_failure("libcurl could not make a handle"));
  for (const auto& [name, value] : request.headers) {
    curl_slist* longer = curl.slist_append(handle.headers, (name + ": " + value).c_str());
    if (longer == nullptr) return fail(curl_failure("out of memory"));
    handle.headers = longer;
  }
  Transfer transfer;
  transfer.stop = stop;
  char error[CURL_ERROR_SIZE] = {};
  const std::string agent = user_agent();
  CURL* easy = handle.easy;
  curl.easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl.easy_setopt(easy, CURLOPT_HTTPHEADER, handle.headers);
  curl.easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
  curl.easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, take_body);
  curl.easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, take_header);
  curl.easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl.easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, check_stop);
  curl.easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  curl.easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
  // Signals are the process's own: a thread of a server must not take them for a time limit.
  curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count() * 1000));
  use_certificate_variables(curl, easy);

  const CURLcode code = curl.easy_perform(easy);
  if (code == CURLE_OPERATION_TIMEDOUT) return fail(no_answer_within(time_limit));
  if (code == CURLE_ABORTED_BY_CALLBACK) return fail(std::string(kStopped));
  if (code != CURLE_OK) {
    // As the curl program writes a failure with -sS.
    const std::string what = error[0] != '\0' ? error : curl.easy_strerror(code);
    return fail(curl_failure("curl: (" + std::to_string(code) + ") " + what));
  }
  long status = 0;
  curl.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return checked_answer(HttpAnswer{static_cast<int>(status), std::move(transfer.body),
                                   retry_after(transfer.retry_after, transfer.retry_after_ms)});
}

Result<void> make_model_calls_in_process() {
  PX_CHECK(load_libcurl());
  in_process.store(true);
  return {};
}

bool model_calls_in_process() { return in_process.load(); }

}  // namespace pellix
