/*
 * Folds a Value and its nested parts into one 64-bit number, then uses that number to narrow a
 * membership test. The index hashes each element once and sorts the (hash, position) pairs. A
 * lookup finds the probe's hash by binary search and confirms each candidate with
 * `structurally_equal`, so a collision costs an extra comparison but gives no false match.
 */
#include "core/function/list/structural_hash.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <string>

#include "core/function/evaluator/structural_equality.h"

namespace tolv {
namespace {

uint64_t mix(uint64_t h, uint64_t x) { return (h ^ x) * 0x100000001b3ULL + (h >> 29); }

uint64_t name_hash(const std::string& name) { return std::hash<std::string>{}(name); }

}  // namespace

uint64_t structural_hash(const Value& v) {
  uint64_t h = v.tag();
  switch (v.kind()) {
    case ValueKind::Double: {
      const double d = v.as_double();
      return mix(h, d == 0.0 ? 0 : std::bit_cast<uint64_t>(d));
    }
    case ValueKind::Float: {
      const float f = v.as_float();
      return mix(h, f == 0.0f ? 0 : std::bit_cast<uint32_t>(f));
    }
    case ValueKind::Union: {
      const UnionValue& u = v.as_union();
      h = mix(h, name_hash(u.name));
      // A union without a value hashes by its tag and name alone.
      return u.value ? mix(h, structural_hash(*u.value)) : h;
    }
    case ValueKind::List:
      for (const Value& e : v.as_list()) h = mix(h, structural_hash(e));
      return h;
    case ValueKind::Map:
      for (const auto& [key, value] : v.as_map()) h = mix(mix(h, structural_hash(key)), structural_hash(value));
      return h;
    case ValueKind::Struct:
      for (const auto& [name, value] : v.as_struct()) h = mix(mix(h, name_hash(name)), structural_hash(value));
      return h;
    default: return mix(h, v.hash());
  }
}

StructuralIndex::StructuralIndex(const ValueList& items) : items_(items) {
  keyed_.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) keyed_.emplace_back(structural_hash(items[i]), i);
  std::sort(keyed_.begin(), keyed_.end());
}

bool StructuralIndex::contains(const Value& x) const {
  const uint64_t h = structural_hash(x);
  // Position 0 makes this the smallest pair with hash h, so the search lands on the first of its
  // run: with (5,0), (5,3), (9,1) and h = 5 it starts at (5,0).
  auto it = std::lower_bound(keyed_.begin(), keyed_.end(), std::pair<uint64_t, size_t>{h, 0});
  for (; it != keyed_.end() && it->first == h; ++it) {
    if (structurally_equal(items_[it->second], x)) return true;
  }
  return false;
}

}  // namespace tolv
