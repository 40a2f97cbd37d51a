// A batch of rows held column-wise: the unit that the file readers hand to
// COPY FROM.
//
// `columns` holds one array per target column, in target order; every array
// has `num_rows` entries. Entry r of column j read back with
// `array_value_at` (arrow_vector.h) is exactly the `Value` the row reader
// of the same file gives for row r, column j (a null entry is Null), so a
// batch can be stored without another conversion. A column whose values
// have one scalar kind has the Arrow type of that kind
// (`arrow_type_of_kind`, arrow_types.h), which is the type the scans build
// for the declared kind; each reader's header lists where its kinds differ
// from the declared ones. A column of nested values (List, Map, Struct)
// holds the array `values_to_arrow` builds from them, which reads back as
// those values except that Struct values with different field names take
// the first one's fields (as a scan of such a stored column shows them). With no target
// columns, `columns` is empty and `num_rows` still counts the rows.
//
// A plain value type: the arrays are immutable and shared, so copies are
// cheap and a batch may be handed to another thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <arrow/type_fwd.h>

namespace tolv {

struct ColumnBatch {
  std::vector<std::shared_ptr<arrow::Array>> columns;
  int64_t num_rows = 0;
};

// What a sink returns to stop a read. The reader stops at once and hands
// the error back to its caller unchanged; a sink that needs to keep a
// richer error keeps it itself and returns any text.
struct ColumnSinkError {
  std::string message;
};

// Receives the batches of one read in file order, one at a time (never two
// calls at once). A reader given a worker pool may call it on any of the
// pool's threads while the reader's caller waits, so a sink must not wait
// for a lock its caller holds.
using ColumnBatchSink = std::function<std::expected<void, ColumnSinkError>(ColumnBatch&&)>;

}  // namespace tolv
