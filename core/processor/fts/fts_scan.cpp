/*
 * Runs a full-text query against the statement's own view of the data and returns either the
 * scored chunks or just the row offsets found. Both entry points go through `score`, which builds
 * a snapshot from the context's commit view and transaction id and hands the scoring a reader over
 * it. Through that reader the scoring can ask which rows need the snapshot's reading and which
 * inserts the view does not show. Without a commit view the reader reports nothing for either
 * question.
 */
#include "core/processor/fts/fts_scan.h"

#include <algorithm>
#include <memory>

#include <arrow/array.h>

#include "core/fts/fts_index_tables.h"
#include "core/fts/fts_scoring.h"
#include "core/fts/fts_snapshot.h"
#include "core/fts/fts_term_cache.h"
#include "core/processor/visible_rows.h"

namespace tolv::processor {
namespace {

// The statement's snapshot as the scoring asks for it: the rows of the
// vectors whose insert/delete bookkeeping is not settled below the view's
// floor (the rows their maps name) and the cells of the indexed column
// with before-images, each read as the node scan reads it.
class StatementSnapshot final : public FtsSourceSnapshot {
 public:
  explicit StatementSnapshot(const Snapshot& snapshot) : snapshot_(snapshot) {}

  // Collects candidate positions group by group from unsettled insert and delete lists and from
  // before-images, then appends one entry with a state for each, in ascending position within a
  // group.
  void rows_not_as_stored(const NodeTable& source, size_t column, std::vector<FtsSnapshotRow>& out) const override {
    if (snapshot_.view == nullptr) return;
    const uint64_t floor = snapshot_.view->floor();
    std::vector<uint64_t> positions;
    std::vector<uint64_t> unseen;  // positions inserted by a transaction the snapshot does not count
    RowBits visible{};
    std::vector<NodeRowRef> scratch;
    for (const NodeGroup& group : source.node_groups()) {
      positions.clear();
      unseen.clear();
      const VersionInfo* info = group.version_info();
      if (info != nullptr && !info->settled_before(floor)) {
        for (size_t v = 0; v < VersionInfo::kVectorCount; ++v) {
          const VectorVersionInfo& vector = info->vector(v);
          if (vector.settled_before(floor)) continue;
          const uint64_t base = uint64_t{v} * VersionInfo::kRowsPerVector;
          for (const auto& [txn, rows] : vector.inserted()) {
            const bool counted = snapshot_counts(snapshot_, txn);
            for (uint32_t q : rows) {
              positions.push_back(base + q);
              if (!counted) unseen.push_back(base + q);
            }
          }
          for (const auto& [txn, rows] : vector.deleted()) {
            for (uint32_t q : rows) positions.push_back(base + q);
          }
        }
      }
      // Looked at even when the row bookkeeping is settled, since an update of an old row can
      // leave a before-image without any recent insert or delete.
      if (const CellVersions* cells = group.cell_versions()) {
        cells->for_each([&](uint64_t pos, size_t cell_column, const CellVersions::Chain&) {
          if (cell_column == column) positions.push_back(pos);
        });
      }
      if (positions.empty()) continue;
      std::sort(positions.begin(), positions.end());
      // A row that was inserted, deleted and updated is named three times but must give one entry.
      positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
      std::sort(unseen.begin(), unseen.end());
      // The group's visible rows in one pass over its bookkeeping.
      visible_row_bits(group, snapshot_, visible, scratch);
      for (uint64_t pos : positions) {
        // Positions past the group's rows or its capacity are dropped before they index `visible`.
        if (pos >= group.num_rows() || pos >= kNodeGroupCapacity) continue;
        FtsSnapshotRow row;
        row.row = group.start_row() + pos;
        // Tested before visibility, so that a row whose insert is not counted is reported as
        // Unseen rather than Hidden. The visibility bit of position 70 is bit 6 of word 1.
        if (std::binary_search(unseen.begin(), unseen.end(), pos)) {
          row.state = FtsSnapshotRow::State::Unseen;
        } else if ((visible[pos / 64] >> (pos % 64) & 1) == 0) {
          row.state = FtsSnapshotRow::State::Hidden;
        } else {
          Value cell = snapshot_value(group, pos, column, &snapshot_);
          if (cell.kind() == ValueKind::String) {
            row.state = FtsSnapshotRow::State::Text;
            row.text = cell.as_string();
          } else {
            row.state = FtsSnapshotRow::State::NoText;
          }
        }
        out.push_back(std::move(row));
      }
    }
  }

