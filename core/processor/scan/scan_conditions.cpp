/*
 * Turns conditions on a scanned variable into forms that can be tested against stored columns.
 * Pruning takes a single ScanPredicate, since a row that fails one conjunct fails the whole AND.
 * Deciding rows on their cells needs the complete condition, so cell_conjuncts() succeeds only if
 * each conjunct converts. Both paths resolve an operand through scanned_property() and then look
 * the name up to get a column index. An empty or false result means the condition has no such
 * form, not that no row matches.
 */
#include "core/processor/scan/scan_conditions.h"

#include <algorithm>

#include "core/processor/scan/node_scan.h"

namespace tolv::processor {

namespace {

using binder::BinaryOperator;
using B = binder::BoundExpr;

// Operators without a text, And among them, come back empty, which makes comparison_predicate()
// give up on the expression.
std::optional<std::string> comparison_text(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::Equal: return "=";
    case BinaryOperator::NotEqual: return "!=";
    case BinaryOperator::LessThan: return "<";
    case BinaryOperator::LessThanOrEqual: return "<=";
    case BinaryOperator::GreaterThan: return ">";
    case BinaryOperator::GreaterThanOrEqual: return ">=";
    default: return std::nullopt;
  }
}

}  // namespace

// The column a comparison operand names for the scanned variable `prefix`:
// `prefix.k` written as a property access or as one variable name.
std::optional<std::string> scanned_property(const binder::BoundExpr& e, const std::string& prefix) {
  if (const auto* p = e.as<B::PropertyRef>()) {
    const auto* v = e.children.front().as<B::ColumnRef>();
    if (v != nullptr && v->name == prefix) return p->key;
    return std::nullopt;
  }
  if (const auto* v = e.as<B::ColumnRef>()) {
    // Splitting at the last dot allows dots in the prefix but not in the property: for prefix
    // `a.b`, `a.b.k` yields `k`, while for prefix `a` the same name yields nothing.
    const size_t dot = v->name.rfind('.');
    if (dot != std::string::npos && v->name.compare(0, dot, prefix) == 0 && dot == prefix.size()) {
      return v->name.substr(dot + 1);
    }
  }
  return std::nullopt;
}

namespace {

std::optional<ScanPredicate> comparison_predicate(const B& e, std::span<const StorageColumn> columns,
                                                  const std::string& prefix) {
  const auto* b = e.as<B::BinaryOp>();
  if (b == nullptr) return std::nullopt;
  auto op = comparison_text(b->op);
  // The constant is accepted on the right side only; `5 < v.k` gives no pruning predicate, though
  // cell_comparison() handles it.
  const auto* constant = e.children[1].as<B::Constant>();
  if (!op || constant == nullptr) return std::nullopt;
  auto property = scanned_property(e.children[0], prefix);
  if (!property) return std::nullopt;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].name == *property) return ScanPredicate{*op, c, constant->value};
  }
  return std::nullopt;
}

// The first comparison of an AND tree that can prune.
std::optional<ScanPredicate> conjunct_predicate(const B& e, std::span<const StorageColumn> columns,
                                                const std::string& prefix) {
  // Goes down through And alone. Under an Or, a row failing one side may still pass by the other,
  // so neither side could prune by itself.
  if (const auto* b = e.as<B::BinaryOp>(); b != nullptr && b->op == BinaryOperator::And) {
    if (auto left = conjunct_predicate(e.children[0], columns, prefix)) return left;
    return conjunct_predicate(e.children[1], columns, prefix);
  }
  return comparison_predicate(e, columns, prefix);
}

}  // namespace

std::optional<ScanPredicate> pruning_predicate(const planner::LogicalScanNode& scan,
                                               const planner::LogicalOperator* next, const NodeTable& table,
                                               const std::string& prefix) {
  // The filter above the scan is tried first and only as one bare comparison. If it is an AND or
  // does not convert, the scan's own predicate is searched conjunct by conjunct.
  if (next != nullptr) {
    if (const auto* f = next->as<planner::LogicalFilter>()) {
      if (auto p = comparison_predicate(*f->expression, table.columns(), prefix)) return p;
    }
  }
  if (scan.predicate) return conjunct_predicate(*scan.predicate, table.columns(), prefix);
  return std::nullopt;
}

