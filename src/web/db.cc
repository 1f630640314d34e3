#include "web/db.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/text_format.h"
#include "base/unicode.h"
#include "web/column_kind.h"
#include "web/sql_text.h"
#include "web/stored_text.h"

namespace pellix {

namespace {

constexpr std::string_view kOpenFailed = "Could not open database: ";
constexpr std::string_view kSetupFailed = "Database setup failed: ";
constexpr std::string_view kTableFailed = "Could not create table ";
constexpr std::string_view kHistoryTableFailed = "Could not create history table: ";
constexpr std::string_view kInsertFailed = "Insert failed: ";
constexpr std::string_view kQueryFailed = "Query failed: ";
constexpr std::string_view kRowReadFailed = "Row read failed: ";
constexpr std::string_view kUpdateFailed = "Update failed: ";
constexpr std::string_view kDeleteFailed = "Delete failed: ";

// Each insert commits on its own into the write-ahead log. With synchronous=FULL the log is
// flushed to the disk at every commit, so a row reported as stored outlives the process and
// a power cut alike.
constexpr const char* kSetupBatch =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;";

// Another process holding the file briefly (a checkpoint, a reader starting) makes a write
// wait this long before it fails with "database is locked".
constexpr int kBusyTimeoutMilliseconds = 5000;

// Statements are kept per distinct SQL text; inserts vary with the caller's column lists, so
// the cache starts over when it would grow past this.
constexpr std::size_t kMaxCachedStatements = 64;
// Writes through every connection of this process, counted as each statement ends (after its
// commit), so that a reader that sees no new count knows its rows are still the file's.
std::atomic<std::uint64_t> writes_here{0};
// How long after a write to the write-ahead log lists ask SQLite whether the file changed.
constexpr auto kVersionCheckAfterWrite = std::chrono::seconds(1);

constexpr std::string_view kChangeTrackingColumns =
    ", _created_at TEXT DEFAULT (datetime('now')), _updated_at TEXT DEFAULT (datetime('now'))";

constexpr std::string_view kHistoryColumns =
    " (\n"
    "                    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "                    record_id INTEGER,\n"
    "                    field TEXT,\n"
    "                    old_value TEXT,\n"
    "                    new_value TEXT,\n"
    "                    changed_at TEXT DEFAULT (datetime('now'))\n"
    "                )";

void append_integer(std::string& out, std::int64_t number) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  static_cast<void>(error);  // 24 characters hold every 64-bit integer
  out.append(digits, end);
}

// SQL has no literal for infinities or not-a-number: an out-of-range number reads as an
// infinity, and not-a-number is stored as no value at all.
void append_decimal_literal(std::string& sql, double number) {
  if (std::isnan(number)) {
    sql += "NULL";
  } else if (std::isinf(number)) {
    sql += number < 0 ? "-9e999" : "9e999";
  } else {
    append_plain_decimal(sql, number);
  }
}

// The type the file declares for a column of `kind`; it gives the column SQLite's affinity.
std::string_view sqlite_column_type(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Integer:
      return "INTEGER";
    case ColumnKind::Real:
      return "REAL";
    case ColumnKind::Text:
      return "TEXT";
  }
  return "TEXT";
}

// Only literal defaults reach the table; any other expression has no value before run time.
void append_default_literal(std::string& sql, const Expression& expression) {
  std::visit(
      [&sql](const auto& node) {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, expr::Integer>) {
          append_integer(sql, node.value);
        } else if constexpr (std::is_same_v<Node, expr::Decimal>) {
          append_decimal_literal(sql, node.value);
        } else if constexpr (std::is_same_v<Node, expr::StringLit>) {
          append_text_literal(sql, node.value);
        } else if constexpr (std::is_same_v<Node, expr::Bool>) {
          sql += node.value ? '1' : '0';
        } else {
          sql += "NULL";
        }
      },
      expression.node);
}

