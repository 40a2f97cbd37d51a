// `structural_hash`: a hash that agrees with `structurally_equal` (equal
// values hash alike): floats by IEEE value (0.0 and -0.0 alike; a NaN, equal
// to nothing, hashes by its bits), composites by their parts, every other
// kind through `Value::hash`. Used to avoid comparing every pair when
// looking for equal elements in long lists; never visible in results.
//
// `StructuralIndex` answers "does some element equal x" over a list in
// O(log n) after an O(n log n) build; it borrows the list, which must
// outlive it. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/common/value.h"

namespace tolv {

uint64_t structural_hash(const Value& value);

class StructuralIndex {
 public:
  explicit StructuralIndex(const ValueList& items);
  bool contains(const Value& x) const;

 private:
  const ValueList& items_;
  std::vector<std::pair<uint64_t, size_t>> keyed_;  // (hash, position), sorted
};

}  // namespace tolv
