/*
 * Turns sort expressions into key columns, reads those columns in forms that compare cheaply, and
 * builds output rows from a list of row positions. `resolve_sort_keys` runs first, and its
 * `ResolvedKeys` feeds the rest: `key_columns` for row comparison, `key_words` and
 * `string_key_words` for one unsigned word per row. All of them number rows across the chunks in
 * chunk order, so the chunks must keep their order and stay alive until `gather` has taken the
 * rows. `gather` then removes the key columns that resolving appended.
 */
#include "core/processor/operator/sort_keys.h"

#include "core/processor/chunk_take.h"
#include "core/processor/expression/column_lookup.h"
#include "core/processor/operator/read_positions.h"
#include "core/processor/value_column.h"

namespace tolv::processor::sorting {

// Takes the chunks over and returns them inside the result, widened by one column for each key
// that is not already an input column. Names are looked up in the first chunk alone, so the others
// must share its layout. Without chunks each key counts as computed and nothing is evaluated.
ExecResult<ResolvedKeys> resolve_sort_keys(const std::vector<planner::SortKey>& sort_keys, Chunks chunks,
                                           OperatorContext& context) {
  ResolvedKeys out;
  const size_t base = chunks.empty() ? 0 : chunks.front().num_columns();
  std::vector<const binder::BoundExpr*> computed;
  for (const auto& [expression, ascending] : sort_keys) {
    std::optional<size_t> k;
    if (!chunks.empty()) {
      auto found = sort_key_column(*expression, chunks.front().field_names());
      if (!found) return std::unexpected(std::move(found.error()));
      k = *found;
    }
    if (k) {
      out.keys.push_back({*k, ascending});
    } else {
      // The column does not exist yet; this is the index it will have once appended. With 3 input
      // columns and keys on column 1, `a + b` and `c * 2`, the keys get columns 1, 3 and 4, and
      // `computed` ends at 2.
      out.keys.push_back({base + computed.size(), ascending});
      computed.push_back(expression.get());
    }
  }
  out.computed = computed.size();
  if (!computed.empty()) {
    ExpressionEvaluator evaluator = ExpressionEvaluator::from(context);
    ReferenceSlot* const slot = context.parent.reference_slot;
    // Keys whose reads were all placed before the plan ran need no mapping.
    const bool placed = placed_once(slot, computed.front(), [&computed] {
      return std::all_of(computed.begin(), computed.end(), [](const binder::BoundExpr* e) { return reads_placed(*e); });
    });
    for (auto& chunk : chunks) {
      std::vector<std::shared_ptr<arrow::Array>> columns = chunk.columns();
      std::vector<PhysicalType> types = chunk.column_types();
      // The computed keys' other reads at their columns, found once per
      // input shape.
      const auto positions =
          placed ? nullptr : point_at_positions(evaluator, slot, computed, chunk);
      // Each key is evaluated over the unextended chunk, so input positions stay valid and no key
      // sees another's result. The append order must match the indexes handed out above.
      for (const auto* e : computed) {
        auto c = evaluate_expression(evaluator, *e, chunk);
        if (!c) return std::unexpected(std::move(c.error()));
        columns.push_back(std::move(c->array));
        types.push_back(c->type);
      }
      DataChunk extended(std::move(columns), std::move(types));
      // The names cover the input columns; the appended key columns have none.
      extended.set_field_names(chunk.field_names());
      chunk = std::move(extended);
    }
  }
  out.chunks = std::move(chunks);
  return out;
}

namespace {

// The ordered class of an Arrow type: values of one class compare with
// each other as their typed form does; 0 for types read as Values.
enum class KeyClass : uint8_t { None, Integer, Bool, Date, Timestamp, Float, String };

// UINT64 falls to None because its upper half does not fit a signed 64-bit integer. Arrow's null
// type does too, so a single chunk of that type sends the whole key to the Values form.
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
      // Raw timestamps compare as plain integers only when they share a unit, hence microseconds
      // without a time zone and nothing else.
      return ts.unit() == arrow::TimeUnit::MICRO && ts.timezone().empty() ? KeyClass::Timestamp : KeyClass::None;
    }
    case arrow::Type::FLOAT:
    case arrow::Type::DOUBLE: return KeyClass::Float;
    case arrow::Type::STRING: return KeyClass::String;
    default: return KeyClass::None;
  }
}

