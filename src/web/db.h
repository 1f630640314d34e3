// The record store behind the API server: one SQLite file holding a table per record
// declaration, written to with named values and read back as value maps.
//
// Table layout for a record named N: the table is N in lower case; its columns are
// `id INTEGER PRIMARY KEY AUTOINCREMENT`, then one column per field in declaration order
// (INTEGER for int, whole number and yes-or-no fields, REAL for number, currency and
// percentage, TEXT for every other type; NOT NULL when required; the field's literal default),
// and, for records that track changes, `_created_at` and `_updated_at`, both defaulting to the
// insertion time. Such records also get a table N_history (id, record_id, field, old_value,
// new_value, changed_at) that nothing writes to yet.
//
// Every name from the program or the caller reaches SQL as a quoted identifier, every value
// given to `create` as a bound parameter and every default text as an escaped literal, so no
// name or value can change what a statement does.
//
// A row that `create` reported as stored survives the process being killed at any moment
// after, and a power cut: each insert commits on its own into a write-ahead log that is
// flushed to the disk at every commit.
//
// One Database is one connection, used by one thread at a time. Other processes may read the
// file while it is open.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/coarse_clock.h"
#include "base/result.h"
#include "interp/value.h"
#include "syntax/ast.h"
#include "web/file_watch.h"
#include "web/store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pellix {

namespace detail {
struct CloseConnection {
  void operator()(sqlite3* connection) const;
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const;
};
}  // namespace detail

class Database final : public Store {
 public:
  // Opens the database file at `path` for reading and writing, creating it when missing, and
  // switches it to write-ahead logging with foreign keys enforced. Fails with
  // "Could not open database: {engine text}" or "Database setup failed: {engine text}" (a file
  // that is not a database fails here).
  static Result<Database> open(const std::string& path);

  // Columns get SQLite's types (INTEGER, REAL, TEXT) as the header says.
  Result<void> register_record(const RecordDecl& record) override;

  // Every value is bound as text (integers and decimals as digits, yes/no as 1 or 0, nothing
  // as SQL NULL, lists, maps and AI results as their display text); numeric columns store
  // numeric-looking text as numbers. Pass `Map::entries()` or a vector of entries.
  Result<std::int64_t> create(std::string_view record_name,
                              std::span<const Map::Entry> fields) override;

  Result<std::vector<Map>> find(std::string_view record_name, std::int64_t limit) override;
  Result<std::vector<Map>> find_newest(std::string_view record_name, std::int64_t limit) override;
  Result<std::optional<Map>> find_by_id(std::string_view record_name, std::int64_t id) override;
  // Values are bound as `create` binds them.
  Result<bool> update(std::string_view record_name, std::int64_t id,
                      std::span<const Map::Entry> fields, bool touches_updated_at) override;
  Result<bool> remove(std::string_view record_name, std::int64_t id) override;
  Result<Page> list(std::string_view record_name, const ListQuery& query) override;

  // A number that changes whenever another connection (another process) commits to the file;
  // this connection's own changes leave it as it is. Lets a reader know that what it read
  // before is still what the file holds. Fails with "Query failed: {engine text}".
  Result<std::int64_t> data_version();
  // Moves after any write through a connection of this process (its commit done) and after
  // any commit of another process; none when that cannot be told.
  std::optional<std::int64_t> change_version() override;

 private:
  using Statement = std::unique_ptr<sqlite3_stmt, detail::FinalizeStatement>;

  explicit Database(sqlite3* connection) : connection_(connection) {}

  // The prepared statement for `sql`, made on first use and kept for the next; null when it
  // cannot be prepared (the engine's text is then in `engine_message()`).
  sqlite3_stmt* cached_statement(const std::string& sql);
  // Reads every row of a prepared query that takes the limit as its one parameter.
  Result<std::vector<Map>> read_rows(std::int64_t limit);
  // Runs the one statement in `sql` to its end; the error is the engine's text.
  Result<void> execute(const std::string& sql);
  const char* engine_message() const;

  std::unique_ptr<sqlite3, detail::CloseConnection> connection_;
  // Keyed by SQL text. Declared after the connection, so statements are finalized first.
  std::unordered_map<std::string, Statement> statements_;
  // Scratch space for SQL text, kept to spare an allocation per request.
  std::string sql_;
  // What `change_version` saw last, and the count it yields.
  std::uint64_t seen_writes_here_ = 0;
  std::int64_t seen_data_version_ = -1;
  std::optional<FileWatch> log_watch_;  // the write-ahead log's writes, from any process
  bool is_log_watch_tried_ = false;
  CoarseClock::time_point check_version_until_{};
  std::int64_t change_count_ = 0;
};

}  // namespace pellix
