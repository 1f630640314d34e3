// Posts export bodies to the traces endpoint over one connection kept open between batches,
// through libcurl: it speaks HTTPS to hosted tracing services as well as plain HTTP to a local
// collector, and headers that carry keys stay in this process.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "observe/export_settings.h"

namespace pellix {

// The URL as messages show it: without a user name and password written into it.
std::string shown_url(std::string_view url);

class SpanPoster {
 public:
  // `abandon` ends a post under way (as a receiver that did not answer in time) once it turns
  // true, within about a second; it must outlive the poster.
  SpanPoster(const ExportSettings& settings, const std::atomic<bool>& abandon);
  SpanPoster(const SpanPoster&) = delete;
  SpanPoster& operator=(const SpanPoster&) = delete;
  ~SpanPoster();

  // Posts one body; yields "" when the receiver took it (any 2xx answer), else why not.
  // `limit` bounds the whole post; `waited` says how long a receiver that did not answer was
  // given.
  std::string post(std::string_view body, std::chrono::milliseconds limit, std::string_view waited);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;  // null when libcurl could not be loaded
  std::string load_problem_;
  std::string url_;
};

}  // namespace pellix
