/*
 * Narrows a node group's row bitmap by comparing stored cells with constants or by dropping null
 * cells. The comparisons are first checked against their chunks, and the bitmap is touched once
 * all of them can be decided. Each comparison then clears the rows past the chunk's end, the null
 * rows and the failing rows, in that order, by masking whole words. Bits go from set to clear and
 * never back, so the comparisons combine as AND, and words emptied by one step are skipped by the
 * next cell test.
 */
#include "core/processor/scan/row_selection.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace tolv::processor {

namespace {

template <typename T>
T load_cell(const uint8_t* data, size_t i) {
  T x;
  // Copied rather than read through a cast pointer, so the byte buffer needs no particular
  // alignment for T.
  std::memcpy(&x, data + i * sizeof(T), sizeof(T));
  return x;
}

template <CellOp Op, typename T, typename C>
bool passes(const T& x, const C& c) {
  if constexpr (Op == CellOp::Eq) return x == c;
  if constexpr (Op == CellOp::Ne) return x != c;
  if constexpr (Op == CellOp::Lt) return x < c;
  if constexpr (Op == CellOp::Le) return x <= c;
  if constexpr (Op == CellOp::Gt) return x > c;
  return x >= c;
}

// Eight 0/1 bytes as eight bits, byte k at bit k.
uint64_t pack_bytes(const uint8_t* flags) {
  uint64_t x;
  std::memcpy(&x, flags, 8);
  // The multiplier moves byte k's low bit to bit 56 + k, and no two partial products land on the
  // same bit, so nothing carries. Flags at bytes 1 and 3 give 2 + 8 = 10. The bytes must be
  // exactly 0 or 1.
  return (x * 0x0102040810204080ULL) >> 56;
}

// The rows of [0, n) whose cell passes, word by word; words already clear
// are skipped. Each word's 64 results go to bytes first (a loop the
// compiler vectorises), then to bits.
template <typename Cell>
void keep_passing(RowBits& bits, size_t n, const Cell& cell) {
  alignas(64) uint8_t flags[64];
  for (size_t w = 0; w * 64 < n; ++w) {
    if (bits[w] == 0) continue;
    const size_t base = w * 64;
    const size_t end = std::min<size_t>(64, n - base);
    if (end == 64) {
      for (size_t b = 0; b < 64; ++b) flags[b] = cell(base + b) ? 1 : 0;
    } else {
      // The last word may cover fewer than 64 rows, and the zeroed flags make the rest fail. With
      // n = 70 the second word tests 6 rows.
      std::memset(flags, 0, sizeof flags);
      for (size_t b = 0; b < end; ++b) flags[b] = cell(base + b) ? 1 : 0;
    }
    uint64_t pass = 0;
    for (size_t k = 0; k < 8; ++k) pass |= pack_bytes(flags + k * 8) << (k * 8);
    bits[w] &= pass;
  }
}

template <CellOp Op, typename T, typename C>
void keep_fixed_op(RowBits& bits, size_t n, const uint8_t* data, C c) {
  // The cell is widened to the constant's type, not the constant narrowed: an Int8 cell is
  // compared with 300 itself, which as an int8_t would become 44.
  keep_passing(bits, n, [&](size_t i) { return passes<Op>(C(load_cell<T>(data, i)), c); });
}

template <typename T, typename C>
void keep_fixed(RowBits& bits, size_t n, const uint8_t* data, CellOp op, C c) {
  switch (op) {
    case CellOp::Eq: return keep_fixed_op<CellOp::Eq, T>(bits, n, data, c);
    case CellOp::Ne: return keep_fixed_op<CellOp::Ne, T>(bits, n, data, c);
    case CellOp::Lt: return keep_fixed_op<CellOp::Lt, T>(bits, n, data, c);
    case CellOp::Le: return keep_fixed_op<CellOp::Le, T>(bits, n, data, c);
    case CellOp::Gt: return keep_fixed_op<CellOp::Gt, T>(bits, n, data, c);
    case CellOp::Ge: return keep_fixed_op<CellOp::Ge, T>(bits, n, data, c);
  }
}

void keep_text(RowBits& bits, size_t n, const ColumnChunk& chunk, CellOp op, std::string_view c) {
  keep_passing(bits, n, [&](size_t i) {
    const int order = chunk.bytes_at(i).compare(c);
    switch (op) {
      case CellOp::Eq: return order == 0;
      case CellOp::Ne: return order != 0;
      case CellOp::Lt: return order < 0;
      case CellOp::Le: return order <= 0;
      case CellOp::Gt: return order > 0;
      case CellOp::Ge: return order >= 0;
    }
    return false;
  });
}

// Clears the rows whose validity bit (Arrow order, `rows` cells) is clear.
void keep_valid(RowBits& bits, const uint8_t* validity, size_t rows) {
  for (size_t w = 0; w * 64 < rows; ++w) {
    uint64_t valid = 0;
    // Reads only the bitmap bytes that hold rows: for 70 rows the second word reads (6 + 7) / 8 =
    // 1 byte, and its higher bits stay 0.
    const size_t bytes = std::min<size_t>(8, (rows - w * 64 + 7) / 8);
    std::memcpy(&valid, validity + w * 8, bytes);  // little-endian host: byte k holds rows 8k..8k+7
    bits[w] &= valid;
  }
}

// Clears every row from `rows` on.
void keep_below(RowBits& bits, size_t rows) {
  for (size_t w = 0; w < bits.size(); ++w) {
    const size_t base = w * 64;
    if (base >= rows) {
      bits[w] = 0;
    } else if (rows - base < 64) {
      // For 70 rows the second word keeps its low 6 bits (mask 63). A word with all 64 rows below
      // the end is left alone, which also avoids an undefined shift by 64.
      bits[w] &= (uint64_t{1} << (rows - base)) - 1;
    }
  }
}

bool decidable(const NodeGroup& group, const CellComparison& c) {
  if (c.column >= group.chunks().size()) return false;
  const ColumnChunk& chunk = group.chunks()[c.column];
  if (!chunk.typed() || chunk.kind() != c.kind) return false;
  if (c.kind == ValueKind::Double) return !chunk.zone_map().has_nan && !std::isnan(c.real);
  return true;
}

}  // namespace

