// `union_rows`: the rows of a UNION [ALL] from the rows its two sides gave,
// the one place both the statement executor (a UNION statement) and the
// plan executor (a UNION planned inside another run, such as an export's
// query) combine them.
//
// The sides' widths are those of their first chunks with columns (a side
// that found nothing may hand on chunks without any); two known widths that
// differ fail with "UNION sides must return the same number of columns
// ({left} and {right})". UNION ALL hands on the left side's chunks, then
// the right side's. UNION keeps the first of equal rows in one chunk named
// after the first chunk with columns, telling rows apart as DISTINCT does
// (group_index.h): numbers of different kinds meet by value, +0.0
// and -0.0 are one key, Null equals Null, a NaN equals nothing. More rows
// than one grouping holds (2^32) or a failed gather throw (internal faults
// the statement's entry point reports).
//
// Thread safety: a pure function.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/common/columnar/data_chunk.h"

namespace tolv::processor {

std::expected<std::vector<DataChunk>, std::string> union_rows(std::vector<DataChunk> left,
                                                              std::vector<DataChunk> right, bool all);

}  // namespace tolv::processor
