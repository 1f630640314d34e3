// Libraries loaded when first needed (dlopen) rather than when pellix starts, as libcurl and
// libpq are: what their loaders share.
#pragma once

#include <dlfcn.h>

#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pellix {

// Opens the first of `names` that loads, for the rest of the process (a library cannot be
// unloaded while any thread may still use it); null when none does, with the first failure's
// description in `reason`.
void* open_first_library(std::initializer_list<const char*> names, std::string& reason);

// Resolves `name` in `library` into `function`; false when the library lacks it.
template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

// Loads one library once for the process, whichever thread asks first, and says every time
// whether it loaded.
class LibraryLoader {
 public:
  // `what` names the library to the user, `package` the Debian package that brings it.
  LibraryLoader(std::string_view what, std::string_view package) : what_(what), package_(package) {}

  // Runs `attempt` the first time (it yields "" or what went wrong); fails with "{what} could not
  // be loaded ({what went wrong}); install {package}" when it went wrong.
  Result<void> load(std::string (*attempt)());

 private:
  std::string_view what_;
  std::string_view package_;
  std::once_flag once_;
  std::string problem_;
};

}  // namespace pellix
