// OrderBy and TopK.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include <arrow/api.h>
#include <oneapi/tbb/parallel_for.h>

#include "core/common/task_system.h"
#include "core/processor/chunk_take.h"
#include "core/processor/operator/projection_ops.h"
#include "core/processor/operator/sort_order.h"
#include "core/processor/operator/top_k_select.h"
#include "core/storage/column/column_chunk.h"

namespace tolv::processor {

namespace {

struct SortKey {
  size_t column;
  bool ascending;
};

struct ResolvedKeys {
  std::vector<SortKey> keys;
  Chunks chunks;
  size_t computed = 0;
};

ExecResult<ResolvedKeys> resolve_sort_keys(const std::vector<planner::SortKey>& sort_keys, Chunks chunks,
                                           OperatorContext& context) {
  ResolvedKeys out;
  const size_t base = chunks.empty() ? 0 : chunks.front().num_columns();
  std::vector<const ast::Expression*> computed;
  for (const auto& [expression, ascending] : sort_keys) {
    std::optional<size_t> k;
    if (!chunks.empty()) k = resolve_column_index(expression, chunks.front().field_names());
    if (k) {
      out.keys.push_back({*k, ascending});
    } else {
      out.keys.push_back({base + computed.size(), ascending});
      computed.push_back(&expression);
    }
  }
  out.computed = computed.size();
  if (!computed.empty()) {
    const ExpressionEvaluator evaluator = ExpressionEvaluator::from(context);
    for (auto& chunk : chunks) {
      std::vector<std::shared_ptr<arrow::Array>> columns = chunk.columns();
      std::vector<PhysicalType> types = chunk.column_types();
      for (const auto* e : computed) {
        auto c = evaluate_expression(evaluator, *e, chunk);
        if (!c) return std::unexpected(std::move(c.error()));
        columns.push_back(std::move(c->array));
        types.push_back(c->type);
      }
      DataChunk extended(std::move(columns), std::move(types));
      extended.set_field_names(chunk.field_names());
      chunk = std::move(extended);
    }
  }
  out.chunks = std::move(chunks);
  return out;
}

// One sort key's values for all rows in global row order, read once into
// typed vectors where every chunk's column is of one ordered class:
// integers up to 64 bits (UInt64 excepted) by value, Bool, Date and
// Timestamp (microseconds, no zone) each by payload, Float and Double as
// binary64, String by bytes. Any other or a mixed column is read as Values
// and compared by `compare_sort_values`, which the typed forms agree with.
// Null where the key column is beyond a chunk's columns or beyond the first
// chunk's width.
struct KeyColumn {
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

// The ordered class of an Arrow type: values of one class compare with
// each other as their typed form does; 0 for types read as Values.
enum class KeyClass : uint8_t { None, Integer, Bool, Date, Timestamp, Float, String };

KeyClass key_class(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::INT8:
    case arrow::Type::INT16:
    case arrow::Type::INT32:
    case arrow::Type::INT64:
    case arrow::Type::UINT8:
    case arrow::Type::UINT16:
    case arrow::Type::UINT32: return KeyClass::Integer;
    case arrow::Type::BOOL: return KeyClass::Bool;
    case arrow::Type::DATE32: return KeyClass::Date;
    case arrow::Type::TIMESTAMP: {
      const auto& ts = static_cast<const arrow::TimestampType&>(type);
      return ts.unit() == arrow::TimeUnit::MICRO && ts.timezone().empty() ? KeyClass::Timestamp : KeyClass::None;
    }
    case arrow::Type::FLOAT:
    case arrow::Type::DOUBLE: return KeyClass::Float;
    case arrow::Type::STRING: return KeyClass::String;
    default: return KeyClass::None;
  }
}

template <typename ArrayType, typename Out>
void append_numbers(const arrow::Array& a, std::vector<Out>& out, std::vector<uint8_t>& nulls) {
  const auto& typed = static_cast<const ArrayType&>(a);
  const int64_t n = typed.length();
  const auto* raw = typed.raw_values();
  out.insert(out.end(), raw, raw + n);
  if (typed.null_count() == 0) {
    nulls.resize(nulls.size() + static_cast<size_t>(n), 0);
    return;
  }
  for (int64_t r = 0; r < n; ++r) nulls.push_back(typed.IsNull(r) ? 1 : 0);
}

void append_typed(const arrow::Array& a, KeyColumn& column) {
  switch (a.type_id()) {
    case arrow::Type::INT8: return append_numbers<arrow::Int8Array>(a, column.ints, column.nulls);
    case arrow::Type::INT16: return append_numbers<arrow::Int16Array>(a, column.ints, column.nulls);
    case arrow::Type::INT32: return append_numbers<arrow::Int32Array>(a, column.ints, column.nulls);
    case arrow::Type::INT64: return append_numbers<arrow::Int64Array>(a, column.ints, column.nulls);
    case arrow::Type::UINT8: return append_numbers<arrow::UInt8Array>(a, column.ints, column.nulls);
    case arrow::Type::UINT16: return append_numbers<arrow::UInt16Array>(a, column.ints, column.nulls);
    case arrow::Type::UINT32: return append_numbers<arrow::UInt32Array>(a, column.ints, column.nulls);
    case arrow::Type::DATE32: return append_numbers<arrow::Date32Array>(a, column.ints, column.nulls);
    case arrow::Type::TIMESTAMP: return append_numbers<arrow::TimestampArray>(a, column.ints, column.nulls);
    case arrow::Type::FLOAT: return append_numbers<arrow::FloatArray>(a, column.doubles, column.nulls);
    case arrow::Type::DOUBLE: return append_numbers<arrow::DoubleArray>(a, column.doubles, column.nulls);
    case arrow::Type::BOOL: {
      const auto& typed = static_cast<const arrow::BooleanArray&>(a);
      for (int64_t r = 0; r < typed.length(); ++r) {
        column.nulls.push_back(typed.IsNull(r) ? 1 : 0);
        column.ints.push_back(typed.Value(r) ? 1 : 0);
      }
      return;
    }
    case arrow::Type::STRING: {
      const auto& typed = static_cast<const arrow::StringArray&>(a);
      for (int64_t r = 0; r < typed.length(); ++r) {
        column.nulls.push_back(typed.IsNull(r) ? 1 : 0);
        column.strings.push_back(typed.IsNull(r) ? std::string_view() : typed.GetView(r));
      }
      return;
    }
    default: return;
  }
}

// The form a key's column is read in (KeyColumn): typed when every chunk's
// column is of one ordered class. `int64_arrays`: every chunk's column is an
// Int64 array.
KeyColumn::Form key_form(const ResolvedKeys& resolved, const SortKey& key, bool* int64_arrays) {
  const size_t width = resolved.chunks.front().num_columns();
  std::optional<KeyClass> cls;
  bool uniform = key.column < width;
  for (const auto& chunk : resolved.chunks) {
    if (!uniform) break;
    if (key.column >= chunk.num_columns()) {
      uniform = chunk.num_rows() == 0;
      continue;
    }
    const KeyClass c = key_class(*chunk.columns()[key.column]->type());
    if (c == KeyClass::None || (cls && *cls != c)) uniform = false;
    cls = c;
  }
  if (int64_arrays != nullptr) {
    *int64_arrays = uniform && cls == KeyClass::Integer &&
                    std::all_of(resolved.chunks.begin(), resolved.chunks.end(), [&](const DataChunk& chunk) {
                      return key.column >= chunk.num_columns() || chunk.columns()[key.column]->type_id() == arrow::Type::INT64;
                    });
  }
  if (!uniform || !cls) return KeyColumn::Form::Values;
  switch (*cls) {
    case KeyClass::Float: return KeyColumn::Form::Double;
    case KeyClass::String: return KeyColumn::Form::String;
    case KeyClass::None: return KeyColumn::Form::Values;
    default: return KeyColumn::Form::Int64;
  }
}

std::vector<KeyColumn> key_columns(const ResolvedKeys& resolved, uint64_t total) {
  const size_t width = resolved.chunks.front().num_columns();
  std::vector<KeyColumn> out;
  for (const SortKey& key : resolved.keys) {
    KeyColumn column;
    column.form = key_form(resolved, key, &column.int64_arrays);
    if (column.form == KeyColumn::Form::Values) {
      column.values.reserve(total);
    } else {
      column.nulls.reserve(total);
      if (column.form == KeyColumn::Form::Int64) column.ints.reserve(total);
      if (column.form == KeyColumn::Form::Double) column.doubles.reserve(total);
      if (column.form == KeyColumn::Form::String) column.strings.reserve(total);
    }
    for (const auto& chunk : resolved.chunks) {
      if (key.column >= width || key.column >= chunk.num_columns()) {
        column.values.resize(column.values.size() + chunk.num_rows());
        continue;
      }
      const arrow::Array& a = *chunk.columns()[key.column];
      if (column.form != KeyColumn::Form::Values) {
        append_typed(a, column);
      } else {
        const auto n = static_cast<int64_t>(chunk.num_rows());
        for (int64_t r = 0; r < n; ++r) column.values.push_back(cell_value(a, r));
      }
    }
    out.push_back(std::move(column));
  }
  return out;
}

// Rows per task of the parallel key reading and candidate search.
constexpr uint64_t kTopKRangeRows = 65536;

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

constexpr uint64_t kSignBit = uint64_t{1} << 63;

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

std::vector<KeySlice> key_slices(const ResolvedKeys& resolved, const SortKey& key) {
  std::vector<KeySlice> slices;
  uint64_t at = 0;
  for (const auto& chunk : resolved.chunks) {
    const auto rows = static_cast<int64_t>(chunk.num_rows());
    // Counted here, once, before tasks read the arrays side by side.
    if (rows > 0) chunk.columns()[key.column]->null_count();
    for (int64_t from = 0; from < rows; from += static_cast<int64_t>(kTopKRangeRows)) {
      const int64_t to = std::min(rows, from + static_cast<int64_t>(kTopKRangeRows));
      slices.push_back({chunk.columns()[key.column].get(), from, to, at + static_cast<uint64_t>(from)});
    }
    at += static_cast<uint64_t>(rows);
  }
  return slices;
}

bool shares_largest_word(const std::vector<WordFlags>& flags) {
  return std::any_of(flags.begin(), flags.end(), [](const WordFlags& f) { return f.null; }) &&
         std::any_of(flags.begin(), flags.end(), [](const WordFlags& f) { return f.largest; });
}

// One Int64- or Double-form key as one unsigned word per row whose order
// is the key's order, direction included (a descending key's words are
// complemented, so Nulls come first); none for other forms or when a Null
// and the largest Int64 would share a word.
std::optional<std::vector<uint64_t>> key_words(const ResolvedKeys& resolved, const SortKey& key, uint64_t total,
                                               WorkerPool* pool) {
  const KeyColumn::Form form = key_form(resolved, key, nullptr);
  if (form != KeyColumn::Form::Int64 && form != KeyColumn::Form::Double) return std::nullopt;
  const auto slices = key_slices(resolved, key);
  std::vector<uint64_t> words(total);
  std::vector<WordFlags> flags(slices.size());
  const uint64_t flip = key.ascending ? 0 : ~uint64_t{0};
  for_each_task(pool, slices.size(), [&](size_t i) {
    const KeySlice& s = slices[i];
    uint64_t* out = words.data() + s.at;
    auto sink = [out](int64_t r, uint64_t word) { out[r] = word; };
    flags[i] = visit_words_of(*s.array, s.from, s.to, flip, sink);
  });
  if (shares_largest_word(flags)) return std::nullopt;
  return words;
}

// A row's word (its key or the key's first bytes, in the key's order and
// direction) and its position.
using WordRow = std::pair<uint64_t, uint32_t>;

// The order of rows by their words; rows of equal words by `rest` (0 when
// the words are whole keys).
template <typename Rest>
struct WordOrder {
  const Rest* rest;
  int operator()(const WordRow& a, const WordRow& b) const {
    if (a.first != b.first) return a.first < b.first ? -1 : 1;
    return (*rest)(a.second, b.second);
  }
};

// The least rows of one key slice, words read in place (the search of
// top_k_candidates on word rows): at most `budget` rows, unordered, and,
// when a row equal to the greatest kept one was left out, that row; and
// the arrivals (top_k_select.h). A row above `seed` is left out at once:
// with `sample`, the seed is the budget-th least of a sample of the slice
// (always at least the slice's own budget-th least row, so the rows kept
// are right), else `bound`, the budget-th least row before the slice.
// Every root the heap has from the slice on is at most the budget-th least
// row before the slice, so a seed not below that leaves out only rows the
// heap finds above its root: the arrivals hold then.
struct WordCandidates : RangeCandidates<WordRow> {
  WordFlags flags;
  std::optional<WordRow> seed;
};

// `visit(slice, from, to, sink)` calls sink(i, word) for the slice's rows
// from..to-1 (i counted from the slice's `from`) and returns the WordFlags.
// A slice has rows `from`..`to`-1, the first at global position `at`.
template <typename Slice, typename Visit, typename Order>
void word_candidates(const Slice& s, uint64_t budget, bool sample, WordCandidates& out,
                     std::optional<WordRow> bound, const Visit& visit, const Order& order) {
  const auto rows = static_cast<uint64_t>(s.to - s.from);
  auto& buffer = out.rows;
  if (budget >= rows) {
    buffer.reserve(rows);
    auto sink = [&](int64_t r, uint64_t word) { buffer.emplace_back(word, static_cast<uint32_t>(s.at + static_cast<uint64_t>(r))); };
    out.flags = visit(s, s.from, s.to, sink);
    out.arrivals = buffer;
    return;
  }
  const auto k = static_cast<size_t>(budget);
  const size_t capacity = std::max<size_t>(2 * k, 256);
  buffer.reserve(capacity);
  auto less = [&](const WordRow& x, const WordRow& y) { return order(x, y) < 0; };
  // A first bound from a sample of the slice: its k-th least row is at
  // least the slice's k-th least, so rows above it cannot be kept (rows
  // equal to it are kept until the first compaction sets the threshold).
  // Rising runs of winners then cost a comparison a row, not a push.
  std::optional<WordRow> seed = bound;
  const uint64_t samples = std::max<uint64_t>(256, 4 * budget);
  if (sample && samples * 4 <= rows) {
    std::vector<WordRow> sample;
    sample.reserve(samples);
    const uint64_t stride = rows / samples;
    for (uint64_t i = 0; i < samples; ++i) {
      const int64_t r = s.from + static_cast<int64_t>(i * stride + stride / 2);
      auto take = [&](int64_t at, uint64_t word) { sample.emplace_back(word, static_cast<uint32_t>(s.at + static_cast<uint64_t>(at))); };
      visit(s, r, r + 1, take);
    }
    std::nth_element(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(k - 1), sample.end(), less);
    seed = sample[k - 1];
  }
  out.seed = seed;
  std::optional<WordRow> threshold;
  auto sink = [&](int64_t r, uint64_t word) {
    const WordRow row{word, static_cast<uint32_t>(s.at + static_cast<uint64_t>(r))};
    if (threshold) {
      // Most rows end on the first word comparison.
      if (word > threshold->first) return;
    } else if (seed && (word > seed->first || order(row, *seed) > 0)) {
      return;
    }
    offer_candidate<WordRow>(out, row, k, capacity, threshold, order);
  };
  // Blocks of words: a block whose least word is above the bound so far
  // is passed over whole.
  constexpr int64_t kBlock = 512;
  uint64_t words[kBlock];
  for (int64_t from = s.from; from < s.to; from += kBlock) {
    const int64_t to = std::min(s.to, from + kBlock);
    const int64_t base = from - s.from;
    auto collect = [&words, base](int64_t i, uint64_t word) { words[i - base] = word; };
    const WordFlags f = visit(s, from, to, collect);
    out.flags.null = out.flags.null || f.null;
    out.flags.largest = out.flags.largest || f.largest;
    const auto n = static_cast<size_t>(to - from);
    const std::optional<WordRow>& cut = threshold ? threshold : seed;
    if (cut) {
      uint64_t least = ~uint64_t{0};
      for (size_t i = 0; i < n; ++i) least = std::min(least, words[i]);
      if (least > cut->first) continue;
    }
    for (size_t i = 0; i < n; ++i) sink(base + static_cast<int64_t>(i), words[i]);
  }
  if (buffer.size() > k) keep_least_candidates<WordRow>(out, k, threshold, order);
}

// unique_top_k (top_k_select.h) over the slices' word candidates.
template <typename Order>
std::optional<std::vector<uint32_t>> unique_word_top_k(std::vector<WordCandidates>& parts, uint64_t budget,
                                                       uint64_t skip, const Order& order) {
  return unique_top_k(parts, budget, skip, order, [](const WordRow& row) { return row.second; });
}

// TopK's rows for one key read as words in place: the candidates of every
// slice (the first without a sampled seed); when ties decide, the heap over
// the arrivals, numbered in order, while the rows between them only
// rearrange it. Slices whose sampled seed was below the budget-th least row
// before them are searched again with that row as the seed. None when a
// Null and the largest Int64 would share a word.
template <typename Slice, typename Visit, typename Rest>
std::optional<std::vector<uint32_t>> top_k_over_slices(const std::vector<Slice>& slices, uint64_t total, uint64_t budget,
                                                       uint64_t skip, WorkerPool* pool, const Visit& visit,
                                                       const Rest& rest) {
  const WordOrder<Rest> order{&rest};
  std::vector<WordCandidates> parts(slices.size());
  for_each_task(pool, slices.size(),
                [&](size_t i) { word_candidates(slices[i], budget, i > 0, parts[i], std::nullopt, visit, order); });
  std::vector<WordFlags> flags;
  for (const auto& part : parts) flags.push_back(part.flags);
  if (shares_largest_word(flags)) return std::nullopt;
  if (auto unique = unique_word_top_k(parts, budget, skip, order)) return unique;
  std::vector<std::optional<WordRow>> bounds(slices.size());
  std::vector<WordRow> least;
  const auto k = static_cast<size_t>(std::min<uint64_t>(budget, total));
  auto less = [&](const WordRow& x, const WordRow& y) { return order(x, y) < 0; };
  for (size_t i = 1; i < slices.size(); ++i) {
    least.insert(least.end(), parts[i - 1].rows.begin(), parts[i - 1].rows.end());
    if (least.size() < k) continue;
    std::nth_element(least.begin(), least.begin() + static_cast<std::ptrdiff_t>(k - 1), least.end(), less);
    least.resize(k);
    bounds[i] = least[k - 1];
  }
  std::vector<size_t> again;
  for (size_t i = 0; i < slices.size(); ++i) {
    const auto& seed = parts[i].seed;
    if (seed && !(bounds[i] && order(*bounds[i], *seed) <= 0)) again.push_back(i);
  }
  for_each_task(pool, again.size(), [&](size_t j) {
    const size_t i = again[j];
    parts[i] = WordCandidates{};
    word_candidates(slices[i], budget, false, parts[i], bounds[i], visit, order);
  });
  std::vector<WordRow> arrivals;
  for (auto& part : parts) {
    arrivals.insert(arrivals.end(), part.arrivals.begin(), part.arrivals.end());
    part = WordCandidates{};
  }
  const WordRow* a = arrivals.data();
  auto cmp = [a, &order](uint32_t x, uint32_t y) { return order(a[x], a[y]); };
  TopKHeap<decltype(cmp)> heap(budget, cmp, true);
  uint64_t next = 0;
  for (uint32_t i = 0; i < arrivals.size(); ++i) {
    heap.skip_greater(arrivals[i].second - next);
    heap.push(i);
    next = uint64_t{arrivals[i].second} + 1;
  }
  heap.skip_greater(total - next);
  auto kept = heap.finish();
  for (auto& i : kept) i = arrivals[i].second;
  return kept;
}

// The same over the slices of the first key's column.
template <typename Visit, typename Rest>
std::optional<std::vector<uint32_t>> top_k_by_words(const ResolvedKeys& resolved, uint64_t total, uint64_t budget,
                                                    uint64_t skip, WorkerPool* pool, const Visit& visit, const Rest& rest) {
  return top_k_over_slices(key_slices(resolved, resolved.keys.front()), total, budget, skip, pool, visit, rest);
}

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
                                               WorkerPool* pool) {
  if (key_form(resolved, key, nullptr) != KeyColumn::Form::String) return std::nullopt;
  const auto slices = key_slices(resolved, key);
  StringKeyWords out;
  out.ascending = key.ascending;
  uint64_t at = 0;
  for (const auto& chunk : resolved.chunks) {
    if (chunk.num_rows() == 0) continue;
    out.starts.push_back(at);
    out.arrays.push_back(static_cast<const arrow::StringArray*>(chunk.columns()[key.column].get()));
    at += chunk.num_rows();
  }
  out.words.resize(total);
  const uint64_t flip = key.ascending ? 0 : ~uint64_t{0};
  for_each_task(pool, slices.size(), [&](size_t i) {
    const KeySlice& s = slices[i];
    const auto& array = static_cast<const arrow::StringArray&>(*s.array);
    const bool nullable = array.null_count() > 0;
    uint64_t* words = out.words.data() + s.at;
    for (int64_t r = s.from; r < s.to; ++r) {
      words[r - s.from] = (nullable && array.IsNull(r) ? ~uint64_t{0} : prefix_word(array.GetView(r))) ^ flip;
    }
  });
  return out;
}

int compare_rows(const std::vector<SortKey>& keys, const std::vector<KeyColumn>& columns, uint32_t a, uint32_t b) {
  for (size_t k = 0; k < keys.size(); ++k) {
    int c = columns[k].compare(a, b);
    if (!keys[k].ascending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

bool all_int64(const KeyColumn& column) {
  if (column.form == KeyColumn::Form::Int64 && column.int64_arrays) return true;
  if (column.form != KeyColumn::Form::Values) {
    for (uint8_t n : column.nulls) {
      if (n == 0) return false;
    }
    return true;
  }
  for (const auto& v : column.values) {
    if (!v.is_null() && v.kind() != ValueKind::Int64) return false;
  }
  return true;
}

// Eight stable byte passes over the sign-flipped keys (Null as the largest
// Int64); a descending key reverses the result.
void radix_sort_block(std::vector<uint32_t>& block, const KeyColumn& key, bool ascending) {
  std::vector<uint64_t> keys(block.size());
  for (size_t i = 0; i < block.size(); ++i) {
    const uint32_t p = block[i];
    int64_t k = std::numeric_limits<int64_t>::max();
    if (!key.is_null(p)) k = key.form == KeyColumn::Form::Int64 ? key.ints[p] : key.values[p].as_int64();
    keys[i] = static_cast<uint64_t>(k) ^ (uint64_t{1} << 63);
  }
  std::vector<uint32_t> order(block.size());
  std::vector<uint64_t> sorted_keys(block.size());
  for (int pass = 0; pass < 8; ++pass) {
    size_t count[257] = {};
    const int shift = pass * 8;
    for (uint64_t k : keys) ++count[((k >> shift) & 0xFF) + 1];
    for (int i = 0; i < 256; ++i) count[i + 1] += count[i];
    for (size_t i = 0; i < block.size(); ++i) {
      const size_t slot = count[(keys[i] >> shift) & 0xFF]++;
      order[slot] = block[i];
      sorted_keys[slot] = keys[i];
    }
    block.swap(order);
    keys.swap(sorted_keys);
  }
  if (!ascending) std::reverse(block.begin(), block.end());
}

// Stable LSD radix sort of `positions` by their words, a byte a pass;
// bytes every row shares are skipped.
void radix_sort_by_words(std::vector<uint32_t>& positions, const std::vector<uint64_t>& words) {
  const size_t n = positions.size();
  std::vector<uint64_t> keys(n);
  for (size_t i = 0; i < n; ++i) keys[i] = words[positions[i]];
  std::vector<std::array<size_t, 256>> counts(8);
  for (auto& c : counts) c.fill(0);
  for (uint64_t k : keys) {
    for (int d = 0; d < 8; ++d) ++counts[d][(k >> (8 * d)) & 0xFF];
  }
  std::vector<uint64_t> keys_out(n);
  std::vector<uint32_t> positions_out(n);
  for (int d = 0; d < 8; ++d) {
    auto& count = counts[d];
    if (std::any_of(count.begin(), count.end(), [n](size_t c) { return c == n; })) continue;
    size_t sum = 0;
    for (auto& c : count) {
      const size_t here = c;
      c = sum;
      sum += here;
    }
    for (size_t i = 0; i < n; ++i) {
      const size_t slot = count[(keys[i] >> (8 * d)) & 0xFF]++;
      keys_out[slot] = keys[i];
      positions_out[slot] = positions[i];
    }
    keys.swap(keys_out);
    positions.swap(positions_out);
  }
}

// The order of the block sort and merge for one typed key, reached by one
// stable sort: the merge leaves equal rows in block order, so the whole is
// a stable sort, except that the radix sort of a descending key (every
// chunk an Int64 array, or every row Null) reverses equal rows within a
// block; listing each block's rows backwards first gives that order too.
// None for other keys, and where the radix sort would take a Null for the
// largest Int64.
std::optional<std::vector<uint32_t>> sorted_by_one_key(const ResolvedKeys& resolved, uint64_t total, WorkerPool* pool) {
  if (resolved.keys.size() != 1) return std::nullopt;
  const SortKey& key = resolved.keys.front();
  bool int64_arrays = false;
  const KeyColumn::Form form = key_form(resolved, key, &int64_arrays);
  if (form == KeyColumn::Form::Values) return std::nullopt;
  uint64_t nulls = 0;
  for (const auto& chunk : resolved.chunks) {
    if (key.column < chunk.num_columns()) nulls += static_cast<uint64_t>(chunk.columns()[key.column]->null_count());
  }
  const bool backwards = total > kSortBlockRows && !key.ascending && (int64_arrays || nulls == total);
  std::vector<uint32_t> positions(total);
  for (uint64_t i = 0; i < total; ++i) positions[i] = static_cast<uint32_t>(i);
  if (backwards) {
    for (uint64_t start = 0; start < total; start += kSortBlockRows) {
      std::reverse(positions.begin() + static_cast<std::ptrdiff_t>(start),
                   positions.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(total, start + kSortBlockRows)));
    }
  }
  if (form == KeyColumn::Form::String) {
    auto strings = string_key_words(resolved, key, total, pool);
    if (!strings) return std::nullopt;
    std::stable_sort(positions.begin(), positions.end(),
                     [&](uint32_t a, uint32_t b) { return strings->compare(a, b) < 0; });
    return positions;
  }
  auto words = key_words(resolved, key, total, pool);
  if (!words) return std::nullopt;
  radix_sort_by_words(positions, *words);
  return positions;
}

std::vector<uint32_t> sorted_positions(const ResolvedKeys& resolved, uint64_t total) {
  std::vector<uint32_t> positions(total);
  for (uint64_t i = 0; i < total; ++i) positions[i] = static_cast<uint32_t>(i);
  if (resolved.keys.empty()) return positions;
  const auto columns = key_columns(resolved, total);
  auto less = [&](uint32_t a, uint32_t b) { return compare_rows(resolved.keys, columns, a, b) < 0; };
  if (total <= kSortBlockRows) {
    stable_merge_sort(positions, less);
    return positions;
  }
  const bool radix = all_int64(columns.front());
  std::vector<std::vector<uint32_t>> blocks;
  for (uint64_t start = 0; start < total; start += kSortBlockRows) {
    std::vector<uint32_t> block(positions.begin() + static_cast<std::ptrdiff_t>(start),
                                positions.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(total, start + kSortBlockRows)));
    if (radix) {
      radix_sort_block(block, columns.front(), resolved.keys.front().ascending);
      if (resolved.keys.size() > 1) stable_merge_sort(block, less);
    } else {
      stable_merge_sort(block, less);
    }
    blocks.push_back(std::move(block));
  }
  // Merge with a heap of one head per block: the head that comes first
  // leaves first, on a tie the lower block. The heap is our own, so a
  // comparison that is no strict weak order (kinds that compare equal) can
  // misorder but never overrun it.
  std::vector<size_t> cursor(blocks.size(), 0);
  auto before = [&](size_t x, size_t y) {
    const int c = compare_rows(resolved.keys, columns, blocks[x][cursor[x]], blocks[y][cursor[y]]);
    return c != 0 ? c < 0 : x < y;
  };
  std::vector<size_t> heap;
  auto sift_down = [&](size_t i) {
    while (true) {
      size_t best = i;
      const size_t l = 2 * i + 1;
      const size_t r = l + 1;
      if (l < heap.size() && before(heap[l], heap[best])) best = l;
      if (r < heap.size() && before(heap[r], heap[best])) best = r;
      if (best == i) return;
      std::swap(heap[i], heap[best]);
      i = best;
    }
  };
  for (size_t b = 0; b < blocks.size(); ++b) {
    if (blocks[b].empty()) continue;
    heap.push_back(b);
    for (size_t i = heap.size() - 1; i > 0 && before(heap[i], heap[(i - 1) / 2]); i = (i - 1) / 2) {
      std::swap(heap[i], heap[(i - 1) / 2]);
    }
  }
  std::vector<uint32_t> out;
  out.reserve(total);
  while (!heap.empty()) {
    const size_t b = heap.front();
    out.push_back(blocks[b][cursor[b]++]);
    if (cursor[b] >= blocks[b].size()) {
      heap.front() = heap.back();
      heap.pop_back();
    }
    if (!heap.empty()) sift_down(0);
  }
  return out;
}

// The rows TopK keeps, in order (top_k_select.h): over a total preorder
// (typed keys) the budget least rows when no tie decides anything, else
// the heap with its shortcuts.
template <typename Cmp>
std::vector<uint32_t> top_k_of_order(uint64_t total, uint64_t budget, uint64_t skip, const Cmp& cmp, WorkerPool* pool) {
  std::vector<TopKCandidates> parts((total + kTopKRangeRows - 1) / kTopKRangeRows);
  for_each_task(pool, parts.size(), [&](size_t i) {
    const uint64_t from = i * kTopKRangeRows;
    parts[i] = top_k_candidates(static_cast<uint32_t>(from), static_cast<uint32_t>(std::min(total, from + kTopKRangeRows)),
                                budget, cmp);
  });
  if (auto unique = unique_top_k(parts, budget, skip, cmp)) return std::move(*unique);
  // The heap sees the arrivals; the rows between them only rearrange it.
  TopKHeap<Cmp> heap(budget, cmp, true);
  uint64_t next = 0;
  for (const auto& part : parts) {
    for (uint32_t p : part.arrivals) {
      heap.skip_greater(p - next);
      heap.push(p);
      next = uint64_t{p} + 1;
    }
  }
  heap.skip_greater(total - next);
  return heap.finish();
}

std::vector<uint32_t> choose_top_k(const ResolvedKeys& resolved, uint64_t total, uint64_t budget, uint64_t skip,
                                   WorkerPool* pool) {
  const auto& keys = resolved.keys;
  const KeyColumn::Form first_form = keys.empty() ? KeyColumn::Form::Values : key_form(resolved, keys.front(), nullptr);
  if (keys.size() == 1 && (first_form == KeyColumn::Form::Int64 || first_form == KeyColumn::Form::Double)) {
    const uint64_t flip = keys.front().ascending ? 0 : ~uint64_t{0};
    auto visit = [flip](const KeySlice& s, int64_t from, int64_t to, auto& sink) {
      const int64_t shift = from - s.from;
      auto shifted = [&sink, shift](int64_t i, uint64_t word) { sink(i + shift, word); };
      return visit_words_of(*s.array, from, to, flip, shifted);
    };
    auto whole = [](uint32_t, uint32_t) { return 0; };
    if (auto kept = top_k_by_words(resolved, total, budget, skip, pool, visit, whole)) return std::move(*kept);
  }
  if (keys.size() == 1 && first_form == KeyColumn::Form::String) {
    // The first eight bytes as the word; equal words compare the cells.
    const bool ascending = keys.front().ascending;
    const uint64_t flip = ascending ? 0 : ~uint64_t{0};
    auto visit = [flip](const KeySlice& s, int64_t from, int64_t to, auto& sink) {
      const auto& array = static_cast<const arrow::StringArray&>(*s.array);
      const bool nullable = array.null_count() > 0;
      for (int64_t r = from; r < to; ++r) {
        sink(r - s.from, (nullable && array.IsNull(r) ? ~uint64_t{0} : prefix_word(array.GetView(r))) ^ flip);
      }
      return WordFlags{};
    };
    StringKeyWords cells;
    cells.ascending = ascending;
    uint64_t at = 0;
    for (const auto& chunk : resolved.chunks) {
      if (chunk.num_rows() == 0) continue;
      cells.starts.push_back(at);
      cells.arrays.push_back(static_cast<const arrow::StringArray*>(chunk.columns()[keys.front().column].get()));
      at += chunk.num_rows();
    }
    auto rest = [&cells](uint32_t a, uint32_t b) { return cells.compare_cells(a, b); };
    if (auto kept = top_k_by_words(resolved, total, budget, skip, pool, visit, rest)) return std::move(*kept);
  }
  const auto columns = key_columns(resolved, total);
  const bool typed = std::none_of(columns.begin(), columns.end(),
                                  [](const KeyColumn& c) { return c.form == KeyColumn::Form::Values; });
  auto cmp = [&](uint32_t a, uint32_t b) { return compare_rows(keys, columns, a, b); };
  if (typed) return top_k_of_order(total, budget, skip, cmp, pool);
  // Values of several kinds are no total preorder: the plain heap.
  TopKHeap<decltype(cmp)> heap(budget, cmp, false);
  for (uint64_t p = 0; p < total; ++p) heap.push(static_cast<uint32_t>(p));
  return heap.finish();
}

ExecResult<Chunks> gather(const ResolvedKeys& resolved, std::span<const uint32_t> positions) {
  Chunks out;
  const auto& names = resolved.chunks.front().field_names();
  if (positions.size() <= kSortOutputRows || resolved.chunks.front().num_columns() == 0) {
    for (size_t start = 0; start < positions.size(); start += kSortOutputRows) {
      auto batch = positions.subspan(start, std::min(kSortOutputRows, positions.size() - start));
      auto chunk = take_rows(resolved.chunks, batch, names);
      if (!chunk) return std::unexpected(std::move(chunk.error()));
      out.push_back(std::move(*chunk));
    }
  } else {
    // One take of every row, handed out in slices of the output size.
    auto all = take_rows(resolved.chunks, positions, names);
    if (!all) return std::unexpected(std::move(all.error()));
    out.reserve((positions.size() + kSortOutputRows - 1) / kSortOutputRows);
    for (size_t start = 0; start < positions.size(); start += kSortOutputRows) {
      const auto length = static_cast<int64_t>(std::min(kSortOutputRows, positions.size() - start));
      std::vector<std::shared_ptr<arrow::Array>> columns;
      columns.reserve(all->num_columns());
      for (const auto& c : all->columns()) columns.push_back(c->Slice(static_cast<int64_t>(start), length));
      DataChunk chunk(std::move(columns), all->column_types());
      chunk.set_field_names(names);
      out.push_back(std::move(chunk));
    }
  }
  drop_trailing_columns(out, resolved.computed);
  return out;
}

uint64_t total_rows(const Chunks& chunks) {
  uint64_t total = 0;
  for (const auto& c : chunks) total += c.num_rows();
  return total;
}

}  // namespace

ExecResult<Chunks> run_order_by(const planner::LogicalOrderBy& op, Chunks input, OperatorContext& context) {
  // No row to sort: the keys are not evaluated, since a chunk without rows
  // may lack the columns they read (a write that changed nothing).
  if (!input.empty() && total_rows(input) == 0) return input;
  auto resolved = resolve_sort_keys(op.sort_keys, std::move(input), context);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  if (resolved->chunks.empty()) return Chunks{};
  const uint64_t total = total_rows(resolved->chunks);
  if (total == 0) {
    drop_trailing_columns(resolved->chunks, resolved->computed);
    return std::move(resolved->chunks);
  }
  if (context.parent.interrupted()) return std::unexpected(execution_error(kInterruptedMessage));
  auto by_one_key = sorted_by_one_key(*resolved, total, context.parent.worker_pool.get());
  const auto positions = by_one_key ? std::move(*by_one_key) : sorted_positions(*resolved, total);
  if (context.parent.interrupted()) return std::unexpected(execution_error(kInterruptedMessage));
  return gather(*resolved, positions);
}

namespace {

// The budget of TopK (limit + offset, saturating) and, over the resolved
// input, the positions it returns in order: those after the offset, up to
// the limit; none when it keeps nothing.
// `choose(budget)` gives the kept rows of `total` in order.
template <typename Choose>
std::vector<uint32_t> top_k_window_of(uint64_t limit, uint64_t offset, uint64_t total, const Choose& choose) {
  const uint64_t budget =
      limit > std::numeric_limits<uint64_t>::max() - offset ? std::numeric_limits<uint64_t>::max() : limit + offset;
  // Nothing from the offset on: no search.
  if (budget == 0 || total == 0 || offset >= std::min(budget, total) || limit == 0) return {};
  std::vector<uint32_t> kept = choose(budget);
  const uint64_t skip = std::min<uint64_t>(offset, kept.size());
  const uint64_t take = std::min<uint64_t>(limit, kept.size() - skip);
  kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(skip));
  kept.resize(take);
  return kept;
}

std::vector<uint32_t> top_k_window(const planner::LogicalTopK& op, const ResolvedKeys& resolved, WorkerPool* pool) {
  if (resolved.chunks.empty()) return {};
  const uint64_t total = total_rows(resolved.chunks);
  return top_k_window_of(op.limit, op.offset, total, [&](uint64_t budget) {
    return choose_top_k(resolved, total, budget, op.offset, pool);
  });
}

// A range of rows of the text key's chunks: rows from..to-1 of the range,
// the first at global position `at`.
struct TextSlice {
  int64_t from, to;
  uint64_t at;
};

// The chunks of a text key and where each one's rows start.
class TextKeyCells {
 public:
  TextKeyCells(std::span<const TextKeyChunk> chunks, bool ascending) : chunks_(chunks), ascending_(ascending) {
    uint64_t at = 0;
    for (const TextKeyChunk& c : chunks) {
      starts_.push_back(at);
      at += c.rows;
    }
    total_ = at;
    // Chunks of one size (the last may be shorter) are found by a division.
    for (size_t k = 0; k + 1 < chunks.size(); ++k) {
      if (chunks[k].rows != chunks.front().rows) uniform_ = false;
    }
    if (chunks.empty() || chunks.front().rows == 0 || chunks.back().rows > chunks.front().rows) uniform_ = false;
  }

