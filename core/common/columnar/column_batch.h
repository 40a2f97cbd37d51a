// A batch of rows held column-wise: the unit that the file readers hand to
// COPY FROM.
//
// `columns` holds one array per target column, in target order; every array
// has `num_rows` entries and the Arrow type of the column's declared kind
// (`arrow_type_of_kind`, arrow_types.h), the same type the scans build, so
// a batch can be stored without another conversion. A column whose declared
// type has no scalar kind (List, Map, Struct, Union, ...) holds the array
// that `values_to_arrow` builds from its values. With no target columns,
// `columns` is empty and `num_rows` still counts the rows.
//
// A plain value type: the arrays are immutable and shared, so copies are
// cheap and a batch may be handed to another thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <arrow/type_fwd.h>

namespace tolv {

struct ColumnBatch {
  std::vector<std::shared_ptr<arrow::Array>> columns;
  int64_t num_rows = 0;
};

}  // namespace tolv
