// OrderBy and TopK.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include <arrow/api.h>

#include "core/processor/chunk_take.h"
#include "core/processor/operator/projection_ops.h"
#include "core/processor/operator/sort_order.h"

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
  for (int64_t r = 0; r < n; ++r) {
    nulls.push_back(typed.IsNull(r) ? 1 : 0);
    out.push_back(static_cast<Out>(raw[r]));
  }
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

std::vector<KeyColumn> key_columns(const ResolvedKeys& resolved, uint64_t total) {
  const size_t width = resolved.chunks.front().num_columns();
  std::vector<KeyColumn> out;
  for (const SortKey& key : resolved.keys) {
    KeyColumn column;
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
    if (uniform && cls == KeyClass::Integer) {
      column.int64_arrays = std::all_of(resolved.chunks.begin(), resolved.chunks.end(), [&](const DataChunk& chunk) {
        return key.column >= chunk.num_columns() || chunk.columns()[key.column]->type_id() == arrow::Type::INT64;
      });
    }
    if (uniform && cls) {
      switch (*cls) {
        case KeyClass::Float: column.form = KeyColumn::Form::Double; break;
        case KeyClass::String: column.form = KeyColumn::Form::String; break;
        case KeyClass::None: break;
        default: column.form = KeyColumn::Form::Int64; break;
      }
    }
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

ExecResult<Chunks> gather(const ResolvedKeys& resolved, std::span<const uint32_t> positions) {
  Chunks out;
  const auto& names = resolved.chunks.front().field_names();
  for (size_t start = 0; start < positions.size(); start += kSortOutputRows) {
    auto batch = positions.subspan(start, std::min(kSortOutputRows, positions.size() - start));
    auto chunk = take_rows(resolved.chunks, batch, names);
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    out.push_back(std::move(*chunk));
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
  const auto positions = sorted_positions(*resolved, total);
  if (context.parent.interrupted()) return std::unexpected(execution_error(kInterruptedMessage));
  return gather(*resolved, positions);
}

ExecResult<Chunks> run_top_k(const planner::LogicalTopK& op, Chunks input, OperatorContext& context) {
  // No row kept: the input's columns without rows (nothing when it has
  // none), read before the keys are added.
  Chunks none;
  if (const DataChunk* shape = shape_of(input)) none.push_back(empty_like(*shape));
  if (total_rows(input) == 0) return none;
  auto resolved = resolve_sort_keys(op.sort_keys, std::move(input), context);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  const uint64_t budget =
      op.limit > std::numeric_limits<uint64_t>::max() - op.offset ? std::numeric_limits<uint64_t>::max() : op.limit + op.offset;
  if (budget == 0 || resolved->chunks.empty()) return none;
  const uint64_t total = total_rows(resolved->chunks);
  if (total == 0) return none;
  const auto columns = key_columns(*resolved, total);
  const auto& keys = resolved->keys;
  // Max-heap of candidates by the entry order (row positions play no part).
  auto greater = [&](uint32_t a, uint32_t b) { return compare_rows(keys, columns, a, b) > 0; };
  std::vector<uint32_t> heap;
  auto sift_up = [&](size_t i) {
    while (i > 0) {
      const size_t parent = (i - 1) / 2;
      if (!greater(heap[i], heap[parent])) break;
      std::swap(heap[i], heap[parent]);
      i = parent;
    }
  };
  auto pop_greatest = [&]() {
    // Hole to a leaf along the greater child (right on equality), then the
    // last entry fills it and moves up.
    size_t hole = 0;
    const size_t n = heap.size();
    while (2 * hole + 1 < n) {
      size_t child = 2 * hole + 1;
      if (child + 1 < n && !greater(heap[child], heap[child + 1])) ++child;
      heap[hole] = heap[child];
      hole = child;
    }
    const uint32_t last = heap.back();
    heap.pop_back();
    if (hole < heap.size()) {
      heap[hole] = last;
      sift_up(hole);
    }
  };
  for (uint64_t p = 0; p < total; ++p) {
    const bool full = heap.size() >= budget;
    heap.push_back(static_cast<uint32_t>(p));
    sift_up(heap.size() - 1);
    if (full) pop_greatest();
  }
  // Heap sort into ascending entry order.
  for (size_t end = heap.size(); end > 1; --end) {
    std::swap(heap[0], heap[end - 1]);
    size_t i = 0;
    while (2 * i + 1 < end - 1) {
      size_t child = 2 * i + 1;
      if (child + 1 < end - 1 && !greater(heap[child], heap[child + 1])) ++child;
      if (!greater(heap[child], heap[i])) break;
      std::swap(heap[i], heap[child]);
      i = child;
    }
  }
  const uint64_t skip = std::min<uint64_t>(op.offset, heap.size());
  const uint64_t take = std::min<uint64_t>(op.limit, heap.size() - skip);
  if (take == 0) return none;
  return gather(*resolved, std::span<const uint32_t>(heap).subspan(skip, take));
}

}  // namespace tolv::processor