// column -> name " " type [" NOT NULL"] [" DEFAULT " literal]
void append_column(std::string& sql, const FieldDecl& field) {
  append_identifier(sql, field.name);
  sql += ' ';
  sql += sqlite_column_type(column_kind(field.field_type.kind));
  if (field.required) sql += " NOT NULL";
  if (field.default_value) {
    sql += " DEFAULT ";
    append_default_literal(sql, *field.default_value);
  }
}

std::string table_sql(std::string_view table, const RecordDecl& record) {
  std::string sql = "CREATE TABLE IF NOT EXISTS ";
  append_identifier(sql, table);
  sql += " (id INTEGER PRIMARY KEY AUTOINCREMENT";
  for (const FieldDecl& field : record.fields) {
    sql += ", ";
    append_column(sql, field);
  }
  if (record.track_changes) sql += kChangeTrackingColumns;
  sql += ')';
  return sql;
}

std::string history_table_sql(std::string_view table) {
  std::string sql = "CREATE TABLE IF NOT EXISTS ";
  std::string name(table);
  name += "_history";
  append_identifier(sql, name);
  sql += kHistoryColumns;
  return sql;
}

// Binds `value` as text to parameter `index`. A text is bound in place (the caller keeps it
// alive while the statement runs); other kinds are written to `scratch` and copied by the
// engine.
int bind_as_text(sqlite3_stmt* statement, int index, const Value& value, std::string& scratch) {
  if (value.is(ValueKind::Nothing)) return sqlite3_bind_null(statement, index);
  if (value.is(ValueKind::Text)) {
    const std::string& text = value.as_text();
    return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC,
                               SQLITE_UTF8);
  }
  scratch.clear();
  switch (value.kind()) {
    case ValueKind::Integer:
      append_integer(scratch, value.as_integer());
      break;
    case ValueKind::Decimal:
      append_plain_decimal(scratch, value.as_decimal());
      break;
    case ValueKind::Bool:
      scratch += value.as_bool() ? '1' : '0';
      break;
    case ValueKind::Nothing:
      scratch += "NULL";
      break;
    case ValueKind::Text:
    case ValueKind::List:
    case ValueKind::Map:
    case ValueKind::AiResult:
      append_display(scratch, value);
      break;
  }
  return sqlite3_bind_text64(statement, index, scratch.data(), scratch.size(), SQLITE_TRANSIENT,
                             SQLITE_UTF8);
}

Value column_value(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return Value::integer(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return Value::decimal(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
      const unsigned char* text = sqlite3_column_text(statement, column);
      if (text == nullptr) return Value::nothing();  // out of memory while converting
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      return value_from_stored_text({reinterpret_cast<const char*>(text), size});
    }
    default:  // NULL and BLOB
      return Value::nothing();
  }
}

// Readies a cached statement for its next use when the current one ends, however it ends,
// and lets go of the caller's bound texts.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  ~StatementUse() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

 private:
  sqlite3_stmt* statement_;
};

std::string message(std::string_view prefix, const char* engine_text) {
  std::string text(prefix);
  text += engine_text;
  return text;
}

}  // namespace

namespace detail {

void CloseConnection::operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }

void FinalizeStatement::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

}  // namespace detail

