// `catalog.json`: the catalog as one JSON document (UTF-8, two-space
// indentation, no final line feed).
//
// Top-level object, members in this order:
//   "entries"           { "<id>": { "<Kind>": <record> }, ... }   ids ascending
//   "name_to_id"        { "<name>": <id>, ... }                   names byte-wise
//   "next_id"           unsigned integer
//   "version"           unsigned integer
//   "projected_graphs"  { "<lower-cased name>": ProjectedGraphInfo, ... }
//   "fts_indexes"       { "<name>": FtsIndexEntry, ... }
//
// <Kind> is NodeTable, RelTable, VectorIndex, Sequence, Foreign or Macro.
// Records, members in written order (optional ones written as null):
//   NodeTableEntry     table_id, name, columns, primary_key_column
//                      (18446744073709551615 = none), index_type ("Hash" |
//                      "Art" | null), index_name (text | null)
//   RelTableEntry      table_id, name, src_table_id, dst_table_id, columns
//   VectorIndexEntry   index_id, name, table_name, column_name, metric,
//                      dimensions
//   SequenceEntry      sequence_id, name, usage_count, curr_val, increment,
//                      start_value, min_value, max_value, cycle
//   ForeignTableEntry  table_id, name, columns, source_type
//   ScalarMacroEntry   macro_id, name, positional_args ([text]),
//                      default_args ([[text, text]]), expression
//   CatalogColumn      name, logical_type (type name), is_primary_key,
//                      compression (compression name), default_value
//                      ([byte] | null)
//   ProjectedGraphInfo name, entry_type, cypher_query (text | null)
//   FtsIndexEntry      name, table_name, column_name
//
// Reading is strict: members of a record in any order, unknown members
// skipped, a member given twice fails ("duplicate field `x`"), a required
// one missing fails ("missing field `x`"; only the top-level
// "fts_indexes" and the optional members may be absent), keys of the four
// keyed objects given twice keep their last value, an "entries" key must be
// a plain unsigned 64-bit integer written without escapes ("0" yes; "007",
// "-1", "1.5", " 1" no), enumeration names and tags match exactly, anything
// after the top-level object but white space fails. Nesting 128 levels deep
// fails.
// Every failure is a `JsonError` positioned at its line and column.
#pragma once

#include <string>
#include <string_view>

#include "core/catalog/catalog.h"
#include "core/common/json/json_reader.h"

namespace tolv {

// Writing: `Catalog::serialize`.

// The catalog exactly as stored: no cross-check between ids, names and
// `next_id` is made.
JsonResult<Catalog> deserialize_catalog(std::string_view text);

}  // namespace tolv
