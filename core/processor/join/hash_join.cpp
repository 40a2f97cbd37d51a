#include "core/processor/join/hash_join.h"

#include <limits>

#include <absl/container/flat_hash_map.h>
#include <arrow/api.h>
#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include "core/common/task_system.h"
#include "core/processor/chunk_take.h"
#include "core/processor/value_column.h"

namespace tolv::processor {

namespace {

using Chunks = std::vector<DataChunk>;
using Head = absl::flat_hash_map<uint64_t, uint32_t>;
constexpr uint32_t kEnd = std::numeric_limits<uint32_t>::max();
constexpr unsigned kPartitionBits = 4;

}  // namespace

// One chain per hash; rows inserted from the last to the first, so each
// chain runs in ascending row order.
struct JoinTable {
  std::vector<Head> partitions;  // one, or 2^kPartitionBits by the hash's top bits
  std::vector<uint32_t> next;

  const Head& partition_of(uint64_t hash) const {
    return partitions.size() == 1 ? partitions[0] : partitions[hash >> (64 - kPartitionBits)];
  }
};

ExecResult<Column> whole_column(const Chunks& chunks, size_t c) {
  const DataChunk& first = chunks.front();
  if (chunks.size() == 1) return Column{first.column(c), first.column_type(c)};
  arrow::ArrayVector parts;
  bool same_type = true;
  for (const DataChunk& chunk : chunks) {
    if (c >= chunk.num_columns()) return std::unexpected(execution_error("Join input chunks differ in their columns"));
    parts.push_back(chunk.column(c));
    same_type = same_type && parts.back()->type()->Equals(*parts.front()->type());
  }
  if (!same_type) {
    // Chunks computed apart may type one column differently (the Int64
    // nulls of a chunk where no row holds a value, Floats in the next):
    // join them by value, under the type their values give.
    std::vector<Value> values;
    for (const auto& part : parts) {
      for (int64_t row = 0; row < part->length(); ++row) values.push_back(cell_value(*part, row));
    }
    return values_to_column(values);
  }
  auto joined = arrow::Concatenate(parts);
  if (!joined.ok()) return std::unexpected(execution_error(joined.status().ToString()));
  return Column{std::move(*joined), first.column_type(c)};
}

namespace {

ExecResult<uint64_t> total_rows(const Chunks& chunks) {
  uint64_t n = 0;
  for (const DataChunk& c : chunks) n += c.num_rows();
  if (n >= kEnd) return std::unexpected(execution_error(fmt::format("Join input of {} rows is too large", n)));
  return n;
}


// The columns of `chunks` gathered at `rows`, appended to the output lists.
std::expected<void, ExecutionError> gather(const Chunks& chunks, std::span<const uint32_t> rows,
                                           std::vector<std::shared_ptr<arrow::Array>>& columns,
                                           std::vector<PhysicalType>& types) {
  const DataChunk& first = chunks.front();
  const auto positions = positions_array(rows);
  for (size_t c = 0; c < first.num_columns(); ++c) {
    auto column = whole_column(chunks, c);
    if (!column) return std::unexpected(column.error());
    auto taken = take_array(column->array, positions);
    if (!taken) return std::unexpected(execution_error(taken.error()));
    columns.push_back(std::move(*taken));
    types.push_back(column->type);
  }
  return {};
}

Chunks assemble(const Chunks& left, std::span<const uint32_t> left_rows, const Chunks& right,
                std::span<const uint32_t> right_rows, ExecutionError* error) {
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  if (auto ok = gather(left, left_rows, columns, types); !ok) {
    *error = ok.error();
    return {};
  }
  if (auto ok = gather(right, right_rows, columns, types); !ok) {
    *error = ok.error();
    return {};
  }
  std::vector<std::string> names = left.front().field_names();
  const auto& more = right.front().field_names();
  names.insert(names.end(), more.begin(), more.end());
  DataChunk chunk(std::move(columns), std::move(types));
  chunk.set_field_names(std::move(names));
  Chunks out;
  out.push_back(std::move(chunk));
  return out;
}

void insert_row(Head& head, std::vector<uint32_t>& next, uint64_t hash, uint32_t row) {
  auto [it, inserted] = head.try_emplace(hash, row);
  if (!inserted) {
    next[row] = it->second;
    it->second = row;
  }
}


JoinTable build_sequential(const KeyRows& keys, uint32_t n) {
  JoinTable table;
  table.partitions.resize(1);
  // Grown by distinct hashes, not reserved by rows (see build_parallel).
  table.next.assign(n, kEnd);
  for (uint32_t r = n; r-- > 0;) {
    if (!keys.absent(r)) insert_row(table.partitions[0], table.next, keys.hash(r), r);
  }
  return table;
}

JoinTable build_parallel(const KeyRows& keys, uint32_t n, WorkerPool& pool) {
  JoinTable table;
  constexpr size_t kParts = size_t{1} << kPartitionBits;
  table.partitions.resize(kParts);
  table.next.assign(n, kEnd);
  std::vector<uint64_t> hashes(n);
  std::vector<uint8_t> present(n);
  pool.execute([&] {
    oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<uint32_t>(0, n, 4096), [&](const auto& range) {
      for (uint32_t r = range.begin(); r != range.end(); ++r) {
        present[r] = keys.absent(r) ? 0 : 1;
        if (present[r] != 0) hashes[r] = keys.hash(r);
      }
    });
    // Each partition owns the rows of its hashes: `next` entries are written
    // by one task each.
    oneapi::tbb::parallel_for(size_t{0}, kParts, [&](size_t p) {
      Head& head = table.partitions[p];
      // No reservation by row count: with repeated keys it would spread a
      // few distinct hashes over a table many times their size, and the
      // probe pays a cache miss per row for it.
      for (uint32_t r = n; r-- > 0;) {
        if (present[r] != 0 && (hashes[r] >> (64 - kPartitionBits)) == p) insert_row(head, table.next, hashes[r], r);
      }
    });
  });
  return table;
}

}  // namespace