Result<Database> Database::open(const std::string& path) {
  sqlite3* handle = nullptr;
  const int status =
      sqlite3_open_v2(path.c_str(), &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (handle == nullptr) return fail(message(kOpenFailed, sqlite3_errstr(status)));
  Database database(handle);
  if (status != SQLITE_OK) return fail(message(kOpenFailed, database.engine_message()));
  // Double quotes always make identifiers here; the engine's fallback of reading an unknown
  // quoted name as a string would turn a misspelt column into a constant.
  sqlite3_db_config(handle, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(handle, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  sqlite3_busy_timeout(handle, kBusyTimeoutMilliseconds);
  if (sqlite3_exec(handle, kSetupBatch, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(message(kSetupFailed, database.engine_message()));
  }
  return database;
}

Result<void> Database::register_record(const RecordDecl& record) {
  const std::string table = to_lower(record.name);
  if (Result<void> made = execute(table_sql(table, record)); !made) {
    std::string text(kTableFailed);
    text += table;
    text += ": ";
    text += made.error().message;
    return fail(std::move(text));
  }
  if (!record.track_changes) return {};
  if (Result<void> made = execute(history_table_sql(table)); !made) {
    return fail(message(kHistoryTableFailed, made.error().message.c_str()));
  }
  return {};
}

Result<std::int64_t> Database::create(std::string_view record_name,
                                      std::span<const Map::Entry> fields) {
  sql_.assign("INSERT INTO ");
  append_identifier(sql_, to_lower(record_name));
  sql_ += " (";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) sql_ += ", ";
    append_identifier(sql_, fields[i].key);
  }
  sql_ += ") VALUES (";
  for (std::size_t i = 0; i < fields.size(); ++i) sql_ += i > 0 ? ", ?" : "?";
  sql_ += ')';

  sqlite3_stmt* statement = cached_statement(sql_);
  if (statement == nullptr) return fail(message(kInsertFailed, engine_message()));
  const StatementUse use(statement);
  std::string scratch;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (bind_as_text(statement, static_cast<int>(i + 1), fields[i].value, scratch) != SQLITE_OK) {
      return fail(message(kInsertFailed, engine_message()));
    }
  }
  const int stepped = sqlite3_step(statement);
  writes_here.fetch_add(1);
  if (stepped != SQLITE_DONE) return fail(message(kInsertFailed, engine_message()));
  return sqlite3_last_insert_rowid(connection_.get());
}

Result<std::vector<Map>> Database::find(std::string_view record_name, std::int64_t limit) {
  // The limit is bound rather than written into the text, so one statement per table serves
  // every limit.
  sql_.assign("SELECT * FROM ");
  append_identifier(sql_, to_lower(record_name));
  sql_ += " LIMIT ?";
  return read_rows(limit);
}

Result<std::vector<Map>> Database::find_newest(std::string_view record_name, std::int64_t limit) {
  sql_.assign("SELECT * FROM (SELECT * FROM ");
  append_identifier(sql_, to_lower(record_name));
  sql_ += " ORDER BY id DESC LIMIT ?) ORDER BY id";
  return read_rows(limit);
}

Result<std::vector<Map>> Database::read_rows(std::int64_t limit) {
  sqlite3_stmt* statement = cached_statement(sql_);
  if (statement == nullptr) return fail(message(kQueryFailed, engine_message()));
  const StatementUse use(statement);
  sqlite3_bind_int64(statement, 1, limit);

  std::vector<Map> rows;
  if (limit > 0) rows.reserve(static_cast<std::size_t>(std::min<std::int64_t>(limit, 256)));
  // Read after the first step: a schema change by another connection re-prepares the
  // statement there, and `SELECT *` may then have other columns.
  std::vector<std::string> columns;
  int status = SQLITE_ROW;
  while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
    const int count = sqlite3_column_count(statement);
    if (rows.empty()) {
      columns.reserve(static_cast<std::size_t>(count));
      for (int column = 0; column < count; ++column) {
        const char* name = sqlite3_column_name(statement, column);
        columns.emplace_back(name != nullptr ? name : "");
      }
    }
    Map row;
    row.reserve(columns.size());
    for (std::size_t column = 0; column < columns.size(); ++column) {
      row.set(columns[column], column_value(statement, static_cast<int>(column)));
    }
    rows.push_back(std::move(row));
  }
  if (status != SQLITE_DONE) return fail(message(kRowReadFailed, engine_message()));
  return rows;
}

Result<std::optional<Map>> Database::find_by_id(std::string_view record_name, std::int64_t id) {
  sql_.assign("SELECT * FROM ");
  append_identifier(sql_, to_lower(record_name));
  sql_ += " WHERE id = ?2 LIMIT ?1";
  sqlite3_stmt* statement = cached_statement(sql_);
  if (statement == nullptr) return fail(message(kQueryFailed, engine_message()));
  sqlite3_bind_int64(statement, 2, id);
  PX_TRY(std::vector<Map> rows, read_rows(1));
  if (rows.empty()) return std::optional<Map>();
  return std::optional<Map>(std::move(rows.front()));
}

