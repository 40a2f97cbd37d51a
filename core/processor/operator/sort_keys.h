// Sort keys as OrderBy and TopK read them (internal to operator/): keys
// resolved to columns of the input (computed keys appended to each chunk),
// read once into typed vectors, or as unsigned words in their order, and the
// sorted rows gathered into output chunks.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <arrow/api.h>
#include <oneapi/tbb/parallel_for.h>

#include "core/common/task_system.h"
#include "core/processor/operator/projection_ops.h"
#include "core/processor/operator/sort_order.h"

namespace tolv::processor::sorting {

struct SortKey {
  size_t column;
  bool ascending;
};

struct ResolvedKeys {
  std::vector<SortKey> keys;
  Chunks chunks;
  size_t computed = 0;
};

// The keys resolved against the first chunk's columns; a key naming none is
// computed and appended to every chunk.
ExecResult<ResolvedKeys> resolve_sort_keys(const std::vector<planner::SortKey>& sort_keys, Chunks chunks,
                                           OperatorContext& context);

// One sort key's values for all rows in global row order, read once into
// typed vectors where every chunk's column is of one ordered class:
// integers up to 64 bits (UInt64 excepted) by value, Bool, Date and
// Timestamp (microseconds, no zone) each by payload, Float and Double as
// binary64, String by bytes. Any other or a mixed column is read as Values
// and compared by `compare_sort_values`, which the typed forms agree with.
// Null where the key column is beyond a chunk's columns or beyond the first
// chunk's width.
struct SortColumn {
  enum class Form : uint8_t { Int64, Double, String, Values };
  Form form = Form::Values;
  std::vector<int64_t> ints;
  std::vector<double> doubles;
  std::vector<std::string_view> strings;  // views into the chunks' arrays
  std::vector<uint8_t> nulls;
  Values values;
  // Every chunk's column is an Int64 array (the block sort's radix path).
  bool int64_arrays = false;

  bool is_null(uint32_t i) const { return form == Form::Values ? values[i].is_null() : nulls[i] != 0; }

  int compare(uint32_t a, uint32_t b) const {
    if (form == Form::Values) return compare_sort_values(values[a], values[b]);
    const bool an = nulls[a] != 0;
    const bool bn = nulls[b] != 0;
    if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
    if (form == Form::Int64) return ints[a] < ints[b] ? -1 : (ints[b] < ints[a] ? 1 : 0);
    if (form == Form::String) {
      const int c = strings[a].compare(strings[b]);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // NaN after every number and equal to NaN; -0.0 equal to 0.0.
    const double x = doubles[a];
    const double y = doubles[b];
    const bool xn = std::isnan(x);
    const bool yn = std::isnan(y);
    if (xn || yn) return xn == yn ? 0 : (xn ? 1 : -1);
    return x < y ? -1 : (y < x ? 1 : 0);
  }
};


// The form a key's column is read in (SortColumn): typed when every chunk's
// column is of one ordered class. `int64_arrays`: every chunk's column is an
// Int64 array.
SortColumn::Form key_form(const ResolvedKeys& resolved, const SortKey& key, bool* int64_arrays);

std::vector<SortColumn> key_columns(const ResolvedKeys& resolved, uint64_t total);

// Rows per task of the parallel key reading and candidate search.
inline constexpr uint64_t kTopKRangeRows = 65536;

// Runs `work(i)` for i in 0..n-1, on the pool's threads when there is one.
template <typename F>
void for_each_task(WorkerPool* pool, size_t n, const F& work) {
  if (pool == nullptr || n < 2) {
    for (size_t i = 0; i < n; ++i) work(i);
    return;
  }
  pool->execute([&] {
    oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<size_t>(0, n, 1), [&](const auto& range) {
      for (size_t i = range.begin(); i < range.end(); ++i) work(i);
    });
  });
}

// Whether a word slice saw a Null and the largest Int64 (both map to the
// largest word, so the words would call them equal).
struct WordFlags {
  bool null = false;
  bool largest = false;
};

inline constexpr uint64_t kSignBit = uint64_t{1} << 63;

// An Int64-form value as a word in its order.
inline uint64_t integer_word(int64_t v) { return static_cast<uint64_t>(v) ^ kSignBit; }

// A binary64 as a word in the value order: -0.0 as 0.0, every NaN as one
// word above +infinity (and below the Null word).
inline uint64_t float_word(double v) {
  // Adding +0.0 turns -0.0 into 0.0 and keeps every other value.
  uint64_t bits = std::bit_cast<uint64_t>(v + 0.0);
  bits = v != v ? 0x7FF8000000000000ULL : bits;
  return bits ^ (static_cast<uint64_t>(static_cast<int64_t>(bits) >> 63) | kSignBit);
}

// Calls `sink(i, word)` for rows from..to-1 of `a` (i counted from 0), the
// words of a key whose direction `flip` gives (0, or all ones for a
// descending key).
template <typename ArrayType, typename Sink>
WordFlags visit_words(const arrow::Array& a, int64_t from, int64_t to, uint64_t flip, Sink& sink) {
  WordFlags flags;
  const auto& typed = static_cast<const ArrayType&>(a);
  const bool nullable = typed.null_count() > 0;
  for (int64_t r = from; r < to; ++r) {
    uint64_t word;
    if (nullable && typed.IsNull(r)) {
      word = ~uint64_t{0};
      flags.null = true;
    } else if constexpr (std::is_same_v<ArrayType, arrow::BooleanArray>) {
      word = integer_word(typed.Value(r) ? 1 : 0);
    } else if constexpr (std::is_same_v<ArrayType, arrow::FloatArray> || std::is_same_v<ArrayType, arrow::DoubleArray>) {
      word = float_word(static_cast<double>(typed.Value(r)));
    } else {
      word = integer_word(static_cast<int64_t>(typed.Value(r)));
      if (word == ~uint64_t{0}) flags.largest = true;
    }
    sink(r - from, word ^ flip);
  }
  return flags;
}

template <typename Sink>
WordFlags visit_words_of(const arrow::Array& a, int64_t from, int64_t to, uint64_t flip, Sink& sink) {
  switch (a.type_id()) {
    case arrow::Type::INT8: return visit_words<arrow::Int8Array>(a, from, to, flip, sink);
    case arrow::Type::INT16: return visit_words<arrow::Int16Array>(a, from, to, flip, sink);
    case arrow::Type::INT32: return visit_words<arrow::Int32Array>(a, from, to, flip, sink);
    case arrow::Type::INT64: return visit_words<arrow::Int64Array>(a, from, to, flip, sink);
    case arrow::Type::UINT8: return visit_words<arrow::UInt8Array>(a, from, to, flip, sink);
    case arrow::Type::UINT16: return visit_words<arrow::UInt16Array>(a, from, to, flip, sink);
    case arrow::Type::UINT32: return visit_words<arrow::UInt32Array>(a, from, to, flip, sink);
    case arrow::Type::DATE32: return visit_words<arrow::Date32Array>(a, from, to, flip, sink);
    case arrow::Type::TIMESTAMP: return visit_words<arrow::TimestampArray>(a, from, to, flip, sink);
    case arrow::Type::BOOL: return visit_words<arrow::BooleanArray>(a, from, to, flip, sink);
    case arrow::Type::FLOAT: return visit_words<arrow::FloatArray>(a, from, to, flip, sink);
    case arrow::Type::DOUBLE: return visit_words<arrow::DoubleArray>(a, from, to, flip, sink);
    default: return {true, true};
  }
}

// A piece of one key column: rows from..to-1 of one chunk's array, the
// first of them at global position `at`.
struct KeySlice {
  const arrow::Array* array;
  int64_t from, to;
  uint64_t at;
};

std::vector<KeySlice> key_slices(const ResolvedKeys& resolved, const SortKey& key);

bool shares_largest_word(const std::vector<WordFlags>& flags);


// One Int64- or Double-form key as one unsigned word per row whose order
// is the key's order, direction included (a descending key's words are
// complemented, so Nulls come first); none for other forms or when a Null
// and the largest Int64 would share a word.
std::optional<std::vector<uint64_t>> key_words(const ResolvedKeys& resolved, const SortKey& key, uint64_t total,
                                               WorkerPool* pool);

// One String-form key: per row its first eight bytes as a big-endian word
// (zero-padded; a Null as the largest word; complemented for a descending
// key), so most comparisons end on the words; the rest compare the cells.
struct StringKeyWords {
  std::vector<uint64_t> words;
  std::vector<uint64_t> starts;  // each chunk's first global position
  std::vector<const arrow::StringArray*> arrays;
  bool ascending = true;

