// The chunks SET and MERGE build from stored rows.
//
// `read_rows_chunk`: one column per table column, in table order, named
// `prefix` + the column name, holding the stored value of each id (Null
// where the row or edge has none); columns keep their values' kinds.
// `append_input_columns`: for each input chunk and field in order, a column
// the `skip` predicate does not refuse (given the names the target already
// has) is appended with, for each target row k, the value of the same-named
// column in the input row `positions[k]` (Null where that chunk lacks it).
// `result_skip` is the rule of the chunks SET and MERGE return: id columns
// ("_id", "*._id"), names the target has, and names whose text after the
// last "." the target has.
//
// Thread safety: the caller holds the table for reading.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/columnar/data_chunk.h"
#include "core/storage/table/node_table.h"
#include "core/storage/table/rel_table.h"

namespace tolv::processor::write {

using Positions = std::vector<std::pair<size_t, uint64_t>>;
using SkipRule = std::function<bool(const std::string& name, const std::vector<std::string>& existing)>;

// With `wanted`, only the columns it marks, in table order.
DataChunk read_node_rows(const NodeTable& table, const std::vector<int64_t>& ids, const std::string& prefix,
                         const std::vector<bool>* wanted = nullptr);
DataChunk read_rel_rows(const RelTable& table, const std::vector<int64_t>& ids, const std::string& prefix,
                        const std::vector<bool>* wanted = nullptr);

// The same rows after a write of the `changed` columns: `rows` is what
// `read_*_rows(table, ids, prefix, wanted)` gave (with any columns appended
// after the table's). The result has every table column: those `rows`
// holds are kept, the changed ones and those `wanted` left out are read,
// the appended ones dropped. Equal to `read_*_rows(table, ids, prefix)` as
// long as only the changed columns were written since `rows` was read.
// With `only`, just the columns it marks (the others are neither read nor
// kept), as `read_*_rows(table, ids, prefix, only)`.
DataChunk reread_node_rows(const NodeTable& table, const DataChunk& rows, const std::vector<int64_t>& ids,
                           const std::vector<size_t>& changed, const std::vector<bool>* wanted,
                           const std::string& prefix, const std::vector<bool>* only = nullptr);
DataChunk reread_rel_rows(const RelTable& table, const DataChunk& rows, const std::vector<int64_t>& ids,
                          const std::vector<size_t>& changed, const std::vector<bool>* wanted,
                          const std::string& prefix, const std::vector<bool>* only = nullptr);

void append_input_columns(DataChunk& target, const std::vector<DataChunk>& input, const Positions& positions,
                          const SkipRule& skip);

// The input columns a SET or MERGE of a variable carries beside its
// target's (`prefix`: "{variable}.", kept alive by the caller while the rule
// is used): all but "_id" and the target's, a name once.
SkipRule carried_rule(const std::string& prefix);

// `append_input_columns` with the positions the plan decided for the
// carried columns (`placed`, read_positions_writes.h: each column's
// position among the input's, in order; the names are the first input
// chunk's with columns): the values are taken at those columns without
// looking at names. Without `placed`, or when a position lies beyond an
// input chunk's named columns (an input the plan did not foresee), by name.
// In check mode the name lookup runs once per input layout, and a
// difference gives the text "Internal error: the carried column {name} of
// {operation} is placed at column {p} (or "no column") where the input has
// [..]" for the first column they differ on, nothing appended.
std::optional<std::string> append_carried_columns(DataChunk& target, const std::vector<DataChunk>& input,
                                                  const Positions& positions, const SkipRule& skip,
                                                  const std::optional<std::vector<std::uint32_t>>& placed,
                                                  std::string_view operation);

bool result_skip(const std::string& name, const std::vector<std::string>& existing);

// Appends an Int64 column named `name` holding `ids` (Null for a negative
// id, a row without a target).
void append_id_column(DataChunk& target, const std::vector<int64_t>& ids, const std::string& name);

}  // namespace tolv::processor::write
