#include "ai/libcurl.h"

#include <string>

#include "base/loaded_library.h"

namespace pellix {
namespace {

Libcurl loaded;
LibraryLoader loader("libcurl", "libcurl4");

std::string load_once() {
  std::string reason;
  // The OpenSSL build, which Debian's curl program uses, then the GnuTLS one.
  void* library = open_first_library({"libcurl.so.4", "libcurl-gnutls.so.4"}, reason);
  if (library == nullptr) return reason;
  decltype(&::curl_global_init) global_init = nullptr;
  const bool complete = resolve(library, "curl_global_init", global_init) &&
                        resolve(library, "curl_easy_init", loaded.easy_init) &&
                        resolve(library, "curl_easy_setopt", loaded.easy_setopt) &&
                        resolve(library, "curl_easy_perform", loaded.easy_perform) &&
                        resolve(library, "curl_easy_getinfo", loaded.easy_getinfo) &&
                        resolve(library, "curl_easy_strerror", loaded.easy_strerror) &&
                        resolve(library, "curl_easy_cleanup", loaded.easy_cleanup) &&
                        resolve(library, "curl_slist_append", loaded.slist_append) &&
                        resolve(library, "curl_slist_free_all", loaded.slist_free_all) &&
                        resolve(library, "curl_version_info", loaded.version_info);
  if (!complete) return std::string("libcurl lacks a function: ") + ::dlerror();
  // Not thread-safe in older libcurl, hence once, before any handle exists.
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return "its initialisation failed";
  return "";
}

}  // namespace

Result<void> load_libcurl() { return loader.load(load_once); }

const Libcurl& libcurl() { return loaded; }

}  // namespace pellix
