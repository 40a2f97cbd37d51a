// The hash-join kernel and the cross product.
//
// `hash_join` pairs every build row with every probe row whose keys are all
// equal (key_column.h: rows with a null or NaN key never match). The output
// is one chunk: the build columns, then the probe columns, with the first
// chunks' types and names (a name on both sides occurs twice); rows ordered
// by probe row, and for one probe row by build row, rows numbered across
// the chunks of their input. No chunk on a side gives an empty list; no
// match gives one chunk of both sides' columns without rows.
//
// The table is one chain of build rows per key hash (ascending row order).
// Above `kParallelBuildRows` build rows, with a worker pool, the hashes are
// computed in parallel and the table is built as independent partitions by
// hash, one task each; the chains, and so the output, are exactly those of
// the sequential build.
//
// `cross_product` pairs every left row with every right row, left-major,
// gathered with Arrow take; no chunk on a side gives an empty list, no rows
// on a side both sides' columns without rows (nothing when neither side has
// columns). The sides come as `rows_or_shape` leaves them (chunk_take.h):
// the first chunk is as wide as its side.
//
// Errors (ExecutionError, Execution kind): "Join input chunks differ in
// their columns", "Join input of {} rows is too large" (2^32 rows or more
// on a side, or in a cross product), and Arrow's texts for a failed
// concatenation or take.
//
// Thread safety: reads its inputs only; the parallel build runs inside the
// pool and returns before the probe starts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/common/columnar/data_chunk.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/join/key_column.h"

namespace tolv {
class WorkerPool;
}

namespace tolv::processor {

inline constexpr uint64_t kParallelBuildRows = 1000;

// Column `c` of every chunk, joined into one array with its type ("Join
// input chunks differ in their columns" when a chunk lacks it); chunks that
// type the column differently are joined by value.
ExecResult<ArrowColumn> whole_column(const std::vector<DataChunk>& chunks, size_t c);

// `build_keys` and `probe_keys` hold one entry per row of their input, rows
// numbered across its chunks in order.
ExecResult<std::vector<DataChunk>> hash_join(const std::vector<DataChunk>& build, const KeyRows& build_keys,
                                             const std::vector<DataChunk>& probe, const KeyRows& probe_keys,
                                             WorkerPool* pool);

struct JoinTable;

// A hash-join build side whose table is built once and probed one probe
// chunk at a time: probing the chunks of a probe side in order gives the
// rows `hash_join` gives over the complete side, in the same order.
class HashJoinBuild {
 public:
  // Precondition: `build` is one chunk with rows (columns joined); `keys`
  // holds one entry per row of it.
  HashJoinBuild(DataChunk build, KeyRows keys, WorkerPool* pool);
  ~HashJoinBuild();
  HashJoinBuild(const HashJoinBuild&) = delete;
  HashJoinBuild& operator=(const HashJoinBuild&) = delete;

  // The matches of `probe` (a chunk with rows, `probe_keys` one entry per
  // row), handed to `out` in pieces of at most `piece_rows` rows; one chunk
  // of both sides' columns without rows when nothing matches.
  ExecResult<void> probe(const DataChunk& probe, const KeyRows& probe_keys, uint64_t piece_rows,
                         const std::function<ExecResult<void>(DataChunk)>& out) const;

 private:
  std::vector<DataChunk> build_;
  KeyRows keys_;
  std::unique_ptr<JoinTable> table_;
};

ExecResult<std::vector<DataChunk>> cross_product(const std::vector<DataChunk>& left,
                                                 const std::vector<DataChunk>& right);

}  // namespace tolv::processor
