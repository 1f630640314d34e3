// The spend ledger kept in a SQLite file, so that limits over minutes, days and months hold
// across runs, restarts of the server and several processes at once. A reservation is one
// IMMEDIATE transaction: the sum and the new entry are made under the file's write lock, so two
// callers can never both take the last of a limit.
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "ai/spend.h"

namespace pellix {
namespace {

constexpr std::string_view kOpenFailed = "cannot open the spend ledger ";
constexpr std::string_view kWriteFailed = "cannot write the spend ledger: ";
constexpr int kBusyTimeoutMilliseconds = 10000;
constexpr const char* kSetup =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
    "CREATE TABLE IF NOT EXISTS spend (id INTEGER PRIMARY KEY, account TEXT NOT NULL,"
    " at_ms INTEGER NOT NULL, nanodollars INTEGER NOT NULL, settled INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS spend_by_account ON spend (account, at_ms);";
constexpr const char* kSum =
    "SELECT COALESCE(SUM(nanodollars), 0) FROM spend WHERE account = ?1 AND at_ms > ?2";
constexpr const char* kInsert =
    "INSERT INTO spend (account, at_ms, nanodollars, settled) VALUES (?1, ?2, ?3, 0)";
constexpr const char* kSettle = "UPDATE spend SET nanodollars = ?2, settled = 1 WHERE id = ?1";
// Entries older than the longest period count for nothing any more.
constexpr const char* kForget = "DELETE FROM spend WHERE at_ms < ?1";
constexpr std::chrono::milliseconds kKeptFor = std::chrono::hours(24 * 31);

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct CloseConnection {
  void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
struct Finalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Query = std::unique_ptr<sqlite3_stmt, Finalize>;

class FileLedger final : public SpendLedger {
 public:
  explicit FileLedger(sqlite3* connection) : connection_(connection) {}

  Result<Reservation> reserve(std::string_view account, Nanodollars limit,
                              std::chrono::milliseconds window, Nanodollars amount) override {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!run("BEGIN IMMEDIATE")) return failure();
    Result<Reservation> reservation = reserve_within(account, limit, window, amount);
    if (!reservation) {
      run("ROLLBACK");
      return reservation;
    }
    if (!run("COMMIT")) {
      const Unexpected<Error> failed = failure();
      run("ROLLBACK");
      return failed;
    }
    return reservation;
  }

  Result<void> settle(std::int64_t id, Nanodollars amount) override {
    const std::lock_guard<std::mutex> hold(lock_);
    Query statement = prepare(kSettle);
    if (!statement) return fail(error_text());
    sqlite3_bind_int64(statement.get(), 1, id);
    sqlite3_bind_int64(statement.get(), 2, amount);
    if (sqlite3_step(statement.get()) != SQLITE_DONE) return fail(error_text());
    return {};
  }

 private:
  Result<Reservation> reserve_within(std::string_view account, Nanodollars limit,
                                     std::chrono::milliseconds window, Nanodollars amount) {
    const std::int64_t now = now_ms();
    Query forget = prepare(kForget);
    Query sum = prepare(kSum);
    if (!forget || !sum) return failure();
    sqlite3_bind_int64(forget.get(), 1, now - kKeptFor.count());
    if (sqlite3_step(forget.get()) != SQLITE_DONE) return failure();
    sqlite3_bind_text(sum.get(), 1, account.data(), static_cast<int>(account.size()),
                      SQLITE_TRANSIENT);
    // A zero window counts every entry there is.
    sqlite3_bind_int64(sum.get(), 2, window.count() > 0 ? now - window.count() : INT64_MIN);
    if (sqlite3_step(sum.get()) != SQLITE_ROW) return failure();
    Reservation reservation;
    reservation.spent = sqlite3_column_int64(sum.get(), 0);
    if (amount > limit - reservation.spent) return reservation;
    Query insert = prepare(kInsert);
    if (!insert) return failure();
    sqlite3_bind_text(insert.get(), 1, account.data(), static_cast<int>(account.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert.get(), 2, now);
    sqlite3_bind_int64(insert.get(), 3, amount);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) return failure();
    reservation.is_granted = true;
    reservation.id = sqlite3_last_insert_rowid(connection_.get());
    return reservation;
  }

  Query prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(connection_.get(), sql, -1, &statement, nullptr);
    return Query(statement);
  }
  bool run(const char* sql) {
    return sqlite3_exec(connection_.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  std::string error_text() const {
    return std::string(kWriteFailed) + sqlite3_errmsg(connection_.get());
  }
  Unexpected<Error> failure() const { return fail(error_text()); }

  std::mutex lock_;  // one transaction at a time on the one connection
  std::unique_ptr<sqlite3, CloseConnection> connection_;
};

}  // namespace

Result<std::unique_ptr<SpendLedger>> open_ledger_file(const std::filesystem::path& path) {
  const std::string where = path.string();
  std::error_code error;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
  if (error) return fail(std::string(kOpenFailed) + where + ": " + error.message());
  sqlite3* handle = nullptr;
  const int status =
      sqlite3_open_v2(where.c_str(), &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, CloseConnection> connection(handle);
  if (status != SQLITE_OK) {
    return fail(std::string(kOpenFailed) + where + ": " +
                (handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(status)));
  }
  sqlite3_busy_timeout(handle, kBusyTimeoutMilliseconds);
  if (sqlite3_exec(handle, kSetup, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(std::string(kOpenFailed) + where + ": " + sqlite3_errmsg(handle));
  }
  return std::unique_ptr<SpendLedger>(std::make_unique<FileLedger>(connection.release()));
}

}  // namespace pellix
