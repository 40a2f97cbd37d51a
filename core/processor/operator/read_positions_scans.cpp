/*
 * Places the reads of predicates that a node scan or an expansion step evaluates over rows made of
 * some of its table's columns. For each such operator, children included, it gets the table's
 * column names, picks those the predicate reads and describes the resulting row to `placed_tree`
 * through `PredicateRows`. A position is thus an index into that reduced row, not into the table,
 * and holds only while the rows are built from the same columns in the same order.
 * `destination_predicate_columns` names an expansion's row by the same rule, so the two must
 * change together.
 */
#include "core/processor/operator/read_positions_scans.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "absl/container/inlined_vector.h"

#include "core/processor/operator/read_positions.h"

namespace tolv::processor {

namespace {

using B = binder::BoundExpr;

std::string dotted_name(const std::string& prefix, const std::string& column) {
  std::string name;
  name.reserve(prefix.size() + 1 + column.size());
  name.append(prefix).append(1, '.').append(column);
  return name;
}

// Whether `name` is "{prefix}.{column}".
bool is_dotted_name(std::string_view name, std::string_view prefix, std::string_view column) {
  // The length test comes first: it keeps the index of the dot in range and stops prefix and
  // column from overlapping within `name`.
  return name.size() == prefix.size() + 1 + column.size() && name.starts_with(prefix) && name[prefix.size()] == '.' &&
         name.ends_with(column);
}

// The rows a scan's or a step's predicate is evaluated over, found without
// building their names: "{prefix}.{column}" for the table's columns at
// `read`, in table order, then "{prefix}.{last}" when `last` is given.
class PredicateRows final : public RowNames {
 public:
  using Read = absl::InlinedVector<std::uint32_t, 8>;
  // Keeps views and a reference, not copies: the prefix, the table's column list and `last` must
  // outlive this object.
  PredicateRows(std::string_view prefix, const std::vector<std::string>& table_columns, Read read,
                std::string_view last)
      : prefix_(prefix), table_columns_(table_columns), read_(std::move(read)), last_(last) {}
  std::uint32_t column(std::string_view name) const override {
    return first([&](std::string_view column) { return is_dotted_name(name, prefix_, column); });
  }
  std::uint32_t property(std::string_view object, std::string_view key) const override {
    if (object == prefix_) return first([&](std::string_view column) { return column == key; });
    // A name with more dots than its parts show ("a.b" . "c" as "a" . "b.c").
    std::string name;
    name.reserve(object.size() + 1 + key.size());
    name.append(object).append(1, '.').append(key);
    return column(name);
  }

 private:
  // Gives the index within `read_`, not the table's: with `read_` = {1, 4}, a match on table
  // column 4 gives 1 and a match on `last_` gives 2. No match means absent, never undecided,
  // because the row's columns are all known here.
  template <typename Is>
  std::uint32_t first(const Is& is) const {
    for (std::uint32_t i = 0; i < read_.size(); ++i) {
      if (is(table_columns_[read_[i]])) return i;
    }
    if (!last_.empty() && is(last_)) return static_cast<std::uint32_t>(read_.size());
    return binder::kNoInputColumn;
  }

