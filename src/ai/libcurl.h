// libcurl, loaded when first needed rather than when pellix starts: the library and the TLS,
// HTTP/2 and directory libraries it brings would slow the start of every command, most of which
// need none of it. Span export posts through it (batches many times a second, where a process a
// batch would cost more than the server's work), and so do a server's model calls (ai/
// libcurl_post.h); other commands call models through the curl program.
#pragma once

#include <curl/curl.h>

#include "base/result.h"

namespace pellix {

// The functions of libcurl that pellix calls, by their libcurl names without the
// "curl_" prefix.
struct Libcurl {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_version_info) version_info;
};

// Loads libcurl and initialises it the first time (once for the process, whichever thread asks
// first). Fails with "libcurl could not be loaded ({reason}); install libcurl4" when it is
// missing or lacks a function.
Result<void> load_libcurl();

// The loaded library; only after load_libcurl() succeeded.
const Libcurl& libcurl();

}  // namespace pellix
