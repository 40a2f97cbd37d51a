// CASE over whole columns. Each WHEN is evaluated on the rows still
// undecided, each THEN and the ELSE on exactly the rows that take it (so a
// branch is computed for, and can fail on, only those rows; a literal or a
// property column is read in place instead of taken); the branch columns
// are then gathered into one. Where every branch that has a value
// is of one plain type (Bool, Int64, UInt64, Double, String) the gather is
// a typed copy; any other mix goes through values and `values_to_column`,
// which types such a column. Both give the column `values_to_column` gives
// for the rows' values.
#include <algorithm>
#include <optional>

#include <arrow/api.h>

#include "core/function/evaluator/structural_equality.h"
#include "core/processor/chunk_take.h"
#include "core/processor/expression/column_lookup.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

namespace {

using Bound = binder::BoundExpr;

// Evaluates `e` over the rows `positions` of `chunk` only.
ExecResult<Column> column_on(const ExpressionEvaluator& evaluator, const Bound& e, const DataChunk& chunk,
                             const std::vector<uint32_t>& positions) {
  if (positions.size() == chunk.num_rows()) return evaluate_expression(evaluator, e, chunk);
  auto sub = take_chunk(chunk, positions);
  if (!sub) return std::unexpected(execution_error(std::move(sub.error())));
  return evaluate_expression(evaluator, e, *sub);
}

// Whether entry i is the Bool true.
bool holds_true(const arrow::Array& a, int64_t i) {
  if (a.type_id() == arrow::Type::BOOL) return a.IsValid(i) && static_cast<const arrow::BooleanArray&>(a).Value(i);
  const Value v = cell_value(a, i);
  return v.kind() == ValueKind::Bool && v.as_bool();
}

// A branch's column and the rows of the chunk its entries belong to: entry
// j is row positions[j], or (`whole`) the column spans the chunk and row
// positions[j] is its entry positions[j].
struct CaseBranch {
  std::shared_ptr<arrow::Array> array;
  std::vector<uint32_t> positions;
  bool whole = false;