  uint64_t total() const { return total_; }

  std::pair<size_t, size_t> locate(uint64_t p) const {
    size_t k;
    if (uniform_) {
      k = static_cast<size_t>(p / chunks_.front().rows);
    } else {
      k = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), p) - starts_.begin()) - 1;
    }
    return {k, static_cast<size_t>(p - starts_[k])};
  }

  // Calls sink(i, word) for global rows at+from..at+to-1 (i counted from 0
  // at `at`): the first eight bytes as in `prefix_word`, a Null as the
  // largest word, complemented for a descending key.
  template <typename Sink>
  void visit(uint64_t at, int64_t from, int64_t to, Sink& sink) const {
    const uint64_t flip = ascending_ ? 0 : ~uint64_t{0};
    uint64_t p = at + static_cast<uint64_t>(from);
    const uint64_t end = at + static_cast<uint64_t>(to);
    auto [k, pos] = locate(p);
    while (p < end) {
      const ColumnChunk& chunk = *chunks_[k].chunk;
      const uint8_t* valid = chunk.validity();
      const size_t stop = static_cast<size_t>(std::min<uint64_t>(chunks_[k].rows, pos + (end - p)));
      for (; pos < stop; ++pos, ++p) {
        const bool null = valid != nullptr && ((valid[pos / 8] >> (pos % 8)) & 1) == 0;
        sink(static_cast<int64_t>(p - at), (null ? ~uint64_t{0} : prefix_word(chunk.bytes_at(pos))) ^ flip);
      }
      ++k;
      pos = 0;
    }
  }

  // The cells of two rows compared, direction included (a Null after
  // every text in ascending order).
  int compare(uint32_t a, uint32_t b) const {
    const auto [ka, pa] = locate(a);
    const auto [kb, pb] = locate(b);
    const ColumnChunk& x = *chunks_[ka].chunk;
    const ColumnChunk& y = *chunks_[kb].chunk;
    const bool null_a = x.is_null(pa);
    const bool null_b = y.is_null(pb);
    int c;
    if (null_a || null_b) {
      c = null_a == null_b ? 0 : (null_a ? 1 : -1);
    } else {
      const int r = x.bytes_at(pa).compare(y.bytes_at(pb));
      c = r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    return ascending_ ? c : -c;
  }

 private:
  std::span<const TextKeyChunk> chunks_;
  bool ascending_;
  std::vector<uint64_t> starts_;
  uint64_t total_ = 0;
  bool uniform_ = true;
};

}  // namespace