  std::string_view prefix_;
  const std::vector<std::string>& table_columns_;
  Read read_;
  std::string_view last_;
};

// A node scan's rows: the columns its predicate reads, then the ids when
// it reads them.
void place_scan_predicate(planner::LogicalScanNode& scan, const std::vector<std::string>& table_columns) {
  const std::string_view prefix = scan.alias ? std::string_view(*scan.alias) : std::string_view(scan.table_name);
  const ColumnDemand reads = scan_predicate_reads(*scan.predicate);
  PredicateRows::Read read;
  // Going through the table rather than the predicate keeps the row in table order, whatever order
  // the predicate names its columns in.
  for (std::uint32_t c = 0; c < table_columns.size(); ++c) {
    if (reads.reads(prefix, table_columns[c])) read.push_back(c);
  }
  const PredicateRows rows(prefix, table_columns, std::move(read), reads.reads(prefix, "_id") ? "_id" : "");
  if (auto placed = placed_tree(*scan.predicate, rows)) scan.predicate = std::move(placed);
}

// An Extend's destination rows: the columns its predicate names, else one
// null column.
void place_destination_predicate(planner::LogicalExtend& extend, const std::vector<std::string>& table_columns) {
  std::vector<std::string> keys;
  destination_predicate_keys(*extend.dst_predicate, extend.dst_node_var, keys);
  PredicateRows::Read read;
  for (std::uint32_t c = 0; c < table_columns.size(); ++c) {
    if (std::find(keys.begin(), keys.end(), table_columns[c]) != keys.end()) read.push_back(c);
  }
  // When no table column is read, the filler is the row's one column, at position 0.
  // `destination_predicate_columns` adds the same name in the same case.
  const std::string_view last = read.empty() ? "_none" : "";
  const PredicateRows rows(extend.dst_node_var, table_columns, std::move(read), last);
  if (auto placed = placed_tree(*extend.dst_predicate, rows)) extend.dst_predicate = std::move(placed);
}

void place_operator_predicates(planner::LogicalOperator& op, const TableColumns& tables) {
  if (auto* scan = op.as<planner::LogicalScanNode>(); scan != nullptr && scan->predicate) {
    // When `tables` gives no columns, the predicate stays unplaced.
    if (auto columns = tables(scan->table_id, false)) place_scan_predicate(*scan, *columns);
  } else if (auto* extend = op.as<planner::LogicalExtend>(); extend != nullptr && extend->dst_predicate) {
    if (auto columns = tables(extend->dst_table_id, false)) place_destination_predicate(*extend, *columns);
  }
  for (planner::LogicalOperator* child : op.children_mut()) place_operator_predicates(*child, tables);
}

}  // namespace

ColumnDemand scan_predicate_reads(const binder::BoundExpr& predicate) {
  // Found as the operators after the scan find theirs (the variable itself,
  // `id(n)`, reads every column).
  ColumnDemand reads;
  // Starts from no columns, so the demand holds just what the predicate adds.
  reads.everything = false;
  reads.add_expression(predicate);
  reads.normalize();
  return reads;
}

// Appends each key read as `var.key` once, in the order first met: `n.a = n.b + n.a` with `var`
// "n" gives a, b. A bare `var` adds nothing, and node kinds other than those tested here are not
// descended into.
void destination_predicate_keys(const binder::BoundExpr& e, const std::string& var, std::vector<std::string>& out) {
  if (const auto* p = e.as<B::PropertyRef>()) {
    const auto* v = e.children.front().as<B::ColumnRef>();
    if (v != nullptr && v->name == var) {
      if (std::find(out.begin(), out.end(), p->key) == out.end()) out.push_back(p->key);
      return;
    }
    destination_predicate_keys(e.children.front(), var, out);
  } else if (e.is<B::FunctionCall>() || e.is<B::BinaryOp>() || e.is<B::UnaryOp>() || e.is<B::List>()) {
    for (const B& child : e.children) destination_predicate_keys(child, var, out);
  }
}

// Needs `dst_predicate` to be set. Names follow table order: for columns id, name, age and a
// predicate reading `n.age` and then `n.name`, the result is "n.name", "n.age". A predicate
// reading just a key the table lacks gives "n._none", so the result is never empty.
std::vector<std::string> destination_predicate_columns(const planner::LogicalExtend& extend,
                                                       const std::vector<std::string>& table_columns) {
  std::vector<std::string> keys;
  destination_predicate_keys(*extend.dst_predicate, extend.dst_node_var, keys);
  std::vector<std::string> names;
  for (const std::string& column : table_columns) {
    if (std::find(keys.begin(), keys.end(), column) != keys.end()) names.push_back(dotted_name(extend.dst_node_var, column));
  }
  if (names.empty()) names.push_back(dotted_name(extend.dst_node_var, "_none"));
  return names;
}

void place_step_predicates(std::span<planner::LogicalOperator> plan, const TableColumns& tables) {
  for (planner::LogicalOperator& op : plan) place_operator_predicates(op, tables);
}

}  // namespace tolv::processor