// Copies the raw values, null slots included, and marks nulls separately. [4, null, 7] adds three
// values and the flags 0, 1, 0; the value in the null slot is arbitrary, so a reader must look at
// the flag first.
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

// Adds one entry per row to `nulls` and to the vector of the column's form. The cases must cover
// each type `key_class` gives a class: a type missing here would add nothing and shift the rows of
// later chunks.
void append_typed(const arrow::Array& a, SortColumn& column) {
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
        // The view points into the array's buffer, so the sort column must not outlive the chunks.
        column.strings.push_back(typed.IsNull(r) ? std::string_view() : typed.GetView(r));
      }
      return;
    }
    default: return;
  }
}

// The form a key's column is read in (SortColumn): typed when every chunk's
// column is of one ordered class. `int64_arrays`: every chunk's column is an

}  // namespace

// Needs at least one chunk. INT32 and INT64 chunks together are one class and give Int64 with
// `int64_arrays` false; INT64 beside DOUBLE differs in class and gives Values.
SortColumn::Form key_form(const ResolvedKeys& resolved, const SortKey& key, bool* int64_arrays) {
  const size_t width = resolved.chunks.front().num_columns();
  std::optional<KeyClass> cls;
  bool uniform = key.column < width;
  for (const auto& chunk : resolved.chunks) {
    if (!uniform) break;
    if (key.column >= chunk.num_columns()) {
      // A chunk without the key's column is tolerated while it has no rows, since it then adds
      // nothing to a typed column.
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
  if (!uniform || !cls) return SortColumn::Form::Values;
  switch (*cls) {
    case KeyClass::Float: return SortColumn::Form::Double;
    case KeyClass::String: return SortColumn::Form::String;
    case KeyClass::None: return SortColumn::Form::Values;
    // Integers, booleans, dates and timestamps are all held as integers.
    default: return SortColumn::Form::Int64;
  }
}

// Entry `r` of a column belongs to row `r` counted across all chunks. `total` merely reserves
// space here.
std::vector<SortColumn> key_columns(const ResolvedKeys& resolved, uint64_t total) {
  const size_t width = resolved.chunks.front().num_columns();
  std::vector<SortColumn> out;
  for (const SortKey& key : resolved.keys) {
    SortColumn column;
    column.form = key_form(resolved, key, &column.int64_arrays);
    if (column.form == SortColumn::Form::Values) {
      column.values.reserve(total);
    } else {
      column.nulls.reserve(total);
      if (column.form == SortColumn::Form::Int64) column.ints.reserve(total);
      if (column.form == SortColumn::Form::Double) column.doubles.reserve(total);
      if (column.form == SortColumn::Form::String) column.strings.reserve(total);
    }
    for (const auto& chunk : resolved.chunks) {
      if (key.column >= width || key.column >= chunk.num_columns()) {
        // Keeps later rows aligned with default values where the column is missing. In a typed
        // form such a chunk has no rows, so this adds nothing.
        column.values.resize(column.values.size() + chunk.num_rows());
        continue;
      }
      const arrow::Array& a = *chunk.columns()[key.column];
      if (column.form != SortColumn::Form::Values) {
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

// Cuts the key's arrays into ranges that tasks can read independently; a range stays within one
// chunk. If `kTopKRangeRows` were 4, chunks of 6 and 3 rows would give [0,4) at 0, [4,6) at 4 and
// [0,3) at 6. The slices borrow the arrays.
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

// Looks across all slices, because a Null in one can tie with the largest value in another.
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
  const SortColumn::Form form = key_form(resolved, key, nullptr);
  if (form != SortColumn::Form::Int64 && form != SortColumn::Form::Double) return std::nullopt;
  const auto slices = key_slices(resolved, key);
  // `total` must equal the chunks' row count: tasks write at slice positions unchecked. The slices
  // cover disjoint ranges, so the writes need no lock.
  std::vector<uint64_t> words(total);
  std::vector<WordFlags> flags(slices.size());
  // XOR with all ones reverses unsigned order: 5 < 9, but ~5 > ~9.
  const uint64_t flip = key.ascending ? 0 : ~uint64_t{0};
  for_each_task(pool, slices.size(), [&](size_t i) {
    const KeySlice& s = slices[i];
    uint64_t* out = words.data() + s.at;
    // `out` already points at the slice's first row, so `r` counts from there and not from the
    // array's start.
    auto sink = [out](int64_t r, uint64_t word) { out[r] = word; };
    flags[i] = visit_words_of(*s.array, s.from, s.to, flip, sink);
  });
  if (shares_largest_word(flags)) return std::nullopt;
  return words;
}

// Gives each row a word made from its string, and keeps the arrays so that a row's full string can
// be found. Chunks of 5, 0 and 3 rows give starts 0 and 5; row 6 is then entry 1 of the second
// array kept.
std::optional<StringKeyWords> string_key_words(const ResolvedKeys& resolved, const SortKey& key, uint64_t total,
                                               WorkerPool* pool) {
  if (key_form(resolved, key, nullptr) != SortColumn::Form::String) return std::nullopt;
  const auto slices = key_slices(resolved, key);
  StringKeyWords out;
  out.ascending = key.ascending;
  uint64_t at = 0;
  for (const auto& chunk : resolved.chunks) {
    // An empty chunk may lack the column altogether, and would repeat a start.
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
      // A Null takes the largest word, so it comes last ascending; the flip turns it into 0, first
      // when descending.
      words[r - s.from] = (nullable && array.IsNull(r) ? ~uint64_t{0} : prefix_word(array.GetView(r))) ^ flip;
    }
  });
  return out;
}

// The first key that differs decides; 0 means the rows tie on all keys, and any tie-break is left
// to the caller.
int compare_rows(const std::vector<SortKey>& keys, const std::vector<SortColumn>& columns, uint32_t a, uint32_t b) {
  for (size_t k = 0; k < keys.size(); ++k) {
    int c = columns[k].compare(a, b);
    if (!keys[k].ascending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

// `positions` lists the wanted rows in output order, and may be fewer than all rows. At least one
// chunk is needed, even when `positions` is empty.
ExecResult<Chunks> gather(const ResolvedKeys& resolved, std::span<const uint32_t> positions) {
  Chunks out;
  const auto& names = resolved.chunks.front().field_names();
  // Rows that fit one output chunk need no slicing, and chunks without columns have no array to
  // slice, so both are taken batch by batch.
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
    // Rounds up: with an output size of 1000, 2500 positions give (2500 + 999) / 1000 = 3 chunks,
    // the last of 500 rows.
    out.reserve((positions.size() + kSortOutputRows - 1) / kSortOutputRows);
    for (size_t start = 0; start < positions.size(); start += kSortOutputRows) {
      const auto length = static_cast<int64_t>(std::min(kSortOutputRows, positions.size() - start));
      std::vector<std::shared_ptr<arrow::Array>> columns;
      columns.reserve(all->num_columns());
      // Arrow slices share the taken array's buffers, so no row is copied a second time.
      for (const auto& c : all->columns()) columns.push_back(c->Slice(static_cast<int64_t>(start), length));
      DataChunk chunk(std::move(columns), all->column_types());
      chunk.set_field_names(names);
      out.push_back(std::move(chunk));
    }
  }
  // Works because resolving appended the computed keys after all input columns.
  drop_trailing_columns(out, resolved.computed);
  return out;
}

// Counts rows the way the `total` parameters above expect, empty chunks adding 0.
uint64_t total_rows(const Chunks& chunks) {
  uint64_t total = 0;
  for (const auto& c : chunks) total += c.num_rows();
  return total;
}

}  // namespace tolv::processor::sorting
