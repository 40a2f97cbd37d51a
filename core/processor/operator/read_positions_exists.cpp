/*
 * Turns the names an EXISTS body reads of its enclosing row into positions among the input's
 * fields, each with a flag telling whether the column holds the value itself or the whole variable
 * it must be taken from. The result is all or nothing: the first name that is undecided or absent
 * ends the walk with null, so a caller never gets a partly filled record.
 */
#include "core/processor/operator/read_positions_exists.h"

#include <optional>
#include <string>
#include <string_view>

#include "core/binder/query/exists_shape.h"
#include "core/processor/operator/read_positions.h"

namespace tolv::processor {

namespace {

// The column of `name` in `input`, else (`in_value`) the column `whole`;
// none when the fields decide neither.
std::optional<binder::ExistsOuterColumn> outer_column(const PlanFields& input, std::string_view name,
                                                      std::string_view whole) {
  const std::uint32_t at = column_position(input, name);
  // Undecided is not absent: the run may still have a column of the exact name, which goes before
  // `whole`.
  if (at == binder::kNoPosition) return std::nullopt;
  if (at != binder::kNoInputColumn) return binder::ExistsOuterColumn{at, false};
  if (whole.empty()) return std::nullopt;
  const std::uint32_t value = column_position(input, whole);
  if (value == binder::kNoPosition || value == binder::kNoInputColumn) return std::nullopt;
  return binder::ExistsOuterColumn{value, true};
}

}  // namespace

std::shared_ptr<const binder::ExistsOuterColumns> exists_outer_columns(const binder::ExistsSubquery& subquery,
                                                                       const PlanFields& input) {
  const binder::ExistsShape* shape = subquery.shape().get();
  if (shape == nullptr || (shape->keys.empty() && shape->values.empty())) return nullptr;
  binder::ExistsOuterColumns out;
  out.keys.reserve(shape->keys.size());
  out.values.reserve(shape->values.size());
  // Results are pushed in the shape's order, so entry i of `out.keys` belongs to key i.
  for (const std::string& key : shape->keys) {
    const auto at = outer_column(input, key + "._id", key);
    if (!at) return nullptr;
    out.keys.push_back(*at);
  }
  for (const std::string& name : shape->values) {
    // "v.k" may fall back to "v"; a plain "v" has no fallback.
    const size_t dot = name.find('.');
    const std::string_view whole =
        dot == std::string::npos ? std::string_view() : std::string_view(name).substr(0, dot);
    const auto at = outer_column(input, name, whole);
    if (!at) return nullptr;
    out.values.push_back(*at);
  }
  return std::make_shared<const binder::ExistsOuterColumns>(std::move(out));
}

}  // namespace tolv::processor
