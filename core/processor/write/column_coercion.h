// Values written by CREATE, MERGE and SET take the declared type of their
// column: a column never holds a value its scans would read as null.
//
// `coerce_to_column` keeps Null and any value already of the column's kind;
// integers of another width go into an integer column when they fit, and a
// Double or Float whose value is a whole number that fits; any number goes
// into a Double or Float column. Bool and String columns take only their own
// kind. Columns of other types (dates, nested types, Any, ...) take values
// unchanged. Error text: "Cannot write {kind} value {debug} into column
// '{column}' of type {TYPE}".
//
// Thread safety: pure function.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "core/common/value.h"
#include "core/storage/table/table.h"

namespace tolv::processor::write {

std::expected<Value, std::string> coerce_to_column(Value value, const StorageColumn& column);

}  // namespace tolv::processor::write
