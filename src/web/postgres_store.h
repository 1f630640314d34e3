// The record store in a PostgreSQL database, which several servers may share: the same tables,
// values and answers as the SQLite file, kept by a server that all of them reach.
//
// Table layout for a record named N: the table is N in lower case; its columns are `id BIGINT`
// taken from an identity sequence (so servers inserting at once never share an id), then one
// column per field in declaration order (BIGINT where the SQLite file has INTEGER, DOUBLE
// PRECISION where it has REAL, TEXT in byte order where it has TEXT), and, for records that
// track changes, `_created_at` and `_updated_at` as text in the file's form
// ("2026-01-31 12:00:00", UTC), with the history table N_history beside.
//
// Values are converted before they are sent as the file's columns convert them (number texts
// in number columns become numbers), so every value reads back as the same JSON. Every name
// reaches SQL as a quoted identifier and every value as a bound parameter.
//
// One PostgresStore serves every thread of the server: each operation borrows a connection from
// a pool that opens connections as they are needed, up to a limit. A connection that broke (the
// database restarted, the network cut) is dropped and the operation fails with
// "Database unavailable: {reason}"; the next one connects afresh.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "web/postgres_values.h"
#include "web/store.h"

struct pg_conn;

namespace pellix {

class PostgresStore final : public Store {
 public:
  // Connects to the database at `url` (a postgresql:// or postgres:// URL) to check that it can
  // be reached, keeping up to `max_connections` connections open afterwards. Fails with
  // "Database unavailable: {reason}".
  static Result<std::unique_ptr<PostgresStore>> open(const std::string& url,
                                                     std::size_t max_connections);
  ~PostgresStore() override;
  PostgresStore(const PostgresStore&) = delete;
  PostgresStore& operator=(const PostgresStore&) = delete;

  // Creation holds an advisory lock, so servers starting together do not trip over each other.
  Result<void> register_record(const RecordDecl& record) override;
  Result<std::int64_t> create(std::string_view record_name,
                              std::span<const Map::Entry> fields) override;
  Result<std::vector<Map>> find(std::string_view record_name, std::int64_t limit) override;
  Result<std::vector<Map>> find_newest(std::string_view record_name, std::int64_t limit) override;
  Result<std::optional<Map>> find_by_id(std::string_view record_name, std::int64_t id) override;
  Result<bool> update(std::string_view record_name, std::int64_t id,
                      std::span<const Map::Entry> fields, bool touches_updated_at) override;
  Result<bool> remove(std::string_view record_name, std::int64_t id) override;
  Result<Page> list(std::string_view record_name, const ListQuery& query) override;
  // A hash of the database's current snapshot (which transactions have committed), so a
  // commit by any server, this one included, changes it; none on servers older than
  // PostgreSQL 13 or when it cannot be read, and then every list is read from the tables.
  std::optional<std::int64_t> change_version() override;

 private:
  class Lease;
  struct Statement;
  struct Outcome;

  PostgresStore(std::string url, std::size_t max_connections)
      : url_(std::move(url)), max_connections_(max_connections) {}

  // A connection of the pool, opened when none is idle and fewer than the limit are open, else
  // waited for. Fails with "Database unavailable: {reason}".
  Result<Lease> borrow();
  Result<pg_conn*> connect() const;
  void give_back(pg_conn* connection, bool is_broken);

  // Runs `statement`; a statement that only reads is tried again once on a fresh connection
  // when the one borrowed had broken while idle. Fails with `operation` and the engine's text,
  // or with "Database unavailable: {reason}".
  Result<Outcome> run(std::string_view operation, const Statement& statement, bool is_read_only);
  // The rows a query yields, each a map from column name to value in column order.
  Result<std::vector<Map>> read(const Statement& statement);
  // The kind of `column` of `table` as declared (text for a column no record declares).
  ColumnKind kind_of(std::string_view table, std::string_view column) const;

  const std::string url_;
  const std::size_t max_connections_;
  std::mutex lock_;
  std::condition_variable returned_;
  std::vector<pg_conn*> idle_;
  std::size_t open_ = 0;
  // The kind of each declared column, by table and column name. Written while the records are
  // registered, before the store serves any other call; read-only afterwards.
  std::map<std::string, std::map<std::string, ColumnKind, std::less<>>, std::less<>> kinds_;
};

}  // namespace pellix