ExecResult<Chunks> run_top_k(const planner::LogicalTopK& op, Chunks input, OperatorContext& context) {
  // No row kept: the input's columns without rows, read before the keys
  // are added. Input without columns (a pattern read for its rows alone,
  // before a RETURN of constants), whether it found rows the window keeps
  // none of or found none, leaves one chunk without rows or columns, so
  // that the projection after it still names its columns; only an input
  // of no chunk at all hands on nothing. Over no rows no key is evaluated:
  // a chunk without rows may lack the columns they read.
  Chunks none;
  if (const DataChunk* shape = shape_of(input)) {
    none.push_back(empty_like(*shape));
  } else if (!input.empty()) {
    none.push_back(empty_like(input.front()));
  }
  if (total_rows(input) == 0) return none;
  auto resolved = resolve_sort_keys(op.sort_keys, std::move(input), context);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  const auto kept = top_k_window(op, *resolved, context.parent.worker_pool.get());
  if (kept.empty()) return none;
  return gather(*resolved, kept);
}

struct TopKSink::State {
  State(const planner::LogicalTopK& op, OperatorContext& context) : op(op), context(context) {}

  const planner::LogicalTopK& op;
  OperatorContext& context;
  uint64_t budget = 0;
  // The sort keys (resolved at the first chunk) and the computed ones.
  std::vector<SortKey> keys;
  std::vector<const ast::Expression*> computed;
  std::optional<ExpressionEvaluator> evaluator;
  std::optional<DataChunk> none;  // the first chunk's columns without rows
  // The rows in the heap, slot by slot, keys appended; then newer rows.
  Chunks held;
  uint64_t held_rows = 0;
  uint64_t heap_rows = 0;  // rows of held.front() that are the heap
  uint64_t rows = 0;