  int compare(uint32_t a, uint32_t b) const {
    if (words[a] != words[b]) return words[a] < words[b] ? -1 : 1;
    return compare_cells(a, b);
  }

  // The cells themselves, direction included.
  int compare_cells(uint32_t a, uint32_t b) const {
    const auto [array_a, row_a] = locate(a);
    const auto [array_b, row_b] = locate(b);
    const bool null_a = array_a->IsNull(row_a);
    const bool null_b = array_b->IsNull(row_b);
    int c;
    if (null_a || null_b) {
      c = null_a == null_b ? 0 : (null_a ? 1 : -1);
    } else {
      const int r = array_a->GetView(row_a).compare(array_b->GetView(row_b));
      c = r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    return ascending ? c : -c;
  }

  std::pair<const arrow::StringArray*, int64_t> locate(uint32_t p) const {
    if (arrays.size() == 1) return {arrays[0], static_cast<int64_t>(p)};
    const auto it = std::upper_bound(starts.begin(), starts.end(), uint64_t{p});
    const auto k = static_cast<size_t>(it - starts.begin()) - 1;
    return {arrays[k], static_cast<int64_t>(p - starts[k])};
  }
};

inline uint64_t prefix_word(std::string_view v) {
  uint64_t word = 0;
  if (v.size() >= 8) {
    std::memcpy(&word, v.data(), 8);
  } else {
    for (size_t i = 0; i < v.size(); ++i) word |= uint64_t{static_cast<uint8_t>(v[i])} << (8 * i);
  }
  if constexpr (std::endian::native == std::endian::little) {
    return std::byteswap(word);
  } else {
    return v.size() >= 8 ? word : std::byteswap(word);
  }
}

std::optional<StringKeyWords> string_key_words(const ResolvedKeys& resolved, const SortKey& key, uint64_t total,
                                               WorkerPool* pool);

int compare_rows(const std::vector<SortKey>& keys, const std::vector<SortColumn>& columns, uint32_t a, uint32_t b);

// The rows at `positions`, in order, in chunks of `kSortOutputRows` rows,
// the computed keys dropped.
ExecResult<Chunks> gather(const ResolvedKeys& resolved, std::span<const uint32_t> positions);


uint64_t total_rows(const Chunks& chunks);

}  // namespace tolv::processor::sorting
