/*
 * Runs the plan operators that take two inputs: hash join, cross product, optional match, and semi
 * and anti join. Each one executes its child plans itself. `map_join` returns the complete result,
 * while the `stream_` functions hold one side in memory, stream the other and hand result chunks
 * to a consumer as they arise. When the streamed side turns out to have no rows, they finish with
 * a separate step that works from the chunks without rows, so that the result's columns can still
 * be reported. A hash join on a scanned table's primary key runs the other side first and passes
 * its key values to the scan through `context.parent.join_keys`.
 */
#include "core/processor/join/map_join.h"

#include <arrow/api.h>
#include <fmt/format.h>

#include "core/processor/chunk_take.h"
#include "core/processor/join/hash_join.h"
#include "core/processor/join/join_keys.h"
#include "core/processor/join/optional_match.h"
#include "core/processor/join/semi_join.h"
#include "core/processor/scan/key_lookup.h"
#include "core/processor/value_column.h"
#include "core/processor/plan_executor.h"
#include "core/processor/row_conversions.h"

namespace tolv::processor {

namespace {

using Chunks = std::vector<DataChunk>;

// Runs a side to its end, so the caller holds all of its chunks at once. The list may still be
// empty, so test that before taking its front.
ExecResult<Chunks> run_child(const planner::LogicalOperator& plan, OperatorContext& context) {
  auto result = execute_plan(context.parent, flatten_plan(plan));
  if (!result) return result;
  return rows_or_shape(std::move(*result));
}

// The node scan a join side consists of, when nothing over it can add,
// merge or reorder rows (Flatten, Filter and Projection only, each over
// the scan or over another of them): then leaving out scanned rows only
// leaves out the side's rows made from them.
const planner::OperatorList* row_wise_children(const planner::LogicalOperator& op) {
  if (const auto* f = op.as<planner::LogicalFlatten>()) return &f->children;
  if (const auto* f = op.as<planner::LogicalFilter>()) return &f->children;
  if (const auto* p = op.as<planner::LogicalProjection>()) return &p->children;
  // Any other operator ends the search. A limit, for instance, would let different rows through if
  // the scan below it left some out.
  return nullptr;
}

// Declared ahead because the two overloads call each other: an operator looks into its children,
// and a child list looks into its first operator.
const planner::LogicalScanNode* plain_scan(const planner::LogicalPlan& side);

const planner::LogicalScanNode* plain_scan(const planner::LogicalOperator& op) {
  // A scan driven by a text query does not count as plain, so it is never narrowed by join keys.
  if (const auto* scan = op.as<planner::LogicalScanNode>()) return scan->fts_query ? nullptr : scan;
  const planner::OperatorList* children = row_wise_children(op);
  return children == nullptr ? nullptr : plain_scan(*children);
}

const planner::LogicalScanNode* plain_scan(const planner::LogicalPlan& side) {
  if (side.empty()) return nullptr;
  // The first operator must lead to the scan. Each later one must be row-wise and have no children
  // of its own, meaning it works on the output of the one before; own children would bring in
  // another source.
  const planner::LogicalScanNode* scan = plain_scan(side.front());
  for (size_t i = 1; scan != nullptr && i < side.size(); ++i) {
    const planner::OperatorList* children = row_wise_children(side[i]);
    if (children == nullptr || !children->empty()) return nullptr;
  }
  return scan;
}

// A side scanning a node table, joined on its primary key with the other
// side, and the other side's operand of that key.
struct KeyedSide {
  // Both pointers refer into the plan, so a `KeyedSide` must not outlive it.
  const planner::LogicalScanNode* scan = nullptr;
  const binder::BoundExpr* other_operand = nullptr;
  LogicalType key_type = LogicalType::Any;
  uint64_t table_rows = 0;
};

std::optional<KeyedSide> keyed_side(const planner::LogicalHashJoin& join, const planner::LogicalOperator& side,
                                    OperatorContext& context) {
  const planner::LogicalScanNode* scan = plain_scan(side);
  if (scan == nullptr || !context.table_catalog) return std::nullopt;
  auto guard = context.table_catalog->node_table(scan->table_id);
  if (!guard) return std::nullopt;
  // The reference is good only while `guard` is held. The key's type and the row count are copied
  // into the result, so nothing points at the table afterwards.
  const NodeTable& table = **guard;
  const auto pk = table.primary_key_column();
  if (!pk || *pk >= table.columns().size()) return std::nullopt;
  const StorageColumn& key = table.columns()[*pk];
  const std::string prefix = scan->alias.value_or(scan->table_name);
  // One key on the primary key is enough, since every key must hold for a match. The hash join
  // still checks the other keys afterwards.
  for (const binder::BoundExprHandle& k : join.join_keys) {
    const auto* eq = k->as<binder::BoundExpr::BinaryOp>();
    if (eq == nullptr || eq->op != binder::BinaryOperator::Equal) continue;
    const binder::BoundExpr& left = k->children[0];
    const binder::BoundExpr& right = k->children[1];
    // For a scan of `a` with key `id`, `a.id = b.ref` yields `b.ref`, and so does `b.ref = a.id`.
    const binder::BoundExpr* other = reads_key_column(left, prefix, key.name)    ? &right
                                     : reads_key_column(right, prefix, key.name) ? &left
                                                                                 : nullptr;
    if (other != nullptr) {
      return KeyedSide{scan, other, static_cast<LogicalType>(key.logical_type), table.num_rows()};
    }
  }
  return std::nullopt;
}

// The keys the rows of `other` hold for the keyed side, each once; none
// when a value is of another kind than the key's (`=` may still match it),
// or when there are too many for lookups to beat the scan.
std::optional<std::vector<Value>> other_side_keys(const KeyedSide& keyed, const Chunks& other,
                                                  const ExpressionEvaluator& evaluator) {
  // Needs at least one chunk in `other`; the caller checks this.
  std::vector<std::string> fields = other.front().field_names();
  if (!names_columns_of(*keyed.other_operand, fields)) return std::nullopt;
  auto column = evaluate_whole_column(*keyed.other_operand, other, evaluator);
  // An evaluation error only gives up the lookup. The side is then scanned in full and the join
  // evaluates its keys itself.
  if (!column) return std::nullopt;
  const arrow::Array& array = **column;
  std::vector<Value> keys;
  keys.reserve(static_cast<size_t>(array.length()));
  for (int64_t r = 0; r < array.length(); ++r) {
    // A null key equals nothing, so there is no row to look up for it.
    if (array.IsNull(r)) continue;
    auto key = as_key_value(cell_value(array, r), keyed.key_type);
    // One unconvertible value abandons the whole list: dropping just that value could lose rows it
    // matches.
    if (!key) return std::nullopt;
    keys.push_back(std::move(*key));
    // Looked up one by one, keys beat the scan only while they are few.
    if (keys.size() * 8 > keyed.table_rows) return std::nullopt;
  }
  // Without any key the scan runs unrestricted; an empty list is never handed on.
  if (keys.empty()) return std::nullopt;
  return keys;
}

ExecResult<Chunks> run_hash_join(const planner::LogicalHashJoin& join, OperatorContext& context) {
  // A join on a node table's primary key against few rows: the other side
  // runs first and the scan reads only its keys' rows from the key map.
  std::optional<ExecResult<Chunks>> build_rows;
  std::optional<ExecResult<Chunks>> probe_rows;
  // The build side is tried first, so when both sides are keyed scans, the build scan is the one
  // narrowed. The loop stops after the first side that qualifies.
  for (const bool scan_builds : {true, false}) {
    const planner::LogicalOperator& scan_side = scan_builds ? *join.build_side : *join.probe_side;
    const planner::LogicalOperator& other_side = scan_builds ? *join.probe_side : *join.build_side;
    auto keyed = keyed_side(join, scan_side, context);
    if (!keyed) continue;
    auto other = run_child(other_side, context);
    if (!other) return other;
    if (!other->empty()) {
      if (auto keys = other_side_keys(*keyed, *other, ExpressionEvaluator::from(context))) {
        // Set only after the other side has run and just before the scan side runs, so the other
        // side's own scans do not see these keys. The name follows the same alias-or-table rule as
        // in `keyed_side`.
        context.parent.join_keys =
            ExecutionContext::JoinKeys{keyed->scan->table_name, keyed->scan->alias.value_or(keyed->scan->table_name),
                                       std::move(*keys)};
      }
    }
    auto scanned = run_child(scan_side, context);
    // Cleared before the result is looked at, so also after a failed scan; otherwise the keys
    // would stay set for whatever runs next in this context.
    context.parent.join_keys.reset();
    (scan_builds ? build_rows : probe_rows) = std::move(scanned);
    (scan_builds ? probe_rows : build_rows) = std::move(other);
    break;
  }
  // A side that already ran is taken over; otherwise build runs before probe, and an error in
  // build keeps probe from starting.
  auto build = build_rows ? std::move(*build_rows) : run_child(*join.build_side, context);
  if (!build) return build;
  auto probe = probe_rows ? std::move(*probe_rows) : run_child(*join.probe_side, context);
  if (!probe) return probe;
  if (context.parent.interrupted()) return std::unexpected(execution_error(kInterruptedMessage));
  // Must come before the check for empty sides, because a product still goes to `cross_product`
  // when a side has no chunks.
  if (join.join_keys.empty()) return cross_product(*build, *probe);
  // Column names are taken from a side's first chunk, so without one the keys cannot be placed.
  if (build->empty() || probe->empty()) return Chunks{};
  const ExpressionEvaluator evaluator = ExpressionEvaluator::from(context);
  auto keys = join_key_rows(join.join_keys, *build, *probe, evaluator, join.keys_turned);
  if (!keys) return std::unexpected(std::move(keys.error()));
  if (context.parent.interrupted()) return std::unexpected(execution_error(kInterruptedMessage));
  return hash_join(*build, keys->first, *probe, keys->second, context.parent.worker_pool.get());
}

ExecResult<Chunks> run_cross_product(const planner::LogicalCrossProduct& cross, OperatorContext& context) {
  auto left = run_child(*cross.left, context);
  if (!left) return left;
  auto right = run_child(*cross.right, context);
  if (!right) return right;
  return cross_product(*left, *right);
}

// SemiJoin and AntiJoin: left, then right; rows of right filtered by
// the keys of left.
template <typename Record>
ExecResult<Chunks> run_semi_join(const Record& join, SemiJoinKind kind, OperatorContext& context) {
  auto left = run_child(*join.left, context);
  if (!left) return left;
  auto right = run_child(*join.right, context);
  if (!right) return right;
  KeyRows left_keys, right_keys;
  // When a side has no chunks the keys stay unevaluated and both `KeyRows` empty. The last
  // argument below lets the filter tell this from a join that has no keys at all.
  if (!join.join_keys.empty() && !left->empty() && !right->empty()) {
    auto keys = join_key_rows(join.join_keys, *left, *right, ExpressionEvaluator::from(context), join.keys_turned);
    if (!keys) return std::unexpected(std::move(keys.error()));
    left_keys = std::move(keys->first);
    right_keys = std::move(keys->second);
  }
  return filter_by_keys(kind, *left, left_keys, *right, right_keys, !join.join_keys.empty());
}

// OptionalMatch: left, then right, both as they come (a right side that
// found nothing still names its columns).
ExecResult<Chunks> run_optional_match(const planner::LogicalOptionalMatch& match, OperatorContext& context) {
  auto left = execute_plan(context.parent, flatten_plan(*match.left));
  if (!left) return left;
  // An error on the left returns before the right side is started.
  auto right = execute_plan(context.parent, flatten_plan(*match.right));
  if (!right) return right;
  return merge_optional_match(std::move(*left), std::move(*right), match.condition, ExpressionEvaluator::from(context),
                              match.columns ? &*match.columns : nullptr);
}

// The chunks of a side as one chunk (their columns joined).
ExecResult<DataChunk> joined_chunk(Chunks chunks) {
  // `chunks` must not be empty. A single chunk is passed on without joining anything.
  if (chunks.size() == 1) return std::move(chunks.front());
  const DataChunk& front = chunks.front();
  // Without columns the row count is all the chunks carry: chunks of 10, 20 and 5 rows become one
  // of 35.
  if (front.num_columns() == 0) {
    uint64_t rows = 0;
    for (const DataChunk& c : chunks) rows += c.num_rows();
    return DataChunk::without_columns(rows);
  }
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  // Columns are joined by position, so every chunk must have the layout of the first.
  for (size_t c = 0; c < front.num_columns(); ++c) {
    auto joined = whole_column(chunks, c);
    if (!joined) return std::unexpected(std::move(joined.error()));
    columns.push_back(std::move(joined->array));
    types.push_back(joined->type);
  }
  DataChunk out(std::move(columns), std::move(types));
  out.set_field_names(front.field_names());
  return out;
}

ExecResult<void> deliver_all(Chunks chunks, const ChunkConsumer& out) {
  for (DataChunk& c : chunks) {
    // Stops at the consumer's first error; the chunks after it are not delivered.
    if (auto ok = out(std::move(c)); !ok) return ok;
  }
  return {};
}

}  // namespace

ExecResult<void> stream_cross_product(const planner::LogicalCrossProduct& cross, OperatorContext& context,
                                      const ChunkConsumer& out) {
  // The right side is needed whole, since every left chunk is paired with all of it; only the left
  // one is streamed.
  auto right = run_child(*cross.right, context);
  if (!right) {
    // `run_cross_product` runs left first and so reports its error first. Running left here,
    // though right has already failed, keeps the same error when both fail.
    auto left = run_child(*cross.left, context);
    if (!left) return std::unexpected(std::move(left.error()));
    return std::unexpected(std::move(right.error()));
  }
  uint64_t right_rows = 0;
  for (const DataChunk& c : *right) right_rows += c.num_rows();
  if (right_rows == 0) {
    // Nothing to pair: the complete sides give the product's columns.
    auto left = run_child(*cross.left, context);
    if (!left) return std::unexpected(std::move(left.error()));
    auto product = cross_product(*left, *right);
    if (!product) return std::unexpected(std::move(product.error()));
    return deliver_all(std::move(*product), out);
  }
  // There is at least one row here, so `joined_chunk` gets a chunk to start from. One joined chunk
  // lets any range of right rows be cut with a single slice.
  auto whole_right = joined_chunk(*right);
  if (!whole_right) return std::unexpected(std::move(whole_right.error()));
  const Chunks right_side{std::move(*whole_right)};
  right->clear();
  const DataChunk& r = right_side.front();
  // One piece: left rows [ls, ls + ln) with right rows [rs, rs + rn).
  const auto piece = [&](const DataChunk& left, uint64_t ls, uint64_t ln, uint64_t rs, uint64_t rn) -> ExecResult<void> {
    // Checked for each piece, because one left chunk can expand into a great many.
    if (context.parent.interrupted()) return std::unexpected(execution_error(kInterruptedMessage));
    Chunks l;
    l.push_back(slice_chunk(left, ls, ln));
    Chunks rr;
    const Chunks* right_part = &right_side;
    // A piece that takes the whole right side uses it as it is, without slicing.
    if (rs != 0 || rn != right_rows) {
      rr.push_back(slice_chunk(r, rs, rn));
      right_part = &rr;
    }
    auto product = cross_product(l, *right_part);
    if (!product) return std::unexpected(std::move(product.error()));
    return deliver_all(std::move(*product), out);
  };
  Chunks left_without_rows;
  const ChunkConsumer take = [&](DataChunk left) -> ExecResult<void> {
    const uint64_t n = left.num_rows();
    if (n == 0) {
      left_without_rows.push_back(std::move(left));
      return {};
    }
    // The right side alone fills a piece, so left rows go one at a time against windows of it.
    // With a limit of 1000 and 2500 right rows, each left row gives pieces of 1000, 1000 and 500.
    if (right_rows >= kStreamChunkRows) {
      for (uint64_t row = 0; row < n; ++row) {
        for (uint64_t rs = 0; rs < right_rows; rs += kStreamChunkRows) {
          if (auto ok = piece(left, row, 1, rs, std::min(kStreamChunkRows, right_rows - rs)); !ok) return ok;
        }
      }
      return {};
    }
    // `right_rows` is above zero and below the limit here, so the division is defined and gives at
    // least 1, which the loop needs to advance. With a limit of 1000 and 300 right rows, 3 left
    // rows make a piece of 900.
    const uint64_t per_piece = kStreamChunkRows / right_rows;
    for (uint64_t ls = 0; ls < n; ls += per_piece) {
      if (auto ok = piece(left, ls, std::min(per_piece, n - ls), 0, right_rows); !ok) return ok;
    }
    return {};
  };
  bool left_rows = false;
  auto streamed = stream_plan(context.parent, flatten_plan(*cross.left), [&](DataChunk left) -> ExecResult<void> {
    left_rows = left_rows || left.num_rows() > 0;
    return take(std::move(left));
  });
  if (!streamed) return streamed;
  // Every left row has already been paired and delivered, so the product for the columns alone
  // would be superfluous.
  if (left_rows) return {};
  // A left side without rows: the product of the complete sides.
  auto product = cross_product(rows_or_shape(std::move(left_without_rows)), right_side);
  if (!product) return std::unexpected(std::move(product.error()));
  return deliver_all(std::move(*product), out);
}

ExecResult<void> stream_hash_join(const planner::LogicalHashJoin& join, OperatorContext& context,
                                  const ChunkConsumer& out) {
  // A keyed scan has to wait for the other side's complete key values, so such a join cannot
  // stream its probe side as it comes.
  if (join.join_keys.empty() || keyed_side(join, *join.build_side, context) ||
      keyed_side(join, *join.probe_side, context)) {
    // A product, or a side read by key: the complete sides.
    auto whole = run_hash_join(join, context);
    if (!whole) return std::unexpected(std::move(whole.error()));
    return deliver_all(std::move(*whole), out);
  }
  auto build = run_child(*join.build_side, context);
  if (!build) return std::unexpected(std::move(build.error()));
  const ExpressionEvaluator evaluator = ExpressionEvaluator::from(context);
  // Built at the first probe chunk with rows (the keys' sides are found by
  // the probe side's names); the probe keys of each chunk as it comes.
  std::optional<HashJoinBuild> table;
  // These point into the plan's keys, in the same order as the build keys, so that position k
  // means the same key on both sides.
  std::vector<const binder::BoundExpr*> probe_operands;
  // Each probe operand's column positions, kept across the probe chunks.
  std::vector<ReferenceSlot> probe_slots;
  bool probe_rows = false;
  Chunks probe_without_rows;
  const ChunkConsumer take = [&](DataChunk probe) -> ExecResult<void> {
    if (probe.num_rows() == 0) {
      probe_without_rows.push_back(std::move(probe));
      return {};
    }
    // Set before the check for an empty build side, so a probe side with rows skips the step for
    // empty probes at the end.
    probe_rows = true;
    // An empty build side has no chunk to name its columns and can match nothing. The probe side
    // still runs to its end, so its errors are reported.
    if (build->empty()) return {};
    if (context.parent.interrupted()) return std::unexpected(execution_error(kInterruptedMessage));
    const Chunks probe_side{std::move(probe)};
    if (!table) {
      auto operands = join_key_operands(join.join_keys, build->front().field_names(), probe_side.front().field_names(),
                                        join.keys_turned);
      if (!operands) return std::unexpected(std::move(operands.error()));
      std::vector<KeyColumn> build_keys;
      for (const auto& [on_build, on_probe] : *operands) {
        auto column = evaluate_key_column(*on_build, *build, evaluator);
        if (!column) return std::unexpected(std::move(column.error()));
        build_keys.push_back(std::move(*column));
        probe_operands.push_back(on_probe);
      }
      // Sized once, before any slot's address is passed on, so the slots stay in place across the
      // probe chunks.
      probe_slots.resize(probe_operands.size());
      // The build keys were joined in chunk order, and so are the columns here, so row i of the
      // keys belongs to row i of the joined chunk.
      auto joined = joined_chunk(*build);
      if (!joined) return std::unexpected(std::move(joined.error()));
      table.emplace(std::move(*joined), KeyRows(std::move(build_keys)), context.parent.worker_pool.get());
    }
    std::vector<KeyColumn> probe_keys;
    // Only this chunk's keys are computed, so their row numbers count from the start of
    // `probe_side.front()`.
    for (size_t k = 0; k < probe_operands.size(); ++k) {
      auto column = evaluate_key_column(*probe_operands[k], probe_side, evaluator, &probe_slots[k]);
      if (!column) return std::unexpected(std::move(column.error()));
      probe_keys.push_back(std::move(*column));
    }
    return table->probe(probe_side.front(), KeyRows(std::move(probe_keys)), kStreamChunkRows, out);
  };
  auto streamed = stream_plan(context.parent, flatten_plan(*join.probe_side), take);
  if (!streamed) return streamed;
  if (probe_rows) return {};
  // A probe side without rows: the join of the complete sides.
  if (context.parent.interrupted()) return std::unexpected(execution_error(kInterruptedMessage));
  Chunks probe = rows_or_shape(std::move(probe_without_rows));
  if (build->empty() || probe.empty()) return {};
  // The consumer above returned early for each chunk, so the keys have not been placed or
  // evaluated yet; errors in them surface here.
  auto keys = join_key_rows(join.join_keys, *build, probe, evaluator, join.keys_turned);
  if (!keys) return std::unexpected(std::move(keys.error()));
  auto joined = hash_join(*build, keys->first, probe, keys->second, context.parent.worker_pool.get());
  if (!joined) return std::unexpected(std::move(joined.error()));
  return deliver_all(std::move(*joined), out);
}

ExecResult<Chunks> map_join(const planner::LogicalOperator& op, Chunks input, OperatorContext& context) {
  // The operators below execute their own child plans, so chunks passed in are released unread.
  input.clear();
  if (const auto* j = op.as<planner::LogicalHashJoin>()) return run_hash_join(*j, context);
  if (const auto* c = op.as<planner::LogicalCrossProduct>()) return run_cross_product(*c, context);
  if (const auto* m = op.as<planner::LogicalOptionalMatch>()) return run_optional_match(*m, context);
  if (const auto* s = op.as<planner::LogicalSemiJoin>()) return run_semi_join(*s, SemiJoinKind::Semi, context);
  if (const auto* a = op.as<planner::LogicalAntiJoin>()) return run_semi_join(*a, SemiJoinKind::Anti, context);
  return std::unexpected(execution_error(fmt::format("Not a join operator: {}", op.debug_string())));
}

ExecResult<void> stream_optional_match(const planner::LogicalOptionalMatch& match, OperatorContext& context,
                                       const ChunkConsumer& out) {
  // The right side is complete before the left one starts, because each left chunk is matched
  // against all of it.
  auto right = execute_plan(context.parent, flatten_plan(*match.right));
  if (!right) return std::unexpected(std::move(right.error()));
  const ExpressionEvaluator evaluator = ExpressionEvaluator::from(context);
  auto probe = OptionalMatchProbe::open(std::move(*right), match.condition, evaluator, kStreamChunkRows,
                                       match.columns ? &*match.columns : nullptr);
  if (!probe) return std::unexpected(std::move(probe.error()));
  // The left side's width, from its first chunk with rows (a narrower
  // chunk is not readable, as in the whole merge).
  std::optional<size_t> left_width;
  Chunks left_without_rows;
  const ChunkConsumer take = [&](DataChunk left) -> ExecResult<void> {
    if (left.num_rows() == 0) {
      // Chunks without rows matter only while no row has been seen; after that their columns are
      // not needed.
      if (!left_width) left_without_rows.push_back(std::move(left));
      return {};
    }
    if (!left_width) left_width = left.num_columns();
    // The first chunk with rows sets the width and so always passes. If it had 3 columns, a later
    // chunk of 2 is skipped, while a wider one is still run.
    if (left.num_columns() < *left_width) return {};
    if (context.parent.interrupted()) return std::unexpected(execution_error(kInterruptedMessage));
    return probe->run(left, out);
  };
  auto streamed = stream_plan(context.parent, flatten_plan(*match.left), take);
  if (!streamed) return streamed;
  // `left_width` is set only by a chunk with rows, so it also tells whether the result has already
  // gone out.
  if (left_width) return {};
  // A left side without rows: both sides' columns.
  Chunks shape = rows_or_shape(std::move(left_without_rows));
  // Not even a chunk without rows arrived, so there are no left columns to describe and the
  // consumer is not called.
  if (shape.empty()) return {};
  auto chunk = probe->shape(shape.front());
  if (!chunk) return std::unexpected(std::move(chunk.error()));
  return out(std::move(*chunk));
}

}  // namespace tolv::processor