  // The first chunk: its key columns, or the keys to compute.
  void resolve(const DataChunk& first) {
    const size_t base = first.num_columns();
    for (const auto& [expression, ascending] : op.sort_keys) {
      if (auto k = resolve_column_index(expression, first.field_names())) {
        keys.push_back({*k, ascending});
      } else {
        keys.push_back({base + computed.size(), ascending});
        computed.push_back(&expression);
      }
    }
  }

  ExecResult<DataChunk> with_keys(DataChunk chunk) {
    if (computed.empty()) return chunk;
    if (!evaluator) evaluator.emplace(ExpressionEvaluator::from(context));
    std::vector<std::shared_ptr<arrow::Array>> columns = chunk.columns();
    std::vector<PhysicalType> types = chunk.column_types();
    for (const auto* e : computed) {
      auto c = evaluate_expression(*evaluator, *e, chunk);
      if (!c) return std::unexpected(std::move(c.error()));
      columns.push_back(std::move(c->array));
      types.push_back(c->type);
    }
    DataChunk extended(std::move(columns), std::move(types));
    extended.set_field_names(chunk.field_names());
    return extended;
  }

  // The heap over the held rows: the first `heap_rows` rows go on as the
  // heap they were, the rest are pushed in order. With `last`, the kept
  // rows in order; else the heap's rows, the held rows they replace.
  ExecResult<std::vector<uint32_t>> run_heap(bool last) {
    ResolvedKeys resolved;
    resolved.keys = keys;
    resolved.chunks = std::move(held);
    resolved.computed = computed.size();
    const auto columns = key_columns(resolved, held_rows);
    const bool typed = std::none_of(columns.begin(), columns.end(),
                                    [](const KeyColumn& c) { return c.form == KeyColumn::Form::Values; });
    auto cmp = [&](uint32_t a, uint32_t b) { return compare_rows(keys, columns, a, b); };
    std::vector<uint32_t> seed(heap_rows);
    for (uint32_t p = 0; p < heap_rows; ++p) seed[p] = p;
    TopKHeap<decltype(cmp)> heap(budget, cmp, typed, std::move(seed));
    for (uint64_t p = heap_rows; p < held_rows; ++p) heap.push(static_cast<uint32_t>(p));
    std::vector<uint32_t> kept = last ? heap.finish() : heap.layout();
    if (last) {
      held = std::move(resolved.chunks);
      return kept;
    }
    const auto& names = resolved.chunks.front().field_names();
    auto taken = take_rows(resolved.chunks, kept, names);
    if (!taken) return std::unexpected(std::move(taken.error()));
    held.clear();
    held.push_back(std::move(*taken));
    held_rows = heap_rows = kept.size();
    return kept;
  }
};

