// Conditions are evaluated by the interpreter on rows read back from the table, so `find` and
// `delete` mean the same here as in memory; a delete removes the chosen rows by id after every
// condition has been evaluated.
#include "web/record_store.h"

#include <cstdint>

namespace pellix {

void DatabaseRecordStore::declare(std::string_view type) { types_.emplace(type); }

bool DatabaseRecordStore::has_type(std::string_view type) const {
  return types_.find(type) != types_.end();
}

Result<void> DatabaseRecordStore::create(std::string_view type, const Map& row) {
  if (!has_type(type)) return {};
  PX_TRY(const std::int64_t id, database_.create(type, row.entries()));
  static_cast<void>(id);
  return {};
}

Result<std::vector<Map>> DatabaseRecordStore::find(std::string_view type,
                                                   const Condition& holds) {
  std::vector<Map> found;
  if (!has_type(type)) return found;
  PX_TRY(std::vector<Map> rows, database_.find(type, -1));
  for (Map& row : rows) {
    PX_TRY(const bool matches, holds(row));
    if (matches) found.push_back(std::move(row));
  }
  return found;
}

Result<std::size_t> DatabaseRecordStore::remove(std::string_view type, const Condition& holds) {
  PX_TRY(const std::vector<Map> doomed, find(type, holds));
  std::size_t removed = 0;
  for (const Map& row : doomed) {
    const Value* id = row.find("id");
    if (id == nullptr || !id->is(ValueKind::Integer)) continue;
    PX_TRY(const bool existed, database_.remove(type, id->as_integer()));
    if (existed) ++removed;
  }
  return removed;
}

}  // namespace pellix
