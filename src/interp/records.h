// The rows a program stores with `create` and reads back with `find` and `delete`, behind one
// small interface: a run keeps them in memory, a served application in its database.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "interp/value.h"

namespace pellix {

class RecordStore {
 public:
  // Whether a row holds the condition of a `find` or `delete`; fails when evaluating the
  // condition fails, which ends the whole statement with that error.
  using Condition = std::function<Result<bool>(const Map& row)>;

  virtual ~RecordStore() = default;

  // Makes the record type `type` known, so rows of it can be stored.
  virtual void declare(std::string_view type) = 0;
  // Whether `type` has been declared.
  virtual bool has_type(std::string_view type) const = 0;
  // Stores `row` as the newest row of `type`; rows of an undeclared type are not kept.
  virtual Result<void> create(std::string_view type, const Map& row) = 0;
  // The rows of `type` for which `holds` answers yes, oldest first (none for an undeclared
  // type); the first failing condition fails the whole search.
  virtual Result<std::vector<Map>> find(std::string_view type, const Condition& holds) = 0;
  // Removes the rows of `type` for which `holds` answers yes and yields how many went; when a
  // condition fails, nothing is removed and the error is handed on.
  virtual Result<std::size_t> remove(std::string_view type, const Condition& holds) = 0;
};

// Rows kept for the length of one run, in creation order. Declaring a type again empties it.
class MemoryRecordStore final : public RecordStore {
 public:
  void declare(std::string_view type) override;
  bool has_type(std::string_view type) const override;
  Result<void> create(std::string_view type, const Map& row) override;
  Result<std::vector<Map>> find(std::string_view type, const Condition& holds) override;
  Result<std::size_t> remove(std::string_view type, const Condition& holds) override;

 private:
  std::unordered_map<std::string, std::vector<Map>> rows_;
};

}  // namespace pellix
