// PostgreSQL's client library, loaded when a PostgreSQL store first connects rather than when
// pellix starts: libpq and the twenty libraries it brings (Kerberos, LDAP, TLS) would double
// the start-up time of every command, most of which never reach a database.
#pragma once

#include <libpq-fe.h>

#include "base/result.h"

namespace pellix {

// The functions of libpq that the PostgreSQL store and ledger call, by their libpq names
// without the "PQ" prefix.
struct Libpq {
  decltype(&::PQconnectdbParams) connectdbParams;
  decltype(&::PQfinish) finish;
  decltype(&::PQstatus) status;
  decltype(&::PQerrorMessage) errorMessage;
  decltype(&::PQsetNoticeProcessor) setNoticeProcessor;
  decltype(&::PQsocket) socket;
  decltype(&::PQexec) exec;
  decltype(&::PQexecParams) execParams;
  decltype(&::PQresultStatus) resultStatus;
  decltype(&::PQresultErrorField) resultErrorField;
  decltype(&::PQclear) clear;
  decltype(&::PQntuples) ntuples;
  decltype(&::PQnfields) nfields;
  decltype(&::PQfname) fname;
  decltype(&::PQftype) ftype;
  decltype(&::PQgetvalue) getvalue;
  decltype(&::PQgetlength) getlength;
  decltype(&::PQgetisnull) getisnull;
  decltype(&::PQcmdTuples) cmdTuples;
};

// Loads libpq the first time (once for the process, whichever thread asks first). Fails with
// "PostgreSQL's client library could not be loaded ({reason}); install libpq5" when it is
// missing or lacks a function.
Result<void> load_libpq();

// The loaded library; only after load_libpq() succeeded.
const Libpq& libpq();

}  // namespace pellix