  // Appends, in ascending order, the offsets in [first, end) inserted by transactions the view
  // does not show. The view alone is asked here, not `snapshot_counts`, so the snapshot's
  // transaction id plays no part.
  void uncommitted_inserts(const NodeTable& source, uint64_t first, uint64_t end,
                           std::vector<uint64_t>& out) const override {
    if (snapshot_.view == nullptr || first >= end) return;
    const uint64_t floor = snapshot_.view->floor();
    const size_t before = out.size();
    const std::vector<NodeGroup>& groups = source.node_groups();
    // Relies on group g beginning at row g * kNodeGroupCapacity: `first` = 2 * kNodeGroupCapacity
    // + 5 starts the walk at group 2.
    for (size_t g = static_cast<size_t>(first / kNodeGroupCapacity); g < groups.size(); ++g) {
      const NodeGroup& group = groups[g];
      if (group.start_row() >= end) break;
      const VersionInfo* info = group.version_info();
      if (info == nullptr || info->settled_before(floor)) continue;
      for (size_t v = 0; v < VersionInfo::kVectorCount; ++v) {
        const VectorVersionInfo& vector = info->vector(v);
        if (vector.settled_before(floor)) continue;
        const uint64_t base = group.start_row() + uint64_t{v} * VersionInfo::kRowsPerVector;
        if (base >= end || base + VersionInfo::kRowsPerVector <= first) continue;
        for (const auto& [txn, rows] : vector.inserted()) {
          if (snapshot_.view->is_visible(txn)) continue;
          for (uint32_t q : rows) {
            // A vector at the edge of the range overlaps it only partly, so each row is tested
            // again.
            if (base + q >= first && base + q < end) out.push_back(base + q);
          }
        }
      }
    }
    // Only the part appended here is sorted and made unique; what the caller already had in `out`
    // stays as it was.
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
    out.erase(std::unique(out.begin() + static_cast<std::ptrdiff_t>(before), out.end()), out.end());
  }

 private:
  const Snapshot& snapshot_;
};

ExecResult<std::vector<DataChunk>> score(const planner::LogicalFtsScan& op, OperatorContext& context) {
  if (!context.table_catalog) return std::unexpected(ExecutionError::execution("FTS scan requires a table catalog"));
  const FtsIndexTables index{op.index_name, op.table_name,  op.column_name,
                             op.docs_table, op.terms_table, op.posting_table};
  std::shared_ptr<FtsTermCache> cache = context.parent.fts_term_cache;
  if (!cache) cache = std::make_shared<FtsTermCache>();
  // Declared before `reader`, which keeps a reference to it. The view pointer leads into the
  // context, so `commit_view` must stay in place until the scoring returns.
  const Snapshot snapshot{context.commit_view ? &*context.commit_view : nullptr, context.txn_id};
  const StatementSnapshot reader(snapshot);
  return score_fts_query(index, op.query_string, *context.table_catalog, *cache, &reader);
}

}  // namespace

ExecResult<std::vector<DataChunk>> execute_fts_scan(const planner::LogicalFtsScan& op, OperatorContext& context) {
  return score(op, context);
}

ExecResult<std::vector<uint64_t>> fts_document_rows(const planner::LogicalFtsScan& query, OperatorContext& context) {
  auto scored = score(query, context);
  if (!scored) return std::unexpected(std::move(scored.error()));
  std::vector<uint64_t> rows;
  if (scored->empty() || scored->front().num_columns() == 0) return rows;
  if (scored->front().column(0)->type_id() != arrow::Type::INT64) return rows;
  // doc_ids are row offsets, never negative.
  const auto& ids = static_cast<const arrow::Int64Array&>(*scored->front().column(0));
  rows.reserve(static_cast<size_t>(ids.length()));
  for (int64_t i = 0; i < ids.length(); ++i) {
    // A negative id would turn into a huge offset in the cast, so ids 4, null, -1, 2 give rows 4,
    // 2.
    if (ids.IsValid(i) && ids.Value(i) >= 0) rows.push_back(static_cast<uint64_t>(ids.Value(i)));
  }
  return rows;
}

}  // namespace tolv::processor
