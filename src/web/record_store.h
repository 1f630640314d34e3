// The rows a served flow creates, finds and deletes: the served database's tables, so that
// what a flow stores shows in the record routes and the page, and outlives the request.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "interp/records.h"
#include "web/store.h"

namespace pellix {

// Works through `database`, which the calling thread may use and which must outlive the store.
// Declaring a type never empties its table.
class DatabaseRecordStore final : public RecordStore {
 public:
  explicit DatabaseRecordStore(Store& database) : database_(database) {}

  void declare(std::string_view type) override;
  bool has_type(std::string_view type) const override;
  // Fails with the database's "Insert failed: …" (a field that is no column, a required field
  // missing).
  Result<void> create(std::string_view type, const Map& row) override;
  // Rows come with their id (and timestamps for records that track changes), oldest first.
  Result<std::vector<Map>> find(std::string_view type, const Condition& holds) override;
  Result<std::size_t> remove(std::string_view type, const Condition& holds) override;

 private:
  Store& database_;
  std::set<std::string, std::less<>> types_;
};

}  // namespace pellix
