// `execute_plan`: runs a plan operator by operator. The first operator
// receives one chunk without columns that counts one row (so `RETURN 1`
// gives one row); every operator's complete result replaces the running
// list; an empty plan gives one chunk with no columns and no rows. Union
// and Accumulate run here (Accumulate over the result of its children when
// it has any, else over the running list; without rows it keeps the
// columns, as every operator does); the row-shaping operators go to
// `map_projection`; the other families (scans, joins, aggregation, writes,
// DDL) fail with "Operator {} is not supported yet" naming the variant until
// their mappers land. After an operator succeeds its written rows are
// merged into the context. The first error ends the run and is returned
// unchanged.
//
// UNION runs both sides on the same context; without ALL it always removes
// duplicate rows (first occurrences kept, IEEE equality: NaN never equal,
// -0.0 equal to 0.0), whether or not a side returned chunks. Error: "UNION
// column count mismatch: left has {} columns, right has {} columns".
//
// Pipelines: a plan runs as segments of a producer, the streaming steps
// after it and a destination. The streaming steps (Filter, Projection and
// Unwind without nested plans, Flatten without children, Extend,
// OptionalExtend without children, RecursiveExtend) map each chunk to
// chunks of its own rows, so they take the producer's chunks one at a
// time, depth first, and hand each result on before the next chunk is
// taken; the three expansions are opened once per segment (their tables'
// read guards and helpers kept until the segment ends) and hand their rows
// on in pieces of about `kStreamChunkRows` rows. A producer is the running
// list, any operator's complete result, or one that makes its output in
// pieces: a node scan followed by steps or by a folding destination, which
// reads `kScanGroupsPerHold` (scan_chunks.h) node groups at a time; a
// Flatten's children streamed; a cross product of sides that only read,
// whose right side is gathered and whose left side streams, cut into
// pieces of about `kStreamChunkRows` rows in left-major order; a hash
// join of such sides, whose build side is gathered and whose probe side
// streams; an OPTIONAL MATCH of such sides, whose optional side is
// gathered and whose left side streams; an OptionalExtend over children
// that only read; and a Projection of no items over children (these two
// stream their children). The destination is the plan's output, an
// aggregate that counts rows only (it counts them as they arrive), an
// aggregate without keys (`OneGroupAggregate`: it folds each chunk into its
// running results), a grouped aggregate or DISTINCT (`GroupedAggregate`:
// into its groups), a TopK (`TopKSink`: its heap's rows and a batch of newer
// ones), or else the next operator, which gets the segment's output
// gathered. So a chain of cross products or relationship steps counted,
// grouped or ranked holds one piece per operator at a time, never the
// product.
// Chunks without rows are held back while rows flow: a step whose input
// held rows and which gave none hands on its first chunk without rows (its
// columns), and a producer without rows runs the steps over its whole
// output, as a step over a complete list would, so every operator still
// names its columns. Row order is the complete lists' order.
//
// Thread safety: runs on the calling thread; re-entered for nested plans.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "core/planner/logical_operator.h"
#include "core/processor/execution_context.h"

namespace tolv::processor {

// Takes the chunks a plan streams out, one at a time and in row order; an
// error it returns ends the run and comes back from it unchanged.
using ChunkConsumer = std::function<ExecResult<void>(DataChunk)>;

// The most rows a chunk that a streaming producer cuts holds (a cross
// product's pieces); a piece holds more only when one row of one side
// pairs with more rows of the other.
inline constexpr uint64_t kStreamChunkRows = 2048;

ExecResult<std::vector<DataChunk>> execute_plan(ExecutionContext& context,
                                               std::span<const planner::LogicalOperator> operators);

// As `execute_plan`, with `input` as the running list the first operator
// receives (FOREACH runs its body over one row this way); an empty plan
// gives `input` back.
ExecResult<std::vector<DataChunk>> execute_plan_over(ExecutionContext& context,
                                                    std::span<const planner::LogicalOperator> operators,
                                                    std::vector<DataChunk> input);

// As `execute_plan_over`, handing the plan's output to `out` chunk by chunk
// as it is made instead of gathering it (see the file comment).
ExecResult<void> stream_plan_over(ExecutionContext& context, std::span<const planner::LogicalOperator> operators,
                                  std::vector<DataChunk> input, const ChunkConsumer& out);

// As `execute_plan`, streaming (`stream_plan_over`).
ExecResult<void> stream_plan(ExecutionContext& context, std::span<const planner::LogicalOperator> operators,
                             const ChunkConsumer& out);

}  // namespace tolv::processor
