// The record store behind the API server: a table per record declaration, written to with
// named values and read back as value maps. Two engines keep it, a SQLite file (the default,
// web/db.h) and a PostgreSQL database shared by several servers (web/postgres_store.h); the
// routes and the flows see only this interface, and both engines give the same answers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "interp/value.h"
#include "syntax/ast.h"

namespace pellix {

class Store {
 public:
  // Which rows a list holds and in which order.
  struct ListQuery {
    std::int64_t limit = 100;
    std::int64_t offset = 0;
    bool is_newest_first = true;  // without `sort`: the newest rows, shown oldest first
    std::string sort;             // a column to order by, instead of the id
    bool is_descending = false;   // with `sort`
    std::vector<std::pair<std::string, std::string>> filters;  // column equals value
    std::string search;  // text found in any of `search_columns`
    std::vector<std::string> search_columns;
  };
  struct Page {
    std::vector<Map> rows;
    std::int64_t total = 0;  // the rows that match, whatever the limit and offset
  };

  virtual ~Store() = default;

  // Makes the table of `record` (and its history table when it tracks changes) unless one of
  // that name exists; an existing table is left as it is, so registering again is harmless.
  // Fails with "Could not create table {table}: {engine text}" or
  // "Could not create history table: {engine text}".
  virtual Result<void> register_record(const RecordDecl& record) = 0;

  // Inserts one row into the table of `record_name` (any letter case) with each entry's value
  // in the column named by its key, and yields the new row's id, unique for the table's whole
  // life. Fails with "Insert failed: {engine text}": no such table, no such column, a required
  // field missing.
  virtual Result<std::int64_t> create(std::string_view record_name,
                                      std::span<const Map::Entry> fields) = 0;

  // Yields up to `limit` rows (all when negative) of the table of `record_name` in id order,
  // each a map from column name to value in column order. Stored texts come back typed: an
  // empty text, the text NULL and text that is not valid UTF-8 as nothing, whole numbers
  // within 64 bits as integers, other number texts as decimals. Fails with
  // "Query failed: {engine text}" (no such table) or "Row read failed: {engine text}".
  virtual Result<std::vector<Map>> find(std::string_view record_name, std::int64_t limit) = 0;
  // Yields the newest `limit` rows (those of the highest ids) in ascending id order, read as
  // `find` reads them, with its errors.
  virtual Result<std::vector<Map>> find_newest(std::string_view record_name,
                                               std::int64_t limit) = 0;
  // The row `id` of the table of `record_name`, or none. Errors as `find`.
  virtual Result<std::optional<Map>> find_by_id(std::string_view record_name, std::int64_t id) = 0;

  // Sets each entry's column of the row `id` to its value, and `_updated_at` to the present
  // time when `touches_updated_at`; yields whether the row exists. Fails with
  // "Update failed: {engine text}".
  virtual Result<bool> update(std::string_view record_name, std::int64_t id,
                              std::span<const Map::Entry> fields, bool touches_updated_at) = 0;

  // Deletes the row `id`; yields whether it existed. Fails with "Delete failed: {engine text}".
  virtual Result<bool> remove(std::string_view record_name, std::int64_t id) = 0;

  // The rows of the table of `record_name` that `query` selects. Every column name must be a
  // column of the table (the caller checks them against the declaration). Errors as `find`.
  virtual Result<Page> list(std::string_view record_name, const ListQuery& query) = 0;

  // A number that changes whenever another writer commits (this store's own writes may leave it
  // as it is), so that a reader knows what it read before still holds; none when the store
  // cannot tell cheaply, and then every read must go to the tables.
  virtual std::optional<std::int64_t> change_version() = 0;
};

// Hands the calling thread the store it works through: a SQLite file gives each thread a
// connection of its own, a pooled store is one for all. Null when none can be had.
using ThreadStore = std::function<Store*()>;

// The start of every error of a store whose engine cannot be reached (it restarted, the
// connection was cut); such an error is answered 503, as trying again later may work.
inline constexpr std::string_view kDatabaseUnavailable = "Database unavailable: ";

// Whether `message` says the engine could not be reached, as opposed to a refused statement.
inline bool is_unavailable(std::string_view message) {
  return message.find(kDatabaseUnavailable) != std::string_view::npos;
}

}  // namespace pellix
