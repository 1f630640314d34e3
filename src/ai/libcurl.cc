#include "ai/libcurl.h"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <string_view>

namespace pellix {
namespace {

// The OpenSSL build, which Debian's curl program uses, then the GnuTLS one.
constexpr const char* kLibraryNames[] = {"libcurl.so.4", "libcurl-gnutls.so.4"};
constexpr std::string_view kCouldNotLoad = "libcurl could not be loaded (";
constexpr std::string_view kInstall = "); install libcurl4";

Libcurl loaded;

// Resolves `name` into `function`; false when the library lacks it.
template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

std::string load_once() {
  // Kept open for the rest of the process, as libcurl cannot be cleaned up while any thread
  // may still use it.
  void* library = nullptr;
  std::string reason;
  for (const char* name : kLibraryNames) {
    library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) break;
    if (reason.empty()) reason = ::dlerror();
  }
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

Result<void> load_libcurl() {
  static std::once_flag once;
  static std::string problem;
  std::call_once(once, [] { problem = load_once(); });
  if (problem.empty()) return {};
  return fail(std::string(kCouldNotLoad) + problem + std::string(kInstall));
}

const Libcurl& libcurl() { return loaded; }

}  // namespace pellix