ExecResult<Chunks> hash_join(const Chunks& build, const KeyRows& build_keys, const Chunks& probe,
                             const KeyRows& probe_keys, WorkerPool* pool) {
  if (build.empty() || probe.empty()) return Chunks{};
  if (build.front().num_columns() + probe.front().num_columns() == 0) return Chunks{};
  auto nb = total_rows(build);
  if (!nb) return std::unexpected(nb.error());
  auto np = total_rows(probe);
  if (!np) return std::unexpected(np.error());
  const auto n = static_cast<uint32_t>(*nb);
  const JoinTable table = (n > kParallelBuildRows && pool != nullptr) ? build_parallel(build_keys, n, *pool)
                                                                     : build_sequential(build_keys, n);
  std::vector<uint32_t> build_rows;
  std::vector<uint32_t> probe_rows;
  build_rows.reserve(*np);
  probe_rows.reserve(*np);
  for (uint32_t j = 0; j < *np; ++j) {
    if (probe_keys.absent(j)) continue;
    const uint64_t h = probe_keys.hash(j);
    const Head& head = table.partition_of(h);
    auto it = head.find(h);
    if (it == head.end()) continue;
    for (uint32_t b = it->second; b != kEnd; b = table.next[b]) {
      if (build_keys.equal(b, probe_keys, j)) {
        build_rows.push_back(b);
        probe_rows.push_back(j);
      }
    }
  }
  // No match still gives both sides' columns, without rows.
  ExecutionError error = execution_error("");
  Chunks out = assemble(build, build_rows, probe, probe_rows, &error);
  if (out.empty()) return std::unexpected(std::move(error));
  return out;
}

