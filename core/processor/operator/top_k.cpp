// TopK: the rows its heap discipline keeps (top_k_select.h), chosen by
// words read in place, by string prefixes, by typed rows or by the plain
// heap; the same over a text key's column chunks; and the sink that takes a
// pipeline's chunks as they come.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include <arrow/api.h>

#include "core/processor/chunk_take.h"
#include "core/processor/expression/column_lookup.h"
#include "core/processor/operator/read_positions.h"
#include "core/processor/operator/sort_keys.h"
#include "core/processor/operator/top_k_select.h"
#include "core/storage/column/column_chunk.h"

namespace tolv::processor {

namespace sorting {
namespace {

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
  const SortColumn::Form first_form = keys.empty() ? SortColumn::Form::Values : key_form(resolved, keys.front(), nullptr);
  if (keys.size() == 1 && (first_form == SortColumn::Form::Int64 || first_form == SortColumn::Form::Double)) {
    const uint64_t flip = keys.front().ascending ? 0 : ~uint64_t{0};
    auto visit = [flip](const KeySlice& s, int64_t from, int64_t to, auto& sink) {
      const int64_t shift = from - s.from;
      auto shifted = [&sink, shift](int64_t i, uint64_t word) { sink(i + shift, word); };
      return visit_words_of(*s.array, from, to, flip, shifted);
    };
    auto whole = [](uint32_t, uint32_t) { return 0; };
    if (auto kept = top_k_by_words(resolved, total, budget, skip, pool, visit, whole)) return std::move(*kept);
  }
  if (keys.size() == 1 && first_form == SortColumn::Form::String) {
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
                                  [](const SortColumn& c) { return c.form == SortColumn::Form::Values; });
  auto cmp = [&](uint32_t a, uint32_t b) { return compare_rows(keys, columns, a, b); };
  if (typed) return top_k_of_order(total, budget, skip, cmp, pool);
  // Values of several kinds are no total preorder: the plain heap.
  TopKHeap<decltype(cmp)> heap(budget, cmp, false);
  for (uint64_t p = 0; p < total; ++p) heap.push(static_cast<uint32_t>(p));
  return heap.finish();
}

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

// The state of a TopK sink (projection_ops.h).
struct TopKRun {
  TopKRun(const planner::LogicalTopK& op, OperatorContext& context) : op(op), context(context) {}
  const planner::LogicalTopK& op;
  OperatorContext& context;
  uint64_t budget = 0;
  // The sort keys (resolved at the first chunk) and the computed ones.
  std::vector<SortKey> keys;
  std::vector<const binder::BoundExpr*> computed;
  std::optional<ExpressionEvaluator> evaluator;
  // The computed keys' column positions, kept across the chunks, unless
  // their reads were all placed before the plan ran.
  ReferenceSlot slot;
  bool placed = false;
  std::optional<DataChunk> none;  // the first chunk's columns without rows
  // The rows in the heap, slot by slot, keys appended; then newer rows.
  Chunks held;
  uint64_t held_rows = 0;
  uint64_t heap_rows = 0;  // rows of held.front() that are the heap
  uint64_t rows = 0;

  // The first chunk: its key columns, or the keys to compute.
  ExecResult<void> resolve(const DataChunk& first) {
    const size_t base = first.num_columns();
    for (const auto& [expression, ascending] : op.sort_keys) {
      auto k = sort_key_column(*expression, first.field_names());
      if (!k) return std::unexpected(std::move(k.error()));
      if (*k) {
        keys.push_back({**k, ascending});
      } else {
        keys.push_back({base + computed.size(), ascending});
        computed.push_back(expression.get());
      }
    }
    placed = std::all_of(computed.begin(), computed.end(), [](const binder::BoundExpr* e) { return reads_placed(*e); });
    return {};
  }

  ExecResult<DataChunk> with_keys(DataChunk chunk) {
    if (computed.empty()) return chunk;
    if (!evaluator) evaluator.emplace(ExpressionEvaluator::from(context));
    std::vector<std::shared_ptr<arrow::Array>> columns = chunk.columns();
    std::vector<PhysicalType> types = chunk.column_types();
    // Keys whose reads were all placed before the plan ran need no mapping.
    const auto positions = placed ? nullptr : point_at_positions(*evaluator, &slot, computed, chunk);
    for (const auto* e : computed) {
      auto c = evaluate_expression(*evaluator, *e, chunk);
      if (!c) return std::unexpected(std::move(c.error()));
      columns.push_back(std::move(c->array));
      types.push_back(c->type);
    }
    evaluator->positions = nullptr;
    evaluator->positions_chunk = nullptr;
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
                                    [](const SortColumn& c) { return c.form == SortColumn::Form::Values; });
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

}  // namespace sorting

struct TopKSink::State : sorting::TopKRun {
  using sorting::TopKRun::TopKRun;
};

ExecResult<Chunks> run_top_k(const planner::LogicalTopK& op, Chunks input, OperatorContext& context) {
  using namespace sorting;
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
  using namespace sorting;
  State& s = *state_;
  if (chunk.num_rows() == 0) return {};
  if (!s.none) {
    s.none = empty_like(chunk);
    if (auto resolved = s.resolve(chunk); !resolved) return std::unexpected(std::move(resolved.error()));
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
  using namespace sorting;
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
  using namespace sorting;
  if (total_rows(input) == 0) return std::vector<uint32_t>{};
  auto resolved = resolve_sort_keys(op.sort_keys, std::move(input), context);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return top_k_window(op, *resolved, context.parent.worker_pool.get());
}

std::optional<std::vector<uint32_t>> top_k_text_positions(uint64_t limit, uint64_t offset, bool ascending,
                                                          std::span<const TextKeyChunk> chunks, WorkerPool* pool) {
  using namespace sorting;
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
