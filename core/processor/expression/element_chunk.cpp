/*
 * Repeats the outer rows as `parent` lists them, then joins the bound columns and the taken ones
 * into a single chunk. With `parent` = {0, 0, 2}, outer row 0 appears twice, row 1 (an empty list)
 * not at all and row 2 once.
 */
#include "core/processor/expression/element_chunk.h"

#include "core/processor/chunk_take.h"

namespace tolv::processor {

ExecResult<ElementChunk> element_chunk(const DataChunk& outer, std::vector<uint32_t> parent,
                                       const std::vector<std::string>& names, const std::vector<Values>& bound) {
  auto taken = take_chunk(outer, parent);
  if (!taken) return std::unexpected(execution_error(std::move(taken.error())));
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  std::vector<std::string> fields;
  for (size_t i = 0; i < bound.size(); ++i) {
    Column c = values_to_column(bound[i]);
    columns.push_back(std::move(c.array));
    types.push_back(c.type);
    fields.push_back(names[i]);
  }
  for (size_t c = 0; c < taken->num_columns(); ++c) {
    columns.push_back(taken->columns()[c]);
    types.push_back(taken->column_types()[c]);
    // A column without a known name gets an empty one, keeping names and columns equally long.
    fields.push_back(c < taken->field_names().size() ? taken->field_names()[c] : std::string());
  }
  // Without columns the row count must come from `parent`, read here before the next initialiser
  // moves it away.
  ElementChunk out{columns.empty() ? DataChunk::without_columns(parent.size()) : DataChunk(std::move(columns), std::move(types)),
                   std::move(parent)};
  out.chunk.set_field_names(std::move(fields));
  return out;
}

}  // namespace tolv::processor
