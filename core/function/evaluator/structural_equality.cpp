/*
 * Walks two values in step and stops at the first difference. Kinds are compared first, then
 * scalar payloads; containers compare their sizes and then recurse into their children. Whatever
 * has no case of its own falls through to `==`.
 */
#include "core/function/evaluator/structural_equality.h"

namespace tolv {

bool structurally_equal(const Value& a, const Value& b) {
  // This check also makes the `as_...` calls on `b` below valid. An Int32 1 and an Int64 1 already
  // differ here.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Double:
      return a.as_double() == b.as_double();
    case ValueKind::Float:
      return a.as_float() == b.as_float();
    case ValueKind::Union: {
      const UnionValue& x = a.as_union();
      const UnionValue& y = b.as_union();
      if (x.name != y.name) return false;
      // A union may hold no value: two empty ones are equal, one empty one differs, and neither
      // pointer is dereferenced.
      if (!x.value || !y.value) return !x.value && !y.value;
      return structurally_equal(*x.value, *y.value);
    }
    case ValueKind::List: {
      const ValueList& x = a.as_list();
      const ValueList& y = b.as_list();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!structurally_equal(x[i], y[i])) return false;
      }
      return true;
    }
    // Entries are compared by position, so the same pairs stored in another order are unequal.
    case ValueKind::Map: {
      const ValueMap& x = a.as_map();
      const ValueMap& y = b.as_map();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!structurally_equal(x[i].first, y[i].first) || !structurally_equal(x[i].second, y[i].second)) {
          return false;
        }
      }
      return true;
    }
    case ValueKind::Struct: {
      const ValueStruct& x = a.as_struct();
      const ValueStruct& y = b.as_struct();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (x[i].first != y[i].first || !structurally_equal(x[i].second, y[i].second)) return false;
      }
      return true;
    }
    default:
      // Every other kind: equal payloads. Json documents compare by JSON
      // equality (member order never matters: objects are kept sorted).
      return a == b;
  }
}

}  // namespace tolv