bool TopKSink::takes(const planner::LogicalOperator& op) {
  const auto* top_k = op.as<planner::LogicalTopK>();
  return top_k != nullptr && !top_k->sort_keys.empty() && top_k->children.empty();
}

TopKSink::TopKSink(const planner::LogicalTopK& op, OperatorContext& context)
    : state_(std::make_unique<State>(op, context)) {
  const uint64_t limit = op.limit;
  const uint64_t offset = op.offset;
  state_->budget =
      limit > std::numeric_limits<uint64_t>::max() - offset ? std::numeric_limits<uint64_t>::max() : limit + offset;
}

TopKSink::TopKSink(TopKSink&&) noexcept = default;
TopKSink::~TopKSink() = default;

uint64_t TopKSink::rows() const { return state_->rows; }

ExecResult<void> TopKSink::add(DataChunk chunk) {
  State& s = *state_;
  if (chunk.num_rows() == 0) return {};
  if (!s.none) {
    s.none = empty_like(chunk);
    s.resolve(chunk);
  }
  auto extended = s.with_keys(std::move(chunk));
  if (!extended) return std::unexpected(std::move(extended.error()));
  const uint64_t n = extended->num_rows();
  s.rows += n;
  // A budget of no row keeps nothing: the keys are evaluated, no row held.
  if (s.budget == 0 || s.op.limit == 0) return {};
  s.held.push_back(std::move(*extended));
  s.held_rows += n;
  const uint64_t batch = std::max<uint64_t>(kTopKBatchRows, std::min<uint64_t>(s.budget, UINT32_MAX / 2));
  if (s.held_rows - s.heap_rows >= batch && s.held_rows < UINT32_MAX) {
    if (s.context.parent.interrupted()) return std::unexpected(execution_error(kInterruptedMessage));
    auto kept = s.run_heap(false);
    if (!kept) return std::unexpected(std::move(kept.error()));
  }
  return {};
}

