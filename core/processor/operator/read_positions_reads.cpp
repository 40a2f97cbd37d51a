// The reads placed beside Filter's and Projection's (read_positions.h):
// Unwind's list, and the sort keys of OrderBy and TopK.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/processor/operator/projection_ops.h"
#include "core/processor/operator/read_positions.h"

namespace tolv::processor {

namespace {

using B = binder::BoundExpr;

// The column a key names, as the pass decided it: a column reference or
// the property `v.k` of one placed at a column, or marked absent (no
// column; a property of a positional name "0" excepted, which names the
// column its base gives). None when the pass left it to the name lookup.
std::optional<std::optional<size_t>> decided_key_column(const B& key) {
  std::uint32_t at = binder::kNoPosition;
  if (const auto* v = key.as<B::ColumnRef>()) {
    at = v->position;
  } else if (const auto* p = key.as<B::PropertyRef>()) {
    const auto* base = key.children[0].as<B::ColumnRef>();
    if (base == nullptr) return std::nullopt;
    if (p->position == binder::kNoInputColumn && column_position_of_name(base->name)) return std::nullopt;
    at = p->position;
  }
  if (at == binder::kNoPosition) return std::nullopt;
  if (at == binder::kNoInputColumn) return std::optional<size_t>();
  return std::optional<size_t>(at);
}

}  // namespace

void place_unwind(planner::LogicalUnwind& unwind, const PlanFields& input) {
  if (auto placed = placed_tree(*unwind.expression, input)) unwind.expression = std::move(placed);
}

void place_sort_keys(std::vector<planner::SortKey>& keys, const PlanFields& input) {
  for (planner::SortKey& key : keys) {
    if (auto placed = placed_tree(*key.first, input)) key.first = std::move(placed);
  }
}

ExecResult<std::optional<size_t>> sort_key_column(const binder::BoundExpr& key, const std::vector<std::string>& names) {
  const std::optional<std::optional<size_t>> decided = decided_key_column(key);
  // A position beyond the names is an input the plan did not foresee (a
  // chunk without columns): the name lookup decides it.
  if (!decided || (*decided && **decided >= names.size())) return resolve_column_index(key, names);
  if (plan_fields_checked() && !names.empty()) {
    const std::optional<size_t> found = resolve_column_index(key, names);
    if (found != *decided) {
      const std::string place = *decided ? fmt::format("column {}", **decided) : std::string("no column");
      return std::unexpected(execution_error(fmt::format(
          "Internal error: the sort key {} is placed at {} where the input has [{}]", key.debug_string(), place,
          fmt::join(names, ", "))));
    }
  }
  return *decided;
}

}  // namespace tolv::processor
