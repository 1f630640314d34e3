// The in-memory record store of a run.
#include "interp/records.h"

#include <utility>

namespace pellix {

void MemoryRecordStore::declare(std::string_view type) { rows_[std::string(type)].clear(); }

bool MemoryRecordStore::has_type(std::string_view type) const {
  return rows_.find(std::string(type)) != rows_.end();
}

Result<void> MemoryRecordStore::create(std::string_view type, const Map& row) {
  if (const auto rows = rows_.find(std::string(type)); rows != rows_.end()) {
    rows->second.push_back(row);
  }
  return {};
}

Result<std::vector<Map>> MemoryRecordStore::find(std::string_view type, const Condition& holds) {
  std::vector<Map> found;
  const auto rows = rows_.find(std::string(type));
  if (rows == rows_.end()) return found;
  for (const Map& row : rows->second) {
    PX_TRY(const bool matches, holds(row));
    if (matches) found.push_back(row);
  }
  return found;
}

// Every condition is evaluated before any row goes, so a failing one leaves the rows as they
// were.
Result<std::size_t> MemoryRecordStore::remove(std::string_view type, const Condition& holds) {
  const auto rows = rows_.find(std::string(type));
  if (rows == rows_.end()) return std::size_t{0};
  std::vector<bool> doomed;
  doomed.reserve(rows->second.size());
  for (const Map& row : rows->second) {
    PX_TRY(const bool matches, holds(row));
    doomed.push_back(matches);
  }
  std::vector<Map> kept;
  for (std::size_t i = 0; i < doomed.size(); ++i) {
    if (!doomed[i]) kept.push_back(std::move(rows->second[i]));
  }
  const std::size_t removed = rows->second.size() - kept.size();
  rows->second = std::move(kept);
  return removed;
}

}  // namespace pellix
