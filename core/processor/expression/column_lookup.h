// Column lookup by name for the evaluator (rules and texts in
// expression_evaluator.h), and the positions an operator finds once for
// its reads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

// The column named `name` (or at the position a positional name gives);
// none when no column has that name.
ExecResult<std::optional<Column>> lookup_variable(const std::string& name, const DataChunk& chunk);

// The column "v.k", or the field k of column v's values (when some row has
// it); for a field of anything but a variable, the column named by the
// access's text or "k", but only where the object's variables are gone
// (holds_object_variables). Never a bare column "k" for a variable's
// property: that is another variable or an alias. None when nothing matches.
// `access` is a PropertyRef node.
ExecResult<std::optional<Column>> lookup_property(const binder::BoundExpr& access, const DataChunk& chunk);

// The column a read placed before the plan ran (read_positions.h) is at:
// `read` is a ColumnRef or the PropertyRef of one; none when it has no
// position or the chunk is not that wide (an empty result), for the name
// lookup to decide. In check mode (plan_fields.h) a placed read whose name
// the lookup finds elsewhere, or a read marked absent that it finds, fails
// with "Internal error: the read {} is placed at {} where the input has [..]".
ExecResult<std::optional<Column>> placed_column(const binder::BoundExpr& read, const DataChunk& chunk);

// Check mode's error when the columns placed before the plan ran for
// `what` (a whole element's, a group key's carried ones) differ from those
// the name lookup finds among `names`: "Internal error: the columns of {}
// are placed at [..] where the input has [..]"; none when they agree.
std::optional<ExecutionError> misplaced_columns(std::string_view what, std::span<const std::uint32_t> placed,
                                                std::span<const std::uint32_t> found,
                                                const std::vector<std::string>& names);

// Whether some field is named "{variable}.{...}" (a node or relationship
// present through its property columns).
bool has_property_columns(const std::string& variable, const DataChunk& chunk);

// The columns an operator's expressions read, found once per input shape:
// every Variable and every property of a variable (`v.k`) whose name a
// column of that shape carries is mapped to the column's position, so the
// evaluator reads the column there instead of searching the chunk's names
// for it.
//
// Positions hold for one list of field names: an operator keeps the
// positions of the shape it saw last (`ReferenceSlot`) and finds them again
// only when a chunk arrives under other names. The evaluator uses them only
// for the very chunk the operator checked (`ExpressionEvaluator::positions`
// and `positions_chunk`), so a body evaluated over other rows (a lambda's
// elements, a CASE branch's rows) still looks its names up. A read that no
// column names is not mapped (a variable is marked absent:
// `decides`): the evaluator's own rules decide what it is (a
// whole node from its columns, a missing property, an error).

struct ReferencePositions {
  // The expressions (their first root) and the shape the positions are for.
  const void* roots = nullptr;
  std::vector<std::string> names;
  // (read node, column position), sorted by node.
  std::vector<std::pair<const void*, uint32_t>> positions;
  // Per root, in order: for a root that is a Variable v, the positions of
  // the columns "v.{...}" (a whole node or relationship), in field order;
  // empty for any other root.
  std::vector<std::vector<uint32_t>> element_columns;

  // The column the read `node` names in the shape; none when not mapped.
  std::optional<uint32_t> position_of(const void* node) const;
  // Whether `node` is a variable read these positions decide: at its
  // column, or absent from the shape.
  bool decides(const void* node) const;
};

// The positions of the reads in `roots` among `names`: a column reference
// at the first column of its name, a property `v.k` of a column reference
// at the first column "v.k"; and a root column reference's "v.*" columns.
// Names that are column positions ("0", "+1") are not mapped.
ReferencePositions resolve_references(std::span<const binder::BoundExpr* const> roots,
                                      const std::vector<std::string>& names);

// An operator's positions, kept across its chunks, and whether its reads
// were all placed before the plan ran (read_positions.h), worked out once
// for the expressions whose first root is `placed_roots`.
struct ReferenceSlot {
  std::shared_ptr<const ReferencePositions> positions;
  const void* placed_roots = nullptr;
  bool placed = false;
};

// The positions for `chunk`'s shape: those in `slot` when they were found
// for the same expressions and names, else found now and kept there (no
// slot: found now).
std::shared_ptr<const ReferencePositions> positions_for(ReferenceSlot* slot,
                                                        std::span<const binder::BoundExpr* const> roots,
                                                        const DataChunk& chunk);

// Points `evaluator` at the positions of `roots`' reads for `chunk` (as
// `positions_for` finds them); the result keeps them alive while the
// evaluator reads that chunk.
std::shared_ptr<const ReferencePositions> point_at_positions(ExpressionEvaluator& evaluator, ReferenceSlot* slot,
                                                             std::span<const binder::BoundExpr* const> roots,
                                                             const DataChunk& chunk);

}  // namespace tolv::processor
