#include "base/loaded_library.h"

namespace pellix {

void* open_first_library(std::initializer_list<const char*> names, std::string& reason) {
  for (const char* name : names) {
    if (void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return library;
    if (reason.empty()) reason = ::dlerror();
  }
  return nullptr;
}

Result<void> LibraryLoader::load(std::string (*attempt)()) {
  std::call_once(once_, [&] { problem_ = attempt(); });
  if (problem_.empty()) return {};
  return fail(std::string(what_) + " could not be loaded (" + problem_ + "); install " +
              std::string(package_));
}

}  // namespace pellix
