#include "web/libpq.h"

#include <string>

#include "base/loaded_library.h"

namespace pellix {
namespace {

constexpr const char* kLibraryName = "libpq.so.5";

Libpq loaded;
LibraryLoader loader("PostgreSQL's client library", "libpq5");

std::string load_once() {
  std::string reason;
  void* library = open_first_library({kLibraryName}, reason);
  if (library == nullptr) return reason;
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

Result<void> load_libpq() { return loader.load(load_once); }

const Libpq& libpq() { return loaded; }

}  // namespace pellix