HashJoinBuild::HashJoinBuild(DataChunk build, KeyRows keys, WorkerPool* pool) : keys_(std::move(keys)) {
  const auto n = static_cast<uint32_t>(build.num_rows());
  build_.push_back(std::move(build));
  table_ = std::make_unique<JoinTable>((n > kParallelBuildRows && pool != nullptr) ? build_parallel(keys_, n, *pool)
                                                                                 : build_sequential(keys_, n));
}

HashJoinBuild::~HashJoinBuild() = default;

ExecResult<void> HashJoinBuild::probe(const DataChunk& probe, const KeyRows& probe_keys, uint64_t piece_rows,
                                      const std::function<ExecResult<void>(DataChunk)>& out) const {
  const Chunks probe_side{probe};
  std::vector<uint32_t> build_rows;
  std::vector<uint32_t> probe_rows;
  const auto hand_on = [&]() -> ExecResult<void> {
    ExecutionError error = execution_error("");
    Chunks piece = assemble(build_, build_rows, probe_side, probe_rows, &error);
    if (piece.empty()) return std::unexpected(std::move(error));
    build_rows.clear();
    probe_rows.clear();
    return out(std::move(piece.front()));
  };
  bool matched = false;
  const auto np = static_cast<uint32_t>(probe.num_rows());
  for (uint32_t j = 0; j < np; ++j) {
    if (probe_keys.absent(j)) continue;
    const uint64_t h = probe_keys.hash(j);
    const Head& head = table_->partition_of(h);
    auto it = head.find(h);
    if (it == head.end()) continue;
    for (uint32_t b = it->second; b != kEnd; b = table_->next[b]) {
      if (!keys_.equal(b, probe_keys, j)) continue;
      build_rows.push_back(b);
      probe_rows.push_back(j);
      if (build_rows.size() >= piece_rows) {
        matched = true;
        if (auto ok = hand_on(); !ok) return ok;
      }
    }
  }
  if (!build_rows.empty() || !matched) return hand_on();
  return {};
}

ExecResult<Chunks> cross_product(const Chunks& left, const Chunks& right) {
  if (left.empty() || right.empty()) {
    // A side with neither rows nor columns (nothing after it reads them):
    // the other side's columns, without rows; a chunk without rows or
    // columns when it has none either (patterns read for their rows alone),
    // so that a RETURN of constants after it still names its columns.
    Chunks out;
    const DataChunk* shape = shape_of(left.empty() ? std::span<const DataChunk>(right) : std::span<const DataChunk>(left));
    out.push_back(shape != nullptr ? empty_like(*shape) : DataChunk::without_columns(0));
    return out;
  }
  auto nl = total_rows(left);
  if (!nl) return std::unexpected(nl.error());
  auto nr = total_rows(right);
  if (!nr) return std::unexpected(nr.error());
  const uint64_t total = *nl * *nr;
  if ((*nr != 0 && total / *nr != *nl) || total >= kEnd) {
    return std::unexpected(execution_error(fmt::format("Join input of {} rows is too large", total)));
  }
  std::vector<uint32_t> left_rows(total);
  std::vector<uint32_t> right_rows(total);
  uint64_t o = 0;
  for (uint32_t i = 0; i < *nl; ++i) {
    for (uint32_t j = 0; j < *nr; ++j, ++o) {
      left_rows[o] = i;
      right_rows[o] = j;
    }
  }
  if (left.front().num_columns() + right.front().num_columns() == 0) {
    // Rows without columns on both sides (patterns read for their rows
    // alone): the product's count of them, one chunk even when it is none,
    // so that a RETURN of constants after it still names its columns.
    Chunks out;
    out.push_back(DataChunk::without_columns(total));
    return out;
  }
  // A side without rows still gives both sides' columns, without rows.
  ExecutionError error = execution_error("");
  Chunks out = assemble(left, left_rows, right, right_rows, &error);
  if (out.empty()) return std::unexpected(std::move(error));
  return out;
}

}  // namespace tolv::processor
