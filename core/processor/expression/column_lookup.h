// Column lookup by name for the evaluator (rules and texts in
// expression_evaluator.h).
#pragma once

#include <optional>
#include <string>

#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

ExecResult<Column> lookup_variable(const std::string& name, const DataChunk& chunk);

// The column "v.k", or the field k of column v's values (when some row has
// it); for a property of anything but a variable, the column "k". Never a
// bare column "k" for a variable's property: that is another variable or an
// alias. None when nothing matches.
ExecResult<std::optional<Column>> lookup_property(const ast::Expression::PropertyAccess& access,
                                                  const DataChunk& chunk);

// Whether some field is named "{variable}.{...}" (a node or relationship
// present through its property columns).
bool has_property_columns(const std::string& variable, const DataChunk& chunk);

}  // namespace tolv::processor