namespace {

// A comparison of a scanned column with a constant (either side) that
// row_selection.h decides on the stored cells.
std::optional<CellComparison> cell_comparison(const B& e, const NodeTable& table, const std::string& prefix) {
  const auto* b = e.as<B::BinaryOp>();
  if (b == nullptr) return std::nullopt;
  const B* side = &e.children[0];
  const auto* constant = e.children[1].as<B::Constant>();
  bool flipped = false;
  // With constants on both sides the right one is used, and scanned_property() then rejects the
  // left because it names no column.
  if (constant == nullptr) {
    constant = e.children[0].as<B::Constant>();
    side = &e.children[1];
    flipped = true;
  }
  if (constant == nullptr) return std::nullopt;
  CellComparison out;
  switch (b->op) {
    case BinaryOperator::Equal: out.op = CellOp::Eq; break;
    case BinaryOperator::NotEqual: out.op = CellOp::Ne; break;
    // Swapping the operands mirrors the ordering: `5 < v.k` is stored as k Gt 5. Eq and Ne read
    // the same from either side.
    case BinaryOperator::LessThan: out.op = flipped ? CellOp::Gt : CellOp::Lt; break;
    case BinaryOperator::LessThanOrEqual: out.op = flipped ? CellOp::Ge : CellOp::Le; break;
    case BinaryOperator::GreaterThan: out.op = flipped ? CellOp::Lt : CellOp::Gt; break;
    case BinaryOperator::GreaterThanOrEqual: out.op = flipped ? CellOp::Le : CellOp::Ge; break;
    default: return std::nullopt;
  }
  const auto property = scanned_property(*side, prefix);
  if (!property) return std::nullopt;
  const auto& columns = table.columns();
  const auto column = std::find_if(columns.begin(), columns.end(), [&](const auto& c) { return c.name == *property; });
  if (column == columns.end()) return std::nullopt;
  const std::optional<ValueKind> kind = typed_chunk_kind(column->logical_type);
  if (!kind) return std::nullopt;
  // The index is the column's position in the table's column list.
  out.column = static_cast<size_t>(column - columns.begin());
  out.kind = *kind;
  // Integer, Float and String constants; any other is not decided here.
  ValueKind constant_kind = ValueKind::Null;
  const Value& value = constant->value;
  if (value.kind() == ValueKind::Int64) {
    constant_kind = ValueKind::Int64;
    out.integer = value.as_int64();
  } else if (value.kind() == ValueKind::Double) {
    constant_kind = ValueKind::Double;
    out.real = value.as_double();
  } else if (value.kind() == ValueKind::String) {
    constant_kind = ValueKind::String;
    out.text = value.as_string();
  }
  // Constants of other kinds arrive here as Null, with none of the value fields set; the pair of
  // kinds settles whether the comparison is taken.
  if (!decides_cell_comparison(*kind, constant_kind)) return std::nullopt;
  return out;
}

}  // namespace

// Every conjunct of an AND tree as a CellComparison; false when one is not.
bool cell_conjuncts(const B& e, const NodeTable& table, const std::string& prefix, std::vector<CellComparison>& out) {
  // Conjuncts are appended left to right as they convert, so on false `out` may hold part of them.
  // For `v.a > 1 AND v.b = v.c`, the first is already in `out` when the second fails; such a
  // partial list does not stand for the condition.
  if (const auto* b = e.as<B::BinaryOp>(); b != nullptr && b->op == BinaryOperator::And) {
    return cell_conjuncts(e.children[0], table, prefix, out) && cell_conjuncts(e.children[1], table, prefix, out);
  }
  auto comparison = cell_comparison(e, table, prefix);
  if (!comparison) return false;
  out.push_back(std::move(*comparison));
  return true;
}

std::optional<ScanPredicate> pruning_comparison(const B& condition, std::span<const StorageColumn> columns,
                                                const std::string& prefix) {
  return conjunct_predicate(condition, columns, prefix);
}

}  // namespace tolv::processor
