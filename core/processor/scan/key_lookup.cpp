#include "core/processor/scan/key_lookup.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "absl/container/inlined_vector.h"
#include "core/common/types.h"
#include "core/processor/scan/scan_conditions.h"
#include "core/storage/column/column_chunk.h"

namespace tolv::processor {

namespace {

using binder::BinaryOperator;
using E = binder::BoundExpr;
// The keys of one conjunct: most often one.
using LookupKeys = absl::InlinedVector<Value, 1>;

// A key value of the key column's kind: an Int64 for an integer key, a
// string for a string key.
std::optional<Value> of_key_kind(const Value& value, LogicalType key_type) {
  const bool integer_key = key_type == LogicalType::Int64 || key_type == LogicalType::Serial;
  if (value.kind() == ValueKind::Int64 && integer_key) return value;
  if (value.kind() == ValueKind::String && key_type == LogicalType::String) return value;
  return std::nullopt;
}

// The constant `e` (a literal, or a statement parameter's value) as a key
// value when it is of the key column's kind: read in place, or for a
// negative integer (written as the negation of its magnitude) made in
// `made`. Null otherwise.
const Value* key_constant_in_place(const E& e, LogicalType key_type, const EnclosingValues* parameters, Value& made) {
  const bool integer_key = key_type == LogicalType::Int64 || key_type == LogicalType::Serial;
  const auto of_kind = [&](const Value& value) -> const Value* {
    if (value.kind() == ValueKind::Int64 && integer_key) return &value;
    if (value.kind() == ValueKind::String && key_type == LogicalType::String) return &value;
    return nullptr;
  };
  if (const auto* p = e.as<E::Parameter>()) {
    if (parameters == nullptr) return nullptr;
    const auto it = parameters->find(p->name);
    return it == parameters->end() ? nullptr : of_kind(it->second);
  }
  if (const auto* u = e.as<E::UnaryOp>(); u != nullptr && u->op == binder::UnaryOperator::Negate && integer_key) {
    const auto* c = e.children[0].as<E::Constant>();
    if (c == nullptr || c->value.kind() != ValueKind::Int64 || c->value.as_int64() < 0) return nullptr;
    made = Value::int64(-c->value.as_int64());
    return &made;
  }
  const auto* c = e.as<E::Constant>();
  return c == nullptr ? nullptr : of_kind(c->value);
}

std::optional<Value> key_constant(const E& e, LogicalType key_type, const EnclosingValues* parameters) {
  Value made;
  const Value* value = key_constant_in_place(e, key_type, parameters, made);
  if (value == nullptr) return std::nullopt;
  return *value;
}

// The key values one conjunct equates the key with; none when it is not a
// key equality or IN list of constants of the key's kind.
std::optional<LookupKeys> conjunct_keys(const E& e, const std::string& prefix, const StorageColumn& key,
                                               const EnclosingValues* parameters) {
  const auto* b = e.as<E::BinaryOp>();
  if (b == nullptr) return std::nullopt;
  const auto type = static_cast<LogicalType>(key.logical_type);
  const E& left = e.children[0];
  const E& right = e.children[1];
  if (b->op == BinaryOperator::Equal) {
    const E* constant = reads_key_column(left, prefix, key.name)    ? &right
                        : reads_key_column(right, prefix, key.name) ? &left
                                                                    : nullptr;
    if (constant == nullptr) return std::nullopt;
    auto value = key_constant(*constant, type, parameters);
    if (!value) return std::nullopt;
    LookupKeys values;
    values.push_back(std::move(*value));
    return values;
  }
  if (b->op == BinaryOperator::In && reads_key_column(left, prefix, key.name)) {
    if (const auto* p = right.as<E::Parameter>()) {
      // A list parameter: every item must be a key of the column's kind.
      if (parameters == nullptr) return std::nullopt;
      const auto it = parameters->find(p->name);
      if (it == parameters->end() || it->second.kind() != ValueKind::List) return std::nullopt;
      LookupKeys values;
      values.reserve(it->second.as_list().size());
      for (const Value& item : it->second.as_list()) {
        auto value = of_key_kind(item, type);
        if (!value) return std::nullopt;
        values.push_back(std::move(*value));
      }
      return values;
    }
    if (!right.is<E::List>()) return std::nullopt;
    LookupKeys values;
    values.reserve(right.children.size());
    for (const E& item : right.children) {
      auto value = key_constant(item, type, parameters);
      if (!value) return std::nullopt;
      values.push_back(std::move(*value));
    }
    return values;
  }
  return std::nullopt;
}

// The keys of the first key conjunct of an AND tree.
std::optional<LookupKeys> and_tree_keys(const E& e, const std::string& prefix, const StorageColumn& key,
                                               const EnclosingValues* parameters) {
  if (const auto* b = e.as<E::BinaryOp>(); b != nullptr && b->op == BinaryOperator::And) {
    if (auto left = and_tree_keys(e.children[0], prefix, key, parameters)) return left;
    return and_tree_keys(e.children[1], prefix, key, parameters);
  }
  return conjunct_keys(e, prefix, key, parameters);
}

// Whether the stored cell `pos` of `keys` holds a value of `key`'s kind,
// and (with `equal`) whether that value is `key`: read from the buffers
// for the key kinds (Int64, String), with no value made.
struct StoredKey {
  bool same_kind = false;
  bool equal = false;
};
StoredKey stored_key(const ColumnChunk& keys, size_t pos, const Value& key) {
  if (pos >= keys.size()) return {};
  const ValueKind kind = key.kind();
  if (keys.typed() && (kind == ValueKind::Int64 || kind == ValueKind::String)) {
    if (keys.kind() != kind || keys.is_null(pos)) return {};
    if (kind == ValueKind::String) return {true, keys.bytes_at(pos) == key.as_string()};
    int64_t stored = 0;
    std::memcpy(&stored, keys.fixed_data() + pos * sizeof(int64_t), sizeof(int64_t));
    return {true, stored == key.as_int64()};
  }
  const Value cell = keys.value(pos);
  if (cell.kind() != kind) return {};
  return {true, cell == key};
}

// The stored row a key names, when the snapshot sees it and its stored key
// is of the constant's kind; `stored` (when given) tells whether the
// stored key is the constant itself. None, too, when a write the snapshot
// does not count moved the key onto that row: the map follows the stored
// keys, so the row the snapshot sees with the key may be another one (an
// open transaction that changed key 1 to 10 and then key 2 to 1 leaves
// the map naming the second row), which only a scan finds.
std::optional<NodeRowRef> visible_key_row(const NodeTable& table, size_t key_column, const Value& key,
                                          const Snapshot& snapshot, bool* stored = nullptr) {
  const auto row = table.lookup_primary_key(key);
  if (!row) return std::nullopt;
  const uint64_t index = *row / kNodeGroupCapacity;
  if (index >= table.node_groups().size()) return std::nullopt;
  const NodeGroup& group = table.node_groups()[index];
  if (*row < group.start_row() || *row - group.start_row() >= group.num_rows()) return std::nullopt;
  const uint64_t pos = *row - group.start_row();
  if (key_column >= group.chunks().size()) return std::nullopt;
  const StoredKey cell = stored_key(group.chunks()[key_column], pos, key);
  if (!cell.same_kind) return std::nullopt;
  if (!row_visible(group, pos, snapshot)) return std::nullopt;
  if (const Value* before = snapshot_before(group, pos, key_column, &snapshot); before != nullptr && !(*before == key)) {
    return std::nullopt;
  }
  if (stored != nullptr) *stored = cell.equal;
  return NodeRowRef{&group, static_cast<uint32_t>(pos)};
}

}  // namespace

namespace {
std::atomic<std::uint64_t> join_key_lookups{0};
}  // namespace

std::uint64_t join_key_lookup_count() { return join_key_lookups.load(std::memory_order_relaxed); }
void note_join_key_lookup() { join_key_lookups.fetch_add(1, std::memory_order_relaxed); }

bool reads_key_column(const binder::BoundExpr& e, const std::string& prefix, const std::string& key) {
  using B = binder::BoundExpr;
  if (const auto* p = e.as<B::PropertyRef>()) {
    const auto* v = e.children.front().as<B::ColumnRef>();
    return v != nullptr && v->name == prefix && same_column_name(p->key, key);
  }
  if (const auto* v = e.as<B::ColumnRef>()) {
    return v->name.size() == prefix.size() + 1 + key.size() && v->name.starts_with(prefix) &&
           v->name[prefix.size()] == '.' && same_column_name(std::string_view(v->name).substr(prefix.size() + 1), key);
  }
  return false;
}

std::optional<Value> as_key_value(const Value& value, LogicalType key_type) { return of_key_kind(value, key_type); }

namespace {

template <class Rows>
std::optional<Rows> visible_rows_of_keys(const NodeTable& table, std::span<const Value> keys,
                                         const Snapshot& snapshot) {
  const auto key_column = table.primary_key_column();
  if (!key_column || *key_column >= table.columns().size()) return std::nullopt;
  Rows rows;
  rows.reserve(keys.size());
  for (const Value& k : keys) {
    auto row = visible_key_row(table, *key_column, k, snapshot);
    if (!row) return std::nullopt;
    rows.push_back(*row);
  }
  if (rows.size() < 2) return rows;
  // Offset order, each row once, as the scan gives them.
  std::sort(rows.begin(), rows.end(), [](NodeRowRef a, NodeRowRef b) { return a.offset() < b.offset(); });
  rows.erase(std::unique(rows.begin(), rows.end(),
                         [](NodeRowRef a, NodeRowRef b) { return a.offset() == b.offset(); }),
             rows.end());
  return rows;
}

}  // namespace

std::optional<std::vector<NodeRowRef>> rows_of_keys(const NodeTable& table, std::span<const Value> keys,
                                                   const Snapshot& snapshot) {
  return visible_rows_of_keys<std::vector<NodeRowRef>>(table, keys, snapshot);
}

std::optional<KeyedRows> key_lookup_rows(const planner::LogicalScanNode& scan, const planner::LogicalOperator* next,
                                       const NodeTable& table, const std::string& prefix, const Snapshot& snapshot,
                                       const EnclosingValues* parameters, bool* decided) {
  if (decided != nullptr) *decided = false;
  const auto key_column = table.primary_key_column();
  if (!key_column || *key_column >= table.columns().size()) return std::nullopt;
  const StorageColumn& key = table.columns()[*key_column];
  std::optional<LookupKeys> keys;
  // The predicate is the key conjunct itself (not one of several).
  bool whole = false;
  if (scan.predicate) {
    keys = conjunct_keys(*scan.predicate, prefix, key, parameters);
    whole = keys.has_value();
    if (!keys) keys = and_tree_keys(*scan.predicate, prefix, key, parameters);
  }
  if (!keys && next != nullptr) {
    if (const auto* f = next->as<planner::LogicalFilter>()) {
      keys = and_tree_keys(*f->expression, prefix, key, parameters);
    }
  }
  if (!keys) return std::nullopt;
  auto rows = visible_rows_of_keys<KeyedRows>(table, *keys, snapshot);
  if (rows && whole && decided != nullptr) {
    // Every row's key, as the snapshot sees it, is one of the constants
    // (same kind and value): the predicate holds on exactly these rows.
    bool all = true;
    for (const NodeRowRef& row : *rows) {
      const Value cell = snapshot_value(*row.group, row.pos, *key_column, &snapshot);
      all = all && std::find(keys->begin(), keys->end(), cell) != keys->end();
    }
    *decided = all;
  }
  return rows;
}

std::optional<KeyEquality> key_equality_of(const planner::LogicalScanNode& scan, const std::string& prefix) {
  if (!scan.predicate) return std::nullopt;
  const E& e = *scan.predicate;
  const auto* b = e.as<E::BinaryOp>();
  if (b == nullptr || b->op != BinaryOperator::Equal) return std::nullopt;
  auto left = scanned_property(e.children[0], prefix);
  auto right = scanned_property(e.children[1], prefix);
  // Both sides reading the variable never name a key constant.
  if (left.has_value() == right.has_value()) return std::nullopt;
  if (left) return KeyEquality{std::move(*left), &e.children[1]};
  return KeyEquality{std::move(*right), &e.children[0]};
}

std::optional<NodeRowRef> key_equality_row(const KeyEquality& equality, const NodeTable& table,
                                           const Snapshot& snapshot, const EnclosingValues* parameters) {
  const auto key_column = table.primary_key_column();
  if (!key_column || *key_column >= table.columns().size()) return std::nullopt;
  const StorageColumn& key = table.columns()[*key_column];
  if (!same_column_name(equality.property, key.name)) return std::nullopt;
  Value made;
  const Value* value =
      key_constant_in_place(*equality.constant, static_cast<LogicalType>(key.logical_type), parameters, made);
  if (value == nullptr) return std::nullopt;
  bool stored = false;
  const auto row = visible_key_row(table, *key_column, *value, snapshot, &stored);
  if (!row) return std::nullopt;
  // The row's key as the snapshot sees it is the constant: the predicate
  // holds on exactly this row. The stored key is what the snapshot sees
  // unless an uncounted write changed it.
  const Value* before = snapshot_before(*row->group, row->pos, *key_column, &snapshot);
  if (!(before != nullptr ? *before == *value : stored)) return std::nullopt;
  return row;
}

}  // namespace tolv::processor