ExecResult<Chunks> TopKSink::finish() {
  State& s = *state_;
  Chunks none;
  if (s.none) none.push_back(*s.none);
  const uint64_t budget = s.budget;
  const uint64_t total = s.rows;
  if (budget == 0 || total == 0 || s.op.offset >= std::min(budget, total) || s.op.limit == 0) return none;
  auto kept = s.run_heap(true);
  if (!kept) return std::unexpected(std::move(kept.error()));
  const uint64_t skip = std::min<uint64_t>(s.op.offset, kept->size());
  const uint64_t take = std::min<uint64_t>(s.op.limit, kept->size() - skip);
  kept->erase(kept->begin(), kept->begin() + static_cast<std::ptrdiff_t>(skip));
  kept->resize(take);
  if (kept->empty()) return none;
  ResolvedKeys resolved;
  resolved.keys = s.keys;
  resolved.chunks = std::move(s.held);
  resolved.computed = s.computed.size();
  return gather(resolved, *kept);
}

ExecResult<std::vector<uint32_t>> top_k_positions(const planner::LogicalTopK& op, Chunks input, OperatorContext& context) {
  if (total_rows(input) == 0) return std::vector<uint32_t>{};
  auto resolved = resolve_sort_keys(op.sort_keys, std::move(input), context);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return top_k_window(op, *resolved, context.parent.worker_pool.get());
}

std::optional<std::vector<uint32_t>> top_k_text_positions(uint64_t limit, uint64_t offset, bool ascending,
                                                          std::span<const TextKeyChunk> chunks, WorkerPool* pool) {
  const TextKeyCells cells(chunks, ascending);
  const uint64_t total = cells.total();
  if (total >= std::numeric_limits<uint32_t>::max()) return std::nullopt;
  std::vector<TextSlice> slices;
  for (uint64_t from = 0; from < total; from += kTopKRangeRows) {
    slices.push_back({0, static_cast<int64_t>(std::min(kTopKRangeRows, total - from)), from});
  }
  auto visit = [&cells](const TextSlice& s, int64_t from, int64_t to, auto& sink) {
    cells.visit(s.at, from, to, sink);
    return WordFlags{};
  };
  auto rest = [&cells](uint32_t a, uint32_t b) { return cells.compare(a, b); };
  return top_k_window_of(limit, offset, total, [&](uint64_t budget) {
    // Text words never share the largest word with a value: always found.
    return std::move(*top_k_over_slices(slices, total, budget, offset, pool, visit, rest));
  });
}

}  // namespace tolv::processor
