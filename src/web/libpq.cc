#include "web/libpq.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace pellix {
namespace {

constexpr const char* kLibraryName = "libpq.so.5";
constexpr std::string_view kCouldNotLoad = "PostgreSQL's client library could not be loaded (";
constexpr std::string_view kInstall = "); install libpq5";

Libpq loaded;

// Resolves `name` into `function`; false when the library lacks it.
template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

std::string load_once() {
  // Kept open for the rest of the process: connections may be open until it ends.
  void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return ::dlerror();
  const bool complete =
      resolve(library, "PQconnectdbParams", loaded.connectdbParams) &&
      resolve(library, "PQfinish", loaded.finish) && resolve(library, "PQstatus", loaded.status) &&
      resolve(library, "PQerrorMessage", loaded.errorMessage) &&
      resolve(library, "PQsetNoticeProcessor", loaded.setNoticeProcessor) &&
      resolve(library, "PQsocket", loaded.socket) && resolve(library, "PQexec", loaded.exec) &&
      resolve(library, "PQexecParams", loaded.execParams) &&
      resolve(library, "PQresultStatus", loaded.resultStatus) &&
      resolve(library, "PQresultErrorField", loaded.resultErrorField) &&
      resolve(library, "PQclear", loaded.clear) && resolve(library, "PQntuples", loaded.ntuples) &&
      resolve(library, "PQnfields", loaded.nfields) && resolve(library, "PQfname", loaded.fname) &&
      resolve(library, "PQftype", loaded.ftype) &&
      resolve(library, "PQgetvalue", loaded.getvalue) &&
      resolve(library, "PQgetlength", loaded.getlength) &&
      resolve(library, "PQgetisnull", loaded.getisnull) &&
      resolve(library, "PQcmdTuples", loaded.cmdTuples);
  if (!complete) return std::string(kLibraryName) + " lacks a function: " + ::dlerror();
  return "";
}

}  // namespace

Result<void> load_libpq() {
  static std::once_flag once;
  static std::string problem;
  std::call_once(once, [] { problem = load_once(); });
  if (problem.empty()) return {};
  return fail(std::string(kCouldNotLoad) + problem + std::string(kInstall));
}

const Libpq& libpq() { return loaded; }

}  // namespace pellix
