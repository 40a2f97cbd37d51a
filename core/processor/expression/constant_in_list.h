// Membership in a list whose items are all constants (`x IN [1, 2.5, 'a']`),
// answered without scanning the items for every row.
//
// `ConstantInList` holds the items of such a list, evaluated once, split by
// kind into sorted vectors and a string set. `contains` answers exactly what
// a scan of the items with `values_equal` answers (the IN operator's
// equality): integers of any kind by mathematical value, integer and float
// kinds against each other and Double against Double by their double form
// with `==` (so -0.0 equals 0.0 and 0) and NaN equal to NaN, strings and
// booleans by payload. Left values of kinds without a lookup of their own are
// compared with every item, as before.
//
// Thread safety: immutable after `make`; `contains` may be called from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <unordered_set>
#include <vector>

#include "core/common/value.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

class ConstantInList {
 public:
  // The items' values when every item is a literal, or a chain of unary
  // minus signs over one, whose value is Null, Bool, Int64, Double or
  // String; nullopt otherwise (or when an item fails to evaluate), and the
  // caller takes the general path, which reports any error itself.
  static std::optional<ConstantInList> make(const ExpressionEvaluator& evaluator,
                                            std::span<const binder::BoundExpr> items);
  // The same from item values already computed; nullopt when one is of a
  // kind other than those above.
  static std::optional<ConstantInList> from_values(Values items);

  // Whether `values_equal(v, item)` holds for some item. Precondition: v is
  // not Null.
  bool contains(const Value& v) const;
  // Whether some item is Null.
  bool has_null() const { return has_null_; }

 private:
  bool contains_double(double d) const;

  Values items_;                      // every item, for left kinds without a lookup
  std::vector<int64_t> ints_;         // Int64 items, sorted
  std::vector<uint64_t> int_bits_;    // bits of the Int64 items as doubles, sorted
  std::vector<uint64_t> float_bits_;  // bits of the non-NaN Double items, sorted
  std::unordered_set<std::string> strings_;
  bool has_null_ = false;
  bool has_true_ = false;
  bool has_false_ = false;
  bool has_nan_ = false;   // a Double item is NaN
};

}  // namespace tolv::processor