  int64_t entry(size_t j) const { return whole ? positions[j] : static_cast<int64_t>(j); }
  bool has_value() const {
    if (!whole) return array->null_count() < array->length();
    for (const uint32_t p : positions) {
      if (array->IsValid(p)) return true;
    }
    return false;
  }
};

// The column of a THEN or ELSE that only reads what the chunk holds (a
// literal, a property column "v.k" placed before the plan ran or mapped by
// the operator for this chunk): read over the whole chunk it cannot fail,
// so no rows need to be taken for it. A property found neither way is
// computed on the rows that take the branch.
std::optional<Column> whole_chunk_column(const ExpressionEvaluator& evaluator, const Bound& e, const DataChunk& chunk) {
  if (e.is<Bound::Constant>()) {
    auto column = evaluate_expression(evaluator, e, chunk);
    if (column) return std::move(*column);
    return std::nullopt;
  }
  const auto* ref = e.as<Bound::PropertyRef>();
  if (ref == nullptr) return std::nullopt;
  const auto* base = e.children[0].as<Bound::ColumnRef>();
  if (base == nullptr) return std::nullopt;
  if (ref->position != binder::kNoPosition) {
    // Placed before the plan ran: the column there, or none (a check-mode
    // failure is met again when the branch is evaluated).
    auto placed = placed_column(e, chunk);
    if (placed && *placed) return std::move(**placed);
    if (!placed || ref->position == binder::kNoInputColumn) return std::nullopt;
  }
  if (evaluator.positions == nullptr || evaluator.positions_chunk != &chunk) return std::nullopt;
  const std::optional<uint32_t> k = evaluator.positions->position_of(&e);
  if (!k || *k >= chunk.num_columns()) return std::nullopt;
  return Column{chunk.columns()[*k], chunk.column_types()[*k]};
}

// A branch computing `e` for the rows `positions`.
ExecResult<CaseBranch> branch_on(const ExpressionEvaluator& evaluator, const Bound& e,
                                 const DataChunk& chunk, std::vector<uint32_t> positions) {
  if (positions.size() < chunk.num_rows()) {
    if (auto whole = whole_chunk_column(evaluator, e, chunk)) {
      return CaseBranch{std::move(whole->array), std::move(positions), true};
    }
  }
  auto column = column_on(evaluator, e, chunk, positions);
  if (!column) return std::unexpected(std::move(column.error()));
  return CaseBranch{std::move(column->array), std::move(positions), false};
}

bool plain_type(const arrow::DataType& t) {
  switch (t.id()) {
    case arrow::Type::BOOL:
    case arrow::Type::INT64:
    case arrow::Type::UINT64:
    case arrow::Type::DOUBLE:
    case arrow::Type::STRING: return true;
    default: return false;
  }
}

template <typename ArrowT>
Column gather_typed(const std::vector<CaseBranch>& branches, const arrow::DataType& type, uint64_t n) {
  using ArrayT = typename arrow::TypeTraits<ArrowT>::ArrayType;
  // Each row's branch (-1: none, or one holding only nulls) and entry.
  std::vector<int32_t> branch_of(n, -1);
  std::vector<uint32_t> entry_of(n, 0);
  for (size_t b = 0; b < branches.size(); ++b) {
    if (!branches[b].array->type()->Equals(type)) continue;
    for (size_t j = 0; j < branches[b].positions.size(); ++j) {
      branch_of[branches[b].positions[j]] = static_cast<int32_t>(b);
      entry_of[branches[b].positions[j]] = static_cast<uint32_t>(branches[b].entry(j));
    }
  }
  typename arrow::TypeTraits<ArrowT>::BuilderType builder;
  if (!builder.Reserve(static_cast<int64_t>(n)).ok()) throw std::bad_alloc();
  for (uint64_t r = 0; r < n; ++r) {
    arrow::Status status;
    const int32_t b = branch_of[r];
    const auto j = static_cast<int64_t>(entry_of[r]);
    if (b < 0 || branches[static_cast<size_t>(b)].array->IsNull(j)) {
      status = builder.AppendNull();
    } else {
      const auto& a = static_cast<const ArrayT&>(*branches[static_cast<size_t>(b)].array);
      if constexpr (std::is_same_v<ArrowT, arrow::StringType>) {
        status = builder.Append(a.GetView(j));
      } else {
        status = builder.Append(a.Value(j));
      }
    }
    if (!status.ok()) throw std::bad_alloc();
  }
  std::shared_ptr<arrow::Array> out;
  if (!builder.Finish(&out).ok()) throw std::bad_alloc();
  const PhysicalType physical = physical_type_of_array(*out);
  return {std::move(out), physical};
}

Column gather(const std::vector<CaseBranch>& branches, uint64_t n) {
  const arrow::DataType* type = nullptr;
  bool uniform = true;
  for (const CaseBranch& b : branches) {
    if (!b.has_value()) continue;
    if (type == nullptr) {
      type = b.array->type().get();
    } else if (!b.array->type()->Equals(*type)) {
      uniform = false;
    }
  }
  if (type == nullptr) return null_column(n);
  if (uniform && plain_type(*type)) {
    switch (type->id()) {
      case arrow::Type::BOOL: return gather_typed<arrow::BooleanType>(branches, *type, n);
      case arrow::Type::INT64: return gather_typed<arrow::Int64Type>(branches, *type, n);
      case arrow::Type::UINT64: return gather_typed<arrow::UInt64Type>(branches, *type, n);
      case arrow::Type::DOUBLE: return gather_typed<arrow::DoubleType>(branches, *type, n);
      default: return gather_typed<arrow::StringType>(branches, *type, n);
    }
  }
  Values out(n);
  for (const CaseBranch& b : branches) {
    for (size_t j = 0; j < b.positions.size(); ++j) out[b.positions[j]] = cell_value(*b.array, b.entry(j));
  }
  return values_to_column(out);
}

// A CASE's parts: the subject if any, (WHEN, THEN) per alternative, the
// ELSE if any.
struct CaseParts {
  const Bound* subject = nullptr;
  std::vector<std::pair<const Bound*, const Bound*>> alternatives;
  const Bound* otherwise = nullptr;
};

// Precondition: `e` is a Case node (children: [subject], WHEN, THEN ..., [ELSE]).
CaseParts case_parts(const Bound& e) {
  const auto& c = *e.as<Bound::Case>();
  CaseParts out;
  size_t i = 0;
  const size_t end = e.children.size() - (c.has_else ? 1 : 0);
  if (c.has_subject) out.subject = &e.children[i++];
  out.alternatives.reserve((end - i) / 2);
  for (; i + 1 < end; i += 2) out.alternatives.emplace_back(&e.children[i], &e.children[i + 1]);
  if (c.has_else) out.otherwise = &e.children.back();
  return out;
}

ExecResult<Column> case_of(const ExpressionEvaluator& evaluator, const CaseParts& expr, const DataChunk& chunk) {
  const uint64_t n = chunk.num_rows();
  std::vector<CaseBranch> branches;
  std::vector<uint32_t> remaining;
  Values subject;
  if (expr.subject) {
    auto s = evaluate_row(evaluator, *expr.subject, chunk);
    if (!s) return std::unexpected(std::move(s.error()));
    subject = std::move(*s);
  }
  // A Null subject matches no WHEN: those rows go straight to ELSE.
  std::vector<uint32_t> null_subject;
  for (uint64_t r = 0; r < n; ++r) {
    if (expr.subject && subject[r].is_null()) {
      null_subject.push_back(static_cast<uint32_t>(r));
    } else {
      remaining.push_back(static_cast<uint32_t>(r));
    }
  }
  for (const auto& [when_expr, then_expr] : expr.alternatives) {
    if (remaining.empty()) break;
    auto when = column_on(evaluator, *when_expr, chunk, remaining);
    if (!when) return std::unexpected(std::move(when.error()));
    const arrow::Array& w = *when->array;
    Values when_values;
    if (expr.subject) when_values = column_values(w);
    std::vector<uint32_t> matched;
    std::vector<uint32_t> rest;
    for (size_t i = 0; i < remaining.size(); ++i) {
      const bool hit = expr.subject
                           ? !when_values[i].is_null() && structurally_equal(subject[remaining[i]], when_values[i])
                           : holds_true(w, static_cast<int64_t>(i));
      (hit ? matched : rest).push_back(remaining[i]);
    }
    if (!matched.empty()) {
      auto then = branch_on(evaluator, *then_expr, chunk, std::move(matched));
      if (!then) return std::unexpected(std::move(then.error()));
      branches.push_back(std::move(*then));
    }
    remaining = std::move(rest);
  }
  remaining.insert(remaining.end(), null_subject.begin(), null_subject.end());
  std::sort(remaining.begin(), remaining.end());
  if (expr.otherwise != nullptr && !remaining.empty()) {
    auto other = branch_on(evaluator, *expr.otherwise, chunk, std::move(remaining));
    if (!other) return std::unexpected(std::move(other.error()));
    branches.push_back(std::move(*other));
  }
  return gather(branches, n);
}

}  // namespace

ExecResult<Column> evaluate_case(const ExpressionEvaluator& evaluator, const binder::BoundExpr& expr,
                                 const DataChunk& chunk) {
  return case_of(evaluator, case_parts(expr), chunk);
}

}  // namespace tolv::processor
