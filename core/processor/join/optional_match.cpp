#include "core/processor/join/optional_match.h"

#include <algorithm>
#include <limits>
#include <string>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/processor/chunk_take.h"
#include "core/processor/expand/chunk_gather.h"
#include "core/processor/expand/expand_columns.h"
#include "core/processor/expression/column_lookup.h"
#include "core/processor/join/join_keys.h"
#include "core/processor/operator/key_sides.h"
#include "core/processor/plan_fields.h"
#include "core/processor/operator/projection_ops.h"
#include "core/processor/row_conversions.h"

namespace tolv::processor {

namespace {

using Chunks = std::vector<DataChunk>;

std::vector<ChunkRow> all_rows(const Chunks& chunks, size_t width) {
  std::vector<ChunkRow> out;
  for (size_t c = 0; c < chunks.size(); ++c) {
    if (chunks[c].num_columns() < width) continue;  // narrower than its side: not readable
    for (uint64_t r = 0; r < chunks[c].num_rows(); ++r) {
      out.push_back({static_cast<uint32_t>(c), static_cast<uint32_t>(r)});
    }
  }
  return out;
}

// Left columns at `left_at` then right columns at `right_at` (nulls where
// `present` is 0): the right columns at `kept`, every one when null.
ExecResult<DataChunk> combine(const Chunks& left, size_t left_width, std::span<const ChunkRow> left_at,
                              const Chunks& right, size_t right_width, std::span<const ChunkRow> right_at,
                              std::span<const uint8_t> present, const std::vector<std::uint32_t>* kept) {
  ColumnSet cols;
  for (size_t i = 0; i < left_width; ++i) {
    auto column = gather_column(left, i, left_at);
    if (!column) return std::unexpected(column.error());
    cols.add(std::move(*column), output_field_name(left.front(), i));
  }
  const size_t count = kept == nullptr ? right_width : kept->size();
  for (size_t k = 0; k < count; ++k) {
    const size_t i = kept == nullptr ? k : (*kept)[k];
    auto column = gather_column(right, i, right_at, present);
    if (!column) return std::unexpected(column.error());
    cols.add(std::move(*column), output_field_name(right.front(), i));
  }
  return std::move(cols).into_chunk(left_at.size());
}

// The names of `chunk`'s first `width` columns, as the output names them.
std::vector<std::string> named_columns(const DataChunk& chunk, size_t width) {
  std::vector<std::string> names;
  names.reserve(width);
  for (size_t i = 0; i < width; ++i) names.push_back(output_field_name(chunk, i));
  return names;
}

std::string placed_key_text(const std::optional<std::pair<std::uint32_t, std::uint32_t>>& key) {
  return key ? fmt::format("columns {} and {}", key->first, key->second) : std::string("no columns");
}

// Check mode: the key and kept columns the plan placed against those the
// names give.
ExecResult<void> check_placed(const planner::OptionalMatchColumns& placed, const std::vector<std::string>& left,
                              const std::vector<std::string>& right) {
  const auto where = [&] { return fmt::format("where the sides have [{}] and [{}]", fmt::join(left, ", "), fmt::join(right, ", ")); };
  if (optional_match_key(left, right) != placed.key) {
    return std::unexpected(execution_error(
        fmt::format("Internal error: the key of OptionalMatch is placed at {} {}", placed_key_text(placed.key), where())));
  }
  if (optional_match_kept(left, right) != placed.right_kept) {
    return std::unexpected(execution_error(fmt::format(
        "Internal error: the right columns OptionalMatch keeps are placed at [{}] {}", fmt::join(placed.right_kept, ", "), where())));
  }
  return {};
}

}  // namespace

// The right side's rows by key, and the run of one left chunk's rows
// against them (see the header).
struct OptionalMatchProbe::State {
  Chunks right;
  size_t right_width = 0;
  std::vector<ChunkRow> right_rows;
  binder::BoundExprHandle condition;
  // The caller's evaluator, pointed at the condition's column positions
  // (found once per layout of the candidate pairs).
  ExpressionEvaluator evaluator;
  ReferenceSlot condition_slot;
  uint64_t piece_rows = 0;
  // Where the plan placed the key and kept columns; null: by name.
  const planner::OptionalMatchColumns* placed = nullptr;
  // Worked out at the first left chunk, from its names (or as placed).
  bool keyed = false;
  bool key_placed = false;
  std::vector<std::string> left_names;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> key;
  std::vector<std::uint32_t> right_kept;
  absl::flat_hash_map<size_t, std::vector<uint32_t>> table;
  // Scratch: the current piece's entries (a pair, or the end of a left
  // row's pairs when `right` is kEnd) and its output positions.
  static constexpr uint32_t kEnd = UINT32_MAX;
  std::vector<uint32_t> entry_left, entry_right;
  std::vector<ChunkRow> out_left, out_right;
  std::vector<uint8_t> present;