bool decides_cell_comparison(ValueKind kind, ValueKind constant_kind) {
  switch (kind) {
    case ValueKind::Int64:
    case ValueKind::Int32:
    case ValueKind::Int16:
    case ValueKind::Int8: return constant_kind == ValueKind::Int64;
    case ValueKind::Double: return constant_kind == ValueKind::Double;
    case ValueKind::String: return constant_kind == ValueKind::String;
    default: return false;
  }
}

bool apply_cell_comparisons(const NodeGroup& group, std::span<const CellComparison> comparisons, RowBits& bits) {
  // This is a pass of its own because bits cleared by an earlier comparison could not be restored
  // if a later one turned out undecidable.
  for (const CellComparison& c : comparisons) {
    if (!decidable(group, c)) return false;
  }
  for (const CellComparison& c : comparisons) {
    const ColumnChunk& chunk = group.chunks()[c.column];
    const size_t n = chunk.size();
    keep_below(bits, n);
    // A null row still has a slot in the data, and a test such as Ne could pass on its bytes.
    if (chunk.validity() != nullptr) keep_valid(bits, chunk.validity(), n);
    const uint8_t* data = chunk.fixed_data();
    switch (c.kind) {
      case ValueKind::Int64: keep_fixed<int64_t>(bits, n, data, c.op, c.integer); break;
      case ValueKind::Int32: keep_fixed<int32_t>(bits, n, data, c.op, c.integer); break;
      case ValueKind::Int16: keep_fixed<int16_t>(bits, n, data, c.op, c.integer); break;
      case ValueKind::Int8: keep_fixed<int8_t>(bits, n, data, c.op, c.integer); break;
      case ValueKind::Double: keep_fixed<double>(bits, n, data, c.op, c.real); break;
      case ValueKind::String: keep_text(bits, n, chunk, c.op, c.text); break;
      default: break;
    }
  }
  return true;
}

void clear_null_cells(const NodeGroup& group, size_t column, RowBits& bits) {
  if (column >= group.chunks().size()) {
    // Without a chunk for the column no row has a value, so all rows go; apply_cell_comparisons
    // instead leaves such a group undecided.
    bits.fill(0);
    return;
  }
  const ColumnChunk& chunk = group.chunks()[column];
  const size_t n = chunk.size();
  keep_below(bits, n);
  if (chunk.typed()) {
    if (chunk.validity() != nullptr) keep_valid(bits, chunk.validity(), n);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    if (chunk.is_null(i)) bits[i / 64] &= ~(uint64_t{1} << (i % 64));
  }
}

uint64_t count_rows(const RowBits& bits) {
  uint64_t n = 0;
  for (uint64_t w : bits) n += static_cast<uint64_t>(std::popcount(w));
  return n;
}

}  // namespace tolv::processor
