// Column lookup by name for the evaluator (rules and texts in
// expression_evaluator.h).
#pragma once

#include <optional>
#include <string>

#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

ExecResult<Column> lookup_variable(const std::string& name, const DataChunk& chunk);

// The column "v.k", or the field k of column v's values (when some row has
// it); for a field of anything but a variable, the column named by the
// access's text or "k", but only where the object's variables are gone
// (holds_object_variables). Never a bare column "k" for a variable's
// property: that is another variable or an alias. None when nothing matches.
ExecResult<std::optional<Column>> lookup_property(const ast::Expression::PropertyAccess& access,
                                                  const DataChunk& chunk);

// Whether some field is named "{variable}.{...}" (a node or relationship
// present through its property columns).
bool has_property_columns(const std::string& variable, const DataChunk& chunk);

}  // namespace tolv::processor
