// The Map, Struct, Union, Path and Internal categories of the scalar
// functions, one row each (names, fewest arguments, kernel) in
// keyed_functions.cpp, path_functions.cpp and internal_functions.cpp, in
// the order of their enumerations (Map's HasKey and Path's Length have no
// name). All of them work on
// Struct values, lists of named fields: maps made by `map_creation`,
// structs, unions (a field "tag" holding a UInt16 t, the current member
// being the field at position t + 1), and the node, relationship and path
// values the query pipeline hands over ("_id", "_src", "_dst", "_label",
// "_nodes", "_rels", "cost"/"_cost", "id"). A lookup by name takes the first
// field of that exact name. Only `properties` builds a Map-kind value.
//
// Errors, exactly:
//   Map:    "Map creation requires an even number of arguments (key-value
//           pairs)", "Map key must be a string, got {}", "Expected
//           map/struct", "Key '{}' not found in map", "MapFromEntries
//           requires a list of structs"
//   Struct: "Struct creation requires an even number of arguments
//           (field-value pairs)", "Struct field name must be a string, got
//           {}", "Expected struct", "Key '{}' not found in struct"
//   Union:  "UNION_TAG requires a union argument", "Union has no tag field",
//           "Invalid tag field type", "Union tag index {} out of range",
//           "UNION_EXTRACT requires a union argument", "Key '{}' not found
//           in union"
//   Path:   "NODES() requires a path/recursive rel, got {}", "RELS()
//           requires a path/recursive rel, got {}", "LENGTH() requires a
//           path/recursive rel, got {}", "PROPERTIES() requires a path, got
//           {}" (the argument's debug text); is_trail/is_acyclic never fail
//   Internal: "Schema function {} requires an argument" (Offset, Id,
//           StartNode, EndNode, Label, Cost, RowId), the missing-field and
//           wrong-kind texts listed in internal_functions.cpp; COST and
//           ROWID never fail
//   all:    "Expected string, got {}" for a key that is neither String nor
//           Null (a Null key reads as the text NULL), "{name} requires N
//           argument(s)" for a call with fewer arguments than the function
//           reads, "Unknown {Category} function index {}" (a Struct or
//           Union number past the table builds a value instead, as the
//           creation row does).
//
// Pure and thread-safe; results are fresh copies.
#pragma once

#include <cstdint>
#include <span>

#include "core/common/value.h"
#include "core/function/registry/builtin_scalar.h"

namespace tolv {

// The function numbers of each category (fixed: plans and tests name them).
enum class MapFunction : uint8_t { Creation, Extract, FromEntries, Keys, Values, HasKey };
enum class StructFunction : uint8_t { Creation, Extract };
enum class UnionFunction : uint8_t { Value, Tag, Extract };
enum class PathFunction : uint8_t { Nodes, Rels, Length, Properties, IsTrail, IsAcyclic };
enum class InternalFunction : uint8_t { Offset, Id, StartNode, EndNode, Label, Cost, RowId };

std::span<const BuiltinScalar<MapFunction>> map_functions();
std::span<const BuiltinScalar<StructFunction>> struct_functions();
std::span<const BuiltinScalar<UnionFunction>> union_functions();
std::span<const BuiltinScalar<PathFunction>> path_functions();
std::span<const BuiltinScalar<InternalFunction>> internal_functions();

ScalarResult evaluate_map_function(uint8_t index, std::span<const Value> args);
ScalarResult evaluate_struct_function(uint8_t index, std::span<const Value> args);
ScalarResult evaluate_union_function(uint8_t index, std::span<const Value> args);
ScalarResult evaluate_path_function(uint8_t index, std::span<const Value> args);
ScalarResult evaluate_internal_function(uint8_t index, std::span<const Value> args);

}  // namespace tolv