Result<bool> Database::update(std::string_view record_name, std::int64_t id,
                              std::span<const Map::Entry> fields, bool touches_updated_at) {
  sql_.assign("UPDATE ");
  append_identifier(sql_, to_lower(record_name));
  sql_ += " SET ";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) sql_ += ", ";
    append_identifier(sql_, fields[i].key);
    sql_ += " = ?";
  }
  if (touches_updated_at) sql_ += fields.empty() ? "_updated_at = datetime('now')" : ", _updated_at = datetime('now')";
  sql_ += " WHERE id = ?";
  if (fields.empty() && !touches_updated_at) {
    PX_TRY(const std::optional<Map> row, find_by_id(record_name, id));
    return row.has_value();
  }
  sqlite3_stmt* statement = cached_statement(sql_);
  if (statement == nullptr) return fail(message(kUpdateFailed, engine_message()));
  const StatementUse use(statement);
  std::string scratch;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (bind_as_text(statement, static_cast<int>(i + 1), fields[i].value, scratch) != SQLITE_OK) {
      return fail(message(kUpdateFailed, engine_message()));
    }
  }
  sqlite3_bind_int64(statement, static_cast<int>(fields.size() + 1), id);
  const int stepped = sqlite3_step(statement);
  writes_here.fetch_add(1);
  if (stepped != SQLITE_DONE) return fail(message(kUpdateFailed, engine_message()));
  return sqlite3_changes(connection_.get()) > 0;
}

Result<bool> Database::remove(std::string_view record_name, std::int64_t id) {
  sql_.assign("DELETE FROM ");
  append_identifier(sql_, to_lower(record_name));
  sql_ += " WHERE id = ?";
  sqlite3_stmt* statement = cached_statement(sql_);
  if (statement == nullptr) return fail(message(kDeleteFailed, engine_message()));
  const StatementUse use(statement);
  sqlite3_bind_int64(statement, 1, id);
  const int stepped = sqlite3_step(statement);
  writes_here.fetch_add(1);
  if (stepped != SQLITE_DONE) return fail(message(kDeleteFailed, engine_message()));
  return sqlite3_changes(connection_.get()) > 0;
}

Result<Database::Page> Database::list(std::string_view record_name, const ListQuery& query) {
  // The conditions, their values numbered from `first` on.
  std::vector<std::string> values;
  for (const auto& filter : query.filters) values.push_back(filter.second);
  std::string pattern;
  if (!query.search.empty() && !query.search_columns.empty()) {
    pattern = "%";
    for (const char c : query.search) {
      if (c == '%' || c == '_' || c == '\\') pattern += '\\';
      pattern += c;
    }
    pattern += '%';
    for (std::size_t i = 0; i < query.search_columns.size(); ++i) values.push_back(pattern);
  }
  const auto conditions = [&query, &pattern](int first) {
    std::string where;
    int number = first;
    for (const auto& filter : query.filters) {
      where += where.empty() ? " WHERE " : " AND ";
      append_identifier(where, filter.first);
      where += " = ?" + std::to_string(number++);
    }
    if (!pattern.empty()) {
      where += where.empty() ? " WHERE (" : " AND (";
      for (std::size_t i = 0; i < query.search_columns.size(); ++i) {
        if (i > 0) where += " OR ";
        append_identifier(where, query.search_columns[i]);
        where += " LIKE ?" + std::to_string(number++) + " ESCAPE '\\'";
      }
      where += ')';
    }
    return where;
  };
  std::string table;
  append_identifier(table, to_lower(record_name));
  const auto bind_values = [&values](sqlite3_stmt* statement, int first) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      sqlite3_bind_text64(statement, first + static_cast<int>(i), values[i].data(),
                          values[i].size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  };

  Page page;
  sql_ = "SELECT count(*) FROM " + table + conditions(1);
  {
    sqlite3_stmt* statement = cached_statement(sql_);
    if (statement == nullptr) return fail(message(kQueryFailed, engine_message()));
    const StatementUse use(statement);
    bind_values(statement, 1);
    if (sqlite3_step(statement) != SQLITE_ROW) {
      return fail(message(kQueryFailed, engine_message()));
    }
    page.total = sqlite3_column_int64(statement, 0);
  }
  const std::string where = conditions(3);

  std::string order;
  if (!query.sort.empty()) {
    order = " ORDER BY ";
    append_identifier(order, query.sort);
    order += query.is_descending ? " DESC, id DESC" : ", id";
  } else {
    order = query.is_newest_first ? " ORDER BY id DESC" : " ORDER BY id";
  }
  sql_ = "SELECT * FROM " + table + where + order + " LIMIT ?1 OFFSET ?2";
  if (query.sort.empty() && query.is_newest_first) {
    sql_ = "SELECT * FROM (" + sql_ + ") ORDER BY id";
  }
  sqlite3_stmt* statement = cached_statement(sql_);
  if (statement == nullptr) return fail(message(kQueryFailed, engine_message()));
  sqlite3_bind_int64(statement, 2, query.offset);
  bind_values(statement, 3);
  PX_TRY(page.rows, read_rows(query.limit));
  return page;
}

