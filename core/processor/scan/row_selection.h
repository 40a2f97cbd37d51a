// Row selections of one node group as bitmaps, decided on the stored typed
// cells without building a column or a row list.
//
// A selection is a `RowBits` (visible_rows.h).
//
// A `CellComparison` is a comparison `column <op> constant` that gives,
// row for row, what the expression evaluator gives for the same
// comparison over the column built from the cells: a Null cell never
// passes, integer columns (8 to 64 bits) compare with an Integer constant
// as 64-bit integers, DOUBLE columns with a Float constant as IEEE doubles,
// and STRING columns with a String constant in byte order. A DOUBLE chunk
// that has ever held a NaN is not decided here (the evaluator's rules for
// NaN are its own), nor is a NaN constant.
//
// Thread safety: pure functions over a group; the caller holds the
// table's read guard.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/processor/visible_rows.h"

namespace tolv::processor {

enum class CellOp : uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

struct CellComparison {
  size_t column = 0;
  ValueKind kind = ValueKind::Null;  // the column's declared kind
  CellOp op = CellOp::Eq;
  int64_t integer = 0;  // an Int8..Int64 column's constant
  double real = 0;      // a Double column's constant
  std::string text;     // a String column's constant
};

// Whether the comparison of a column of declared kind `kind` with a
// constant of kind `constant_kind` (Int64, Double or String) is one a
// `CellComparison` decides.
bool decides_cell_comparison(ValueKind kind, ValueKind constant_kind);

// Clears in `bits` the rows of `group` that fail any of `comparisons`.
// False, with `bits` unchanged, when a compared chunk is not in typed form
// for its declared kind (or a DOUBLE chunk has held a NaN): the caller
// decides the group another way.
bool apply_cell_comparisons(const NodeGroup& group, std::span<const CellComparison> comparisons, RowBits& bits);

// Clears in `bits` the rows whose cell of `column` is Null or missing.
void clear_null_cells(const NodeGroup& group, size_t column, RowBits& bits);

// The number of set bits.
uint64_t count_rows(const RowBits& bits);

}  // namespace tolv::processor