  Value cell(const Chunks& chunks, ChunkRow at, size_t column) const {
    return chunks[at.chunk].get_value(column, at.row).value_or(Value());
  }

  // Whether the plan's placed columns hold for a left chunk of `width`
  // columns over this right side.
  bool placed_for(size_t width) const {
    return placed != nullptr && width == placed->left_width && right_width == placed->right_width;
  }

  // The key and the kept right columns for the left chunk `left`: as
  // placed (checked against the names in check mode), else by name.
  ExecResult<void> make_key(const DataChunk& left) {
    keyed = true;
    key_placed = placed_for(left.num_columns());
    if (key_placed) {
      if (plan_fields_checked()) {
        auto ok = check_placed(*placed, named_columns(left, left.num_columns()), named_columns(right.front(), right_width));
        if (!ok) return ok;
      }
      key = placed->key;
      right_kept = placed->right_kept;
    } else {
      left_names = left.field_names();
      const std::vector<std::string> lefts = named_columns(left, left.num_columns());
      const std::vector<std::string> rights = named_columns(right.front(), right_width);
      key = optional_match_key(lefts, rights);
      right_kept = optional_match_kept(lefts, rights);
    }
    table.clear();
    if (!key) return {};
    // Right rows by key hash, in row order.
    for (size_t i = 0; i < right_rows.size(); ++i) {
      Value v = cell(right, right_rows[i], key->second);
      if (!v.is_null()) table[v.hash()].push_back(static_cast<uint32_t>(i));
    }
    return {};
  }

  // Hands on the piece's rows: each pair the condition keeps, and one
  // padded row at the end of a left row none of whose pairs was kept
  // (`any` carries that over from the piece before).
  ExecResult<void> flush(const Chunks& left, bool& any, const OptionalMatchProbe::Consumer& out) {
    const size_t left_width = left.front().num_columns();
    std::vector<uint8_t> keep;
    if (condition) {
      std::vector<ChunkRow> la, ra;
      for (size_t i = 0; i < entry_left.size(); ++i) {
        if (entry_right[i] == kEnd) continue;
        la.push_back({0, entry_left[i]});
        ra.push_back(right_rows[entry_right[i]]);
      }
      if (!la.empty()) {
        auto candidates = combine(left, left_width, la, right, right_width, ra, {}, nullptr);
        if (!candidates) return std::unexpected(candidates.error());
        const binder::BoundExpr* const roots[] = {condition.get()};
        const auto positions = point_at_unplaced(evaluator, &condition_slot, roots, *candidates);
        auto flags = evaluate_predicate(*condition, *candidates, evaluator);
        evaluator.positions = nullptr;
        evaluator.positions_chunk = nullptr;
        if (!flags) return std::unexpected(flags.error());
        keep = std::move(*flags);
      }
    }
    out_left.clear();
    out_right.clear();
    present.clear();
    size_t pair = 0;
    for (size_t i = 0; i < entry_left.size(); ++i) {
      const ChunkRow l{0, entry_left[i]};
      if (entry_right[i] == kEnd) {
        if (!std::exchange(any, false)) {
          out_left.push_back(l);
          out_right.push_back({});
          present.push_back(0);
        }
        continue;
      }
      if (!keep.empty() && keep[pair++] == 0) continue;
      any = true;
      out_left.push_back(l);
      out_right.push_back(right_rows[entry_right[i]]);
      present.push_back(1);
    }
    entry_left.clear();
    entry_right.clear();
    if (out_left.empty()) return {};
    auto chunk = combine(left, left_width, out_left, right, right_width, out_right, present, &right_kept);
    if (!chunk) return std::unexpected(chunk.error());
    return out(std::move(*chunk));
  }

  ExecResult<void> run(const DataChunk& chunk, const OptionalMatchProbe::Consumer& out) {
    // A chunk of the placed width is of the layout the plan foresaw.
    const bool placed_layout = placed_for(chunk.num_columns());
    if (!keyed || placed_layout != key_placed || (!placed_layout && chunk.field_names() != left_names)) {
      if (auto ok = make_key(chunk); !ok) return ok;
    }
    const Chunks left{chunk};
    bool any = false;
    const auto add = [&](uint32_t l, uint32_t r) -> ExecResult<void> {
      entry_left.push_back(l);
      entry_right.push_back(r);
      if (entry_left.size() < piece_rows) return {};
      return flush(left, any, out);
    };
    for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
      const auto l = static_cast<uint32_t>(row);
      if (!key) {
        for (size_t r = 0; r < right_rows.size(); ++r) {
          if (auto ok = add(l, static_cast<uint32_t>(r)); !ok) return ok;
        }
      } else {
        Value v = cell(left, {0, l}, key->first);
        auto it = v.is_null() ? table.end() : table.find(v.hash());
        if (it != table.end()) {
          for (uint32_t r : it->second) {
            if (!values_eq(cell(right, right_rows[r], key->second), v)) continue;
            if (auto ok = add(l, r); !ok) return ok;
          }
        }
      }
      if (auto ok = add(l, kEnd); !ok) return ok;
    }
    if (!entry_left.empty()) {
      if (auto ok = flush(left, any, out); !ok) return ok;
    }
    return {};
  }
};