Result<std::int64_t> Database::data_version() {
  sql_.assign("PRAGMA data_version");
  sqlite3_stmt* statement = cached_statement(sql_);
  if (statement == nullptr) return fail(message(kQueryFailed, engine_message()));
  const StatementUse use(statement);
  if (sqlite3_step(statement) != SQLITE_ROW) return fail(message(kQueryFailed, engine_message()));
  return sqlite3_column_int64(statement, 0);
}

// A count of its own that moves when this process has written since the last call, or when
// SQLite's data version moves (another process committed). The data version takes the file's
// locks to read, which at every list request cost a tenth of the server's time, so it is read
// only for a while after the write-ahead log was last written to: a commit shows once its
// frames are in the log and synced, which takes far less than that while.
std::optional<std::int64_t> Database::change_version() {
  const std::uint64_t local = writes_here.load();
  if (local != seen_writes_here_) {
    seen_writes_here_ = local;
    ++change_count_;
  }
  const auto now = CoarseClock::now();
  if (!is_log_watch_tried_) {
    is_log_watch_tried_ = true;
    const char* log = sqlite3_filename_wal(sqlite3_db_filename(connection_.get(), "main"));
    if (log != nullptr && *log != '\0') log_watch_ = FileWatch::start(log);
    check_version_until_ = now + kVersionCheckAfterWrite;
  }
  if (log_watch_) {
    if (log_watch_->changed()) check_version_until_ = now + kVersionCheckAfterWrite;
    if (!log_watch_->is_watching()) log_watch_.reset();  // replaced: always read the version
  }
  if (log_watch_ && now >= check_version_until_) return change_count_;
  const Result<std::int64_t> version = data_version();
  if (!version) return std::nullopt;
  if (*version != seen_data_version_) {
    seen_data_version_ = *version;
    ++change_count_;
  }
  return change_count_;
}

sqlite3_stmt* Database::cached_statement(const std::string& sql) {
  if (const auto found = statements_.find(sql); found != statements_.end()) {
    return found->second.get();
  }
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v3(connection_.get(), sql.data(), static_cast<int>(sql.size()),
                         SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) != SQLITE_OK) {
    return nullptr;
  }
  if (statements_.size() >= kMaxCachedStatements) statements_.clear();
  statements_.emplace(sql, Statement(prepared));
  return prepared;
}

Result<void> Database::execute(const std::string& sql) {
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(connection_.get(), sql.data(), static_cast<int>(sql.size()), &prepared,
                         nullptr) != SQLITE_OK) {
    return fail(engine_message());
  }
  const Statement statement(prepared);
  int status = SQLITE_ROW;
  while ((status = sqlite3_step(prepared)) == SQLITE_ROW) {
  }
  if (status != SQLITE_DONE) return fail(engine_message());
  return {};
}

const char* Database::engine_message() const { return sqlite3_errmsg(connection_.get()); }

}  // namespace pellix