OptionalMatchProbe::OptionalMatchProbe() = default;
OptionalMatchProbe::~OptionalMatchProbe() = default;
OptionalMatchProbe::OptionalMatchProbe(OptionalMatchProbe&&) noexcept = default;
OptionalMatchProbe& OptionalMatchProbe::operator=(OptionalMatchProbe&&) noexcept = default;

ExecResult<OptionalMatchProbe> OptionalMatchProbe::open(Chunks right, binder::BoundExprHandle condition,
                                                        const ExpressionEvaluator& evaluator, uint64_t piece_rows,
                                                        const planner::OptionalMatchColumns* placed) {
  OptionalMatchProbe probe;
  probe.state_ = std::make_unique<State>();
  State& s = *probe.state_;
  s.placed = placed;
  right = rows_or_shape(std::move(right));
  s.condition = std::move(condition);
  s.evaluator = evaluator;
  s.piece_rows = std::max<uint64_t>(piece_rows, 1);
  if (right.empty() || right.front().num_columns() == 0) return probe;
  s.right_width = right.front().num_columns();
  std::vector<ChunkRow> rows = all_rows(right, s.right_width);
  if (right.size() > 1 && !rows.empty()) {
    // One chunk of the right rows, so each piece takes from one array per
    // column instead of joining the side's arrays again.
    ColumnSet cols;
    for (size_t i = 0; i < s.right_width; ++i) {
      auto column = gather_column(right, i, rows);
      if (!column) return std::unexpected(column.error());
      cols.add(std::move(*column), output_field_name(right.front(), i));
    }
    DataChunk joined = std::move(cols).into_chunk(rows.size());
    right.clear();
    right.push_back(std::move(joined));
    rows = all_rows(right, s.right_width);
  }
  s.right = std::move(right);
  s.right_rows = std::move(rows);
  return probe;
}

ExecResult<void> OptionalMatchProbe::run(const DataChunk& left, const Consumer& out) {
  if (state_->right_width == 0) return out(DataChunk(left));
  return state_->run(left, out);
}

ExecResult<DataChunk> OptionalMatchProbe::shape(const DataChunk& left) const {
  const Chunks l{left};
  const State& s = *state_;
  if (s.right_width == 0) return DataChunk(left);
  const std::vector<std::uint32_t> kept =
      s.placed_for(left.num_columns())
          ? s.placed->right_kept
          : optional_match_kept(named_columns(left, left.num_columns()), named_columns(s.right.front(), s.right_width));
  return combine(l, left.num_columns(), {}, s.right, s.right_width, {}, {}, &kept);
}

ExecResult<Chunks> merge_optional_match(Chunks left, Chunks right, const binder::BoundExprHandle& condition,
                                        const ExpressionEvaluator& evaluator,
                                        const planner::OptionalMatchColumns* placed) {
  // Each side as its rows, or its columns when it has no rows: a right side
  // that found nothing still names the columns the left rows are padded
  // with, and a left side without rows still gives both sides' columns.
  left = rows_or_shape(std::move(left));
  right = rows_or_shape(std::move(right));
  if (left.empty() || right.empty()) return left;
  if (right.front().num_columns() == 0) return left;
  auto probe = OptionalMatchProbe::open(std::move(right), condition, evaluator,
                                        std::numeric_limits<uint64_t>::max(), placed);
  if (!probe) return std::unexpected(std::move(probe.error()));
  Chunks out;
  const size_t left_width = left.front().num_columns();
  const OptionalMatchProbe::Consumer keep = [&out](DataChunk c) -> ExecResult<void> {
    out.push_back(std::move(c));
    return {};
  };
  for (const DataChunk& chunk : left) {
    // A chunk narrower than its side is not readable.
    if (chunk.num_rows() == 0 || chunk.num_columns() < left_width) continue;
    if (auto ok = probe->run(chunk, keep); !ok) return std::unexpected(std::move(ok.error()));
  }
  if (out.empty()) {
    auto chunk = probe->shape(left.front());
    if (!chunk) return std::unexpected(chunk.error());
    out.push_back(std::move(*chunk));
  }
  return out;
}

}  // namespace tolv::processor
