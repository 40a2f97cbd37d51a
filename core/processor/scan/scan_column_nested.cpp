// Typed list, struct, map and union columns built from column chunks.
#include "core/processor/scan/scan_column.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>
#include <fmt/format.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "absl/container/inlined_vector.h"
#include "core/common/columnar/arrow_status.h"
#include "core/common/columnar/arrow_types.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/common/integer_kinds.h"
#include "core/common/numeric_cast.h"
#include "core/common/task_system.h"
#include "core/processor/value_column.h"

#include "core/processor/scan/scan_column_parts.h"

namespace tolv::processor {

namespace {
using ArrayPtr = std::shared_ptr<arrow::Array>;
}  // namespace

using namespace scan_parts;

namespace {

// What the cells of a list column hold.
struct ListCells {
  ValueKind element = ValueKind::Null;
  size_t total = 0;  // elements
  size_t bytes = 0;  // their bytes in the chunks
  int64_t nulls = 0;
};

// The pass over the cells of a list column before anything is allocated;
// nullopt for a cell of no typed list chunk, elements of two kinds, or no
// element at all.
std::optional<ListCells> list_cells(std::span<const ListCellRef> cells) {
  ListCells out;
  for (const ListCellRef& cell : cells) {
    if (cell.chunk == nullptr || cell.pos >= cell.chunk->size()) {
      ++out.nulls;
      continue;
    }
    const ColumnChunk& chunk = *cell.chunk;
    if (!chunk.typed() || chunk.kind() != ValueKind::List) return std::nullopt;
    if (chunk.is_null(cell.pos)) {
      ++out.nulls;
      continue;
    }
    const size_t count = chunk.list_size(cell.pos);
    if (count == 0) continue;
    if (out.element != ValueKind::Null && chunk.element_kind() != out.element) return std::nullopt;
    out.element = chunk.element_kind();
    out.total += count;
    out.bytes += chunk.bytes_at(cell.pos).size();
  }
  if (out.element == ValueKind::Null) return std::nullopt;
  return out;
}

// Comes after the buffers were allocated for what `list_cells` found:
// each cell's offset (n + 1 of them), validity (where `validity` is set)
// and elements (booleans as bits, texts with their offsets); the elements
// and bytes written.
std::pair<size_t, size_t> copy_list_cells(std::span<const ListCellRef> cells, bool bits, bool text, uint8_t* out,
                                          int32_t* offset, int32_t* item_offset, arrow::Buffer* validity) {
  const auto n = static_cast<int64_t>(cells.size());
  size_t items = 0;
  size_t at = 0;
  for (int64_t i = 0; i < n; ++i) {
    offset[i] = static_cast<int32_t>(items);
    const ListCellRef& cell = cells[static_cast<size_t>(i)];
    if (cell.chunk == nullptr || cell.pos >= cell.chunk->size() || cell.chunk->is_null(cell.pos)) continue;
    if (validity) arrow::bit_util::SetBit(validity->mutable_data(), i);
    const std::string_view cell_bytes = cell.chunk->bytes_at(cell.pos);
    if (bits) {
      for (size_t e = 0; e < cell_bytes.size(); ++e) {
        if (cell_bytes[e] != 0) arrow::bit_util::SetBit(out, static_cast<int64_t>(items + e));
      }
      items += cell_bytes.size();
      continue;
    }
    if (text) {
      size_t end = at;
      for (const uint32_t length : cell.chunk->list_item_lengths(cell.pos)) {
        item_offset[items++] = static_cast<int32_t>(end);
        end += length;
      }
    } else {
      items += cell.chunk->list_size(cell.pos);
    }
    if (!cell_bytes.empty()) std::memcpy(out + at, cell_bytes.data(), cell_bytes.size());
    at += cell_bytes.size();
  }
  offset[n] = static_cast<int32_t>(items);
  return {items, at};
}

}  // namespace

std::optional<ArrowColumn> build_typed_list_column(std::span<const ListCellRef> cells) {
  const std::optional<ListCells> listed = list_cells(cells);
  if (!listed) return std::nullopt;
  const ValueKind element = listed->element;
  const size_t total = listed->total;
  const size_t bytes = listed->bytes;
  const int64_t nulls = listed->nulls;
  constexpr auto kMaxOffset = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  if (total > kMaxOffset || bytes > kMaxOffset) return std::nullopt;
  const bool text = element == ValueKind::String || element == ValueKind::Blob;
  const bool bits = element == ValueKind::Bool;
  const auto n = static_cast<int64_t>(cells.size());
  // Elements: fixed-width values as stored, booleans as bits, texts as
  // their bytes with offsets from their lengths.
  std::shared_ptr<arrow::Buffer> data = value_or_throw(
      bits ? arrow::AllocateBitmap(static_cast<int64_t>(total)) : arrow::AllocateBuffer(static_cast<int64_t>(bytes)));
  if (bits && data->size() > 0) std::memset(data->mutable_data(), 0, static_cast<size_t>(data->size()));
  std::shared_ptr<arrow::Buffer> item_offsets;
  if (text) {
    item_offsets = value_or_throw(arrow::AllocateBuffer(static_cast<int64_t>((total + 1) * sizeof(int32_t))));
  }
  std::shared_ptr<arrow::Buffer> offsets =
      value_or_throw(arrow::AllocateBuffer((n + 1) * static_cast<int64_t>(sizeof(int32_t))));
  std::shared_ptr<arrow::Buffer> validity;
  if (nulls > 0) {
    validity = value_or_throw(arrow::AllocateBitmap(n));
    std::memset(validity->mutable_data(), 0, static_cast<size_t>(validity->size()));
  }
  uint8_t* out = data->mutable_data();
  auto* offset = reinterpret_cast<int32_t*>(offsets->mutable_data());
  auto* item_offset = text ? reinterpret_cast<int32_t*>(item_offsets->mutable_data()) : nullptr;
  const auto [items, at] = copy_list_cells(cells, bits, text, out, offset, item_offset, validity.get());
  std::vector<std::shared_ptr<arrow::Buffer>> item_buffers{nullptr};
  if (text) {
    item_offset[items] = static_cast<int32_t>(at);
    item_buffers.push_back(std::move(item_offsets));
  }
  item_buffers.push_back(std::move(data));
  const std::shared_ptr<arrow::DataType> item_type = arrow_type_of_kind(element);
  auto item_array =
      arrow::MakeArray(arrow::ArrayData::Make(item_type, static_cast<int64_t>(total), std::move(item_buffers), 0));
  auto type = arrow::list(arrow::field("item", item_type));
  ArrayPtr array = std::make_shared<arrow::ListArray>(std::move(type), n, std::move(offsets), std::move(item_array),
                                                      std::move(validity), nulls);
  return ArrowColumn{std::move(array), PhysicalType::List};
}

namespace scan_parts {

// Appends the cells [pos, pos + count) of `chunk` to `runs`: those past
// the chunk's end as missing cells, a run continuing the last one merged
// into it.
void add_struct_run(std::vector<StructRun>& runs, const ColumnChunk* chunk, size_t pos, size_t count) {
  if (count == 0) return;
  const size_t stored = chunk == nullptr || pos >= chunk->size() ? 0 : std::min(count, chunk->size() - pos);
  if (stored > 0) {
    StructRun* last = runs.empty() ? nullptr : &runs.back();
    if (last != nullptr && last->chunk == chunk && last->pos + last->count == pos) {
      last->count += stored;
    } else {
      runs.push_back({chunk, pos, stored});
    }
  }
  if (stored < count) {
    StructRun* last = runs.empty() ? nullptr : &runs.back();
    if (last != nullptr && last->chunk == nullptr) {
      last->count += count - stored;
    } else {
      runs.push_back({nullptr, 0, count - stored});
    }
  }
}

// Copies the validity bits [pos, pos + count) of `bits` (null: every cell
// valid) to `valid` from bit `at` on; returns the number of nulls.
int64_t copy_run_bits(const uint8_t* bits, size_t pos, size_t count, uint8_t* valid, int64_t at) {
  const auto length = static_cast<int64_t>(count);
  if (bits == nullptr) {
    arrow::bit_util::SetBitsTo(valid, at, length, true);
    return 0;
  }
  arrow::internal::CopyBitmap(bits, static_cast<int64_t>(pos), length, valid, at);
  return length - arrow::internal::CountSetBits(bits, static_cast<int64_t>(pos), length);
}

// An array of `n` entries of kind `kind` read from typed child chunks
// (struct fields, map keys or values): `runs(f)` calls f(child, first,
// count) for runs of entries in order, `child` null for a run of null
// entries; a child's own nulls are null entries too. None when an
// interval's nanoseconds overflow or texts overflow 32-bit offsets.
template <typename Runs>
std::optional<ArrayPtr> gather_entries(int64_t n, ValueKind kind, const Runs& runs) {
  std::shared_ptr<arrow::Buffer> validity = value_or_throw(arrow::AllocateBitmap(n));
  uint8_t* valid = validity->mutable_data();
  std::memset(valid, 0, static_cast<size_t>(validity->size()));
  int64_t nulls = 0;
  // Sets the validity bits run by run and calls f(child, pos, i) for each
  // entry that holds a value, i its place in the array; counts the rest.
  auto each_valid = [&](const auto& f) {
    int64_t i = 0;
    runs([&](const ColumnChunk* child, size_t first, size_t count) {
      if (child == nullptr) {
        nulls += static_cast<int64_t>(count);
        i += static_cast<int64_t>(count);
        return;
      }
      nulls += copy_run_bits(child->validity(), first, count, valid, i);
      for (size_t k = 0; k < count; ++k, ++i) {
        if (arrow::bit_util::GetBit(valid, i)) f(*child, first + k, i);
      }
    });
  };
  std::vector<std::shared_ptr<arrow::Buffer>> buffers{validity};
  if (kind == ValueKind::String || kind == ValueKind::Blob) {
    size_t total = 0;
    runs([&](const ColumnChunk* child, size_t first, size_t count) {
      if (child == nullptr) return;
      for (size_t k = 0; k < count; ++k) total += child->bytes_at(first + k).size();
    });
    if (total > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    std::shared_ptr<arrow::Buffer> offsets =
        value_or_throw(arrow::AllocateBuffer((n + 1) * static_cast<int64_t>(sizeof(int32_t))));
    std::shared_ptr<arrow::Buffer> data = value_or_throw(arrow::AllocateBuffer(static_cast<int64_t>(total)));
    auto* offset = reinterpret_cast<int32_t*>(offsets->mutable_data());
    uint8_t* out = data->mutable_data();
    size_t at = 0;
    int64_t next = 0;  // the first entry whose offset is not written yet
    each_valid([&](const ColumnChunk& child, size_t pos, int64_t i) {
      for (; next <= i; ++next) offset[next] = static_cast<int32_t>(at);
      const std::string_view text = child.bytes_at(pos);
      if (!text.empty()) std::memcpy(out + at, text.data(), text.size());
      at += text.size();
    });
    for (; next <= n; ++next) offset[next] = static_cast<int32_t>(at);
    buffers.push_back(std::move(offsets));
    buffers.push_back(std::move(data));
  } else if (kind == ValueKind::Bool) {
    std::shared_ptr<arrow::Buffer> data = value_or_throw(arrow::AllocateBitmap(n));
    uint8_t* out = data->mutable_data();
    std::memset(out, 0, static_cast<size_t>(data->size()));
    each_valid([&](const ColumnChunk& child, size_t pos, int64_t i) {
      if (child.fixed_data()[pos] != 0) arrow::bit_util::SetBit(out, i);
    });
    buffers.push_back(std::move(data));
  } else {
    const size_t width = typed_value_width(kind);
    std::shared_ptr<arrow::Buffer> data = value_or_throw(arrow::AllocateBuffer(n * static_cast<int64_t>(width)));
    uint8_t* out = data->mutable_data();
    // Each run copied at once (a run of null entries as zeros).
    size_t at = 0;
    runs([&](const ColumnChunk* child, size_t first, size_t count) {
      if (child == nullptr) {
        std::memset(out + at * width, 0, count * width);
      } else {
        std::memcpy(out + at * width, child->fixed_data() + first * width, count * width);
      }
      at += count;
    });
    // The nulls counted from the children's bits; a null entry's bytes zero.
    each_valid([](const ColumnChunk&, size_t, int64_t) {});
    if (nulls > 0) {
      for (int64_t i = 0; i < n; ++i) {
        if (!arrow::bit_util::GetBit(valid, i)) std::memset(out + static_cast<size_t>(i) * width, 0, width);
      }
    }
    if (kind == ValueKind::Interval && intervals_to_arrow(out, static_cast<size_t>(n))) return std::nullopt;
    buffers.push_back(std::move(data));
  }
  if (nulls == 0) buffers[0] = nullptr;
  return arrow::MakeArray(arrow::ArrayData::Make(arrow_type_of_kind(kind), n, std::move(buffers), nulls));
}

// One child of a struct column: field `f` of each cell, read from the
// struct chunks' child chunks (a missing cell, a null struct or a field
// not yet known to its chunk is a null entry).
std::optional<ArrayPtr> gather_struct_field(std::span<const StructRun> runs, int64_t n, size_t f, ValueKind kind) {
  return gather_entries(n, kind, [&](const auto& run) {
    for (const StructRun& r : runs) {
      const ColumnChunk* child = nullptr;
      if (r.chunk != nullptr && r.chunk->field_known(f) && r.pos + r.count <= r.chunk->field_chunk(f).size()) {
        child = &r.chunk->field_chunk(f);
      }
      run(child, r.pos, r.count);
    }
  });
}

namespace {

// What runs of struct cells hold: the field names all chunks share, each
// field's kind where a chunk knows it, per field at least the bytes its
// children hold (a bound on its texts), and the null cells.
struct StructCells {
  const std::vector<std::string>* names = nullptr;
  std::vector<ValueKind> kinds;
  std::vector<size_t> held;
  int64_t nulls = 0;
};

// The pass over the runs: each cell's validity into `valid`; nullopt for a
// cell of no typed struct chunk, other field names, or a field of two kinds.
std::optional<StructCells> struct_cells(std::span<const StructRun> runs, uint8_t* valid) {
  StructCells out;
  std::vector<ValueKind>& kinds = out.kinds;
  std::vector<size_t>& held = out.held;
  const ColumnChunk* last = nullptr;
  int64_t i = 0;
  for (const StructRun& run : runs) {
    if (run.chunk == nullptr) {
      out.nulls += static_cast<int64_t>(run.count);
      i += static_cast<int64_t>(run.count);
      continue;
    }
    const ColumnChunk& chunk = *run.chunk;
    if (&chunk != last) {
      if (!chunk.typed() || chunk.kind() != ValueKind::Struct) return std::nullopt;
      last = &chunk;
      const std::vector<std::string>& own = chunk.field_names();
      if (!own.empty()) {
        if (out.names == nullptr) {
          out.names = &own;
          kinds.assign(own.size(), ValueKind::Null);
          held.assign(own.size(), 0);
        } else if (*out.names != own) {
          return std::nullopt;
        }
        for (size_t f = 0; f < own.size(); ++f) {
          if (!chunk.field_known(f)) continue;
          const ValueKind kind = chunk.field_chunk(f).kind();
          if (kinds[f] != ValueKind::Null && kinds[f] != kind) return std::nullopt;
          kinds[f] = kind;
          held[f] += chunk.field_chunk(f).held_bytes();
        }
      }
    }
    out.nulls += copy_run_bits(chunk.validity(), run.pos, run.count, valid, i);
    i += static_cast<int64_t>(run.count);
  }
  return out;
}

// The fields built: those asked for when the structs have each of them
// (a field read sees the same child either way), else all. A field that
// could make the whole build give up (an interval, texts that may
// overflow 32-bit offsets) is built all the same, so that the column is
// built from values exactly when the whole build would be.
std::vector<uint8_t> struct_fields_built(const StructCells& cells, StructFields wanted) {
  const std::vector<std::string>* names = cells.names;
  const std::vector<ValueKind>& kinds = cells.kinds;
  const std::vector<size_t>& held = cells.held;
  std::vector<uint8_t> built(names->size(), 1);
  if (wanted != nullptr && !wanted->empty()) {
    const bool all_there = std::all_of(wanted->begin(), wanted->end(), [&](const std::string& name) {
      return std::find(names->begin(), names->end(), name) != names->end();
    });
    for (size_t f = 0; all_there && f < names->size(); ++f) {
      const bool may_fail =
          kinds[f] == ValueKind::Interval ||
          ((kinds[f] == ValueKind::String || kinds[f] == ValueKind::Blob) &&
           held[f] > static_cast<size_t>(std::numeric_limits<int32_t>::max()));
      built[f] = may_fail || std::find(wanted->begin(), wanted->end(), (*names)[f]) != wanted->end() ? 1 : 0;
    }
  }
  return built;
}

}  // namespace

// `build_typed_struct_column` over runs of `n` cells in all.
std::optional<ArrowColumn> build_struct_from_runs(std::span<const StructRun> runs, int64_t n, StructFields wanted) {
  std::shared_ptr<arrow::Buffer> validity = value_or_throw(arrow::AllocateBitmap(n));
  uint8_t* valid = validity->mutable_data();
  std::memset(valid, 0, static_cast<size_t>(validity->size()));
  const std::optional<StructCells> found = struct_cells(runs, valid);
  if (!found) return std::nullopt;
  const std::vector<std::string>* names = found->names;
  const std::vector<ValueKind>& kinds = found->kinds;
  const int64_t nulls = found->nulls;
  // No struct at all: the nulls the value build gives.
  if (names == nullptr || nulls == n) return null_column(static_cast<uint64_t>(n));
  const std::vector<uint8_t> built = struct_fields_built(*found, wanted);
  arrow::FieldVector fields;
  arrow::ArrayVector children;
  for (size_t f = 0; f < names->size(); ++f) {
    if (built[f] == 0) continue;
    ArrayPtr child;
    if (kinds[f] != ValueKind::Null) {
      auto gathered = gather_struct_field(runs, n, f, kinds[f]);
      if (!gathered) return std::nullopt;
      child = std::move(*gathered);
    }
    // A field without a value typed as the value build types nulls.
    if (child == nullptr || child->null_count() == n) child = null_column(static_cast<uint64_t>(n)).array;
    fields.push_back(arrow::field((*names)[f], child->type()));
    children.push_back(std::move(child));
  }
  if (nulls == 0) validity = nullptr;
  auto array = std::make_shared<arrow::StructArray>(arrow::struct_(std::move(fields)), n, std::move(children),
                                                    std::move(validity), nulls);
  return ArrowColumn{std::move(array), physical_type_of_kind(ValueKind::Struct)};
}

}  // namespace scan_parts

std::optional<ArrowColumn> build_typed_struct_column(std::span<const ListCellRef> cells, StructFields wanted) {
  std::vector<StructRun> runs;
  for (const ListCellRef& cell : cells) add_struct_run(runs, cell.chunk, cell.pos, 1);
  return build_struct_from_runs(runs, static_cast<int64_t>(cells.size()), wanted);
}

namespace {

// Runs of map entries: a map chunk, its first entry and the number of entries.
struct EntryRun {
  const ColumnChunk* chunk = nullptr;
  size_t first = 0;
  size_t count = 0;
};

// What the cells of a map column hold: the key and value kinds all chunks
// share where they know them, the null cells, the entries and their runs.
struct MapCells {
  ValueKind key_kind = ValueKind::Null;
  ValueKind item_kind = ValueKind::Null;
  int64_t nulls = 0;
  size_t total = 0;
  std::vector<EntryRun> runs;
};

// The pass over the cells of a map column: each cell's validity into
// `valid`, its entries' offset into `offset` (n + 1 of them); nullopt for a
// cell of no typed map chunk, kinds that differ, or entries past 32-bit
// offsets.
std::optional<MapCells> map_cells(std::span<const ListCellRef> cells, uint8_t* valid, int32_t* offset) {
  constexpr auto kMaxOffset = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  const auto n = static_cast<int64_t>(cells.size());
  MapCells out;
  const ColumnChunk* last = nullptr;
  auto merge = [](ValueKind& kind, ValueKind own) {
    if (kind != ValueKind::Null && kind != own) return false;
    kind = own;
    return true;
  };
  for (int64_t i = 0; i < n; ++i) {
    offset[i] = static_cast<int32_t>(out.total);
    const ListCellRef& cell = cells[static_cast<size_t>(i)];
    if (cell.chunk == nullptr || cell.pos >= cell.chunk->size()) {
      ++out.nulls;
      continue;
    }
    const ColumnChunk& chunk = *cell.chunk;
    if (&chunk != last) {
      if (!chunk.typed() || chunk.kind() != ValueKind::Map) return std::nullopt;
      last = &chunk;
      if (chunk.map_keys_known() && !merge(out.key_kind, chunk.map_keys().kind())) return std::nullopt;
      if (chunk.map_values_known() && !merge(out.item_kind, chunk.map_values().kind())) return std::nullopt;
    }
    if (chunk.is_null(cell.pos)) {
      ++out.nulls;
      continue;
    }
    arrow::bit_util::SetBit(valid, i);
    const auto [first, count] = chunk.map_entries(cell.pos);
    out.total += count;
    if (out.total > kMaxOffset) return std::nullopt;
    if (count == 0) continue;
    // The entries of cells that follow one another in a chunk's children
    // make one run.
    std::vector<EntryRun>& runs = out.runs;
    if (!runs.empty() && runs.back().chunk == &chunk && runs.back().first + runs.back().count == first) {
      runs.back().count += count;
    } else {
      runs.push_back({&chunk, first, count});
    }
  }
  offset[n] = static_cast<int32_t>(out.total);
  return out;
}

}  // namespace

std::optional<ArrowColumn> build_typed_map_column(std::span<const ListCellRef> cells) {
  // The key and value kinds all chunks share where they know them, the
  // cells' validity and their entries' offsets.
  const auto n = static_cast<int64_t>(cells.size());
  std::shared_ptr<arrow::Buffer> validity = value_or_throw(arrow::AllocateBitmap(n));
  uint8_t* valid = validity->mutable_data();
  std::memset(valid, 0, static_cast<size_t>(validity->size()));
  std::shared_ptr<arrow::Buffer> offsets =
      value_or_throw(arrow::AllocateBuffer((n + 1) * static_cast<int64_t>(sizeof(int32_t))));
  auto* offset = reinterpret_cast<int32_t*>(offsets->mutable_data());
  std::optional<MapCells> mapped = map_cells(cells, valid, offset);
  if (!mapped) return std::nullopt;
  const ValueKind key_kind = mapped->key_kind;
  const ValueKind item_kind = mapped->item_kind;
  const int64_t nulls = mapped->nulls;
  const size_t total = mapped->total;
  const std::vector<EntryRun>& runs = mapped->runs;
  // No map at all: the nulls the value build gives.
  if (nulls == n) return null_column(cells.size());
  // The cells' entries in order, run by run, from the key or value child
  // (none where the chunk does not know its kind: null entries).
  auto entries_of = [&runs](bool keys) {
    return [&runs, keys](const auto& run) {
      for (const EntryRun& r : runs) {
        const bool known = keys ? r.chunk->map_keys_known() : r.chunk->map_values_known();
        run(known ? &(keys ? r.chunk->map_keys() : r.chunk->map_values()) : nullptr, r.first, r.count);
      }
    };
  };
  // Keys and values typed as the value build types them: a column of no
  // entries, or of only null values, is Int64.
  const auto entries = static_cast<int64_t>(total);
  ArrayPtr keys;
  ArrayPtr items;
  if (total > 0) {
    auto gathered = gather_entries(entries, key_kind, entries_of(true));
    if (!gathered) return std::nullopt;
    keys = std::move(*gathered);
    if (item_kind != ValueKind::Null) {
      gathered = gather_entries(entries, item_kind, entries_of(false));
      if (!gathered) return std::nullopt;
      items = std::move(*gathered);
    }
  }
  if (keys == nullptr) keys = null_column(total).array;
  if (items == nullptr || items->null_count() == entries) items = null_column(total).array;
  if (nulls == 0) validity = nullptr;
  auto type = std::make_shared<arrow::MapType>(keys->type(), items->type());
  auto array = std::make_shared<arrow::MapArray>(std::move(type), n, std::move(offsets), std::move(keys),
                                                 std::move(items), std::move(validity), nulls);
  return ArrowColumn{std::move(array), physical_type_of_kind(ValueKind::Map)};
}

namespace {

// The members of a union column in the order the cells first name them;
// a null cell is a null value of member 0 (the first named), as the value
// build has it. Each member's entries are kept in order, as runs of one
// child chunk's entries (a null child: null entries), gathered in the same
// pass: the cells of one member that follow one another in a chunk hold
// entries that follow one another in its child, so the runs are long.
struct UnionMembers {
  static constexpr size_t kMaxMembers = 127;
  std::vector<const std::string*> names;
  std::vector<ValueKind> kinds;
  std::vector<int32_t> counts = std::vector<int32_t>(1, 0);
  std::vector<std::vector<StructRun>> member_runs = std::vector<std::vector<StructRun>>(1);

  void add_entry(size_t member, const ColumnChunk* child, size_t entry) {
    std::vector<StructRun>& runs = member_runs[member];
    if (!runs.empty()) {
      StructRun& back = runs.back();
      if (back.chunk == child && (child == nullptr || back.pos + back.count == entry)) {
        ++back.count;
        return;
      }
    }
    runs.push_back({child, child == nullptr ? 0 : entry, 1});
  }

  // The output member of `chunk`'s member `own` (its name added on first
  // sight, its kind met where the chunk knows it); nullopt past the member
  // limit or for a second kind.
  std::optional<size_t> member_named(const ColumnChunk& chunk, size_t own) {
    const std::string& name = chunk.field_names()[own];
    size_t m = 0;
    while (m < names.size() && *names[m] != name) ++m;
    if (m == names.size()) {
      if (m == kMaxMembers) return std::nullopt;
      names.push_back(&name);
      kinds.push_back(ValueKind::Null);
      if (m > 0) {
        counts.push_back(0);
        member_runs.emplace_back();
      }
    }
    if (chunk.field_known(own)) {
      const ValueKind kind = chunk.field_chunk(own).kind();
      if (kinds[m] != ValueKind::Null && kinds[m] != kind) return std::nullopt;
      kinds[m] = kind;
    }
    return m;
  }
};

// Comes after every cell went to its member: each member's child gathered
// from its runs, and the dense union over them.
std::optional<ArrowColumn> assemble_union_column(const UnionMembers& members, int64_t n,
                                                 std::shared_ptr<arrow::Buffer> type_ids,
                                                 std::shared_ptr<arrow::Buffer> offsets) {
  const std::vector<const std::string*>& names = members.names;
  const std::vector<ValueKind>& kinds = members.kinds;
  const std::vector<int32_t>& counts = members.counts;
  const std::vector<std::vector<StructRun>>& member_runs = members.member_runs;
  arrow::FieldVector fields;
  arrow::ArrayVector children;
  std::vector<int8_t> codes;
  for (size_t m = 0; m < names.size(); ++m) {
    ArrayPtr child;
    if (kinds[m] != ValueKind::Null) {
      auto gathered = gather_entries(counts[m], kinds[m], [&](const auto& run) {
        for (const StructRun& r : member_runs[m]) run(r.chunk, r.pos, r.count);
      });
      if (!gathered) return std::nullopt;
      child = std::move(*gathered);
    }
    // A member without a value typed as the value build types nulls.
    if (child == nullptr || child->null_count() == counts[m]) child = null_column(static_cast<uint64_t>(counts[m])).array;
    fields.push_back(arrow::field(*names[m], child->type(), true));
    children.push_back(std::move(child));
    codes.push_back(static_cast<int8_t>(m));
  }
  auto type = arrow::dense_union(std::move(fields), std::move(codes));
  std::vector<std::shared_ptr<arrow::ArrayData>> child_data;
  for (const ArrayPtr& child : children) child_data.push_back(child->data());
  auto data = arrow::ArrayData::Make(std::move(type), n, {nullptr, std::move(type_ids), std::move(offsets)},
                                     std::move(child_data), 0);
  return ArrowColumn{arrow::MakeArray(std::move(data)), physical_type_of_kind(ValueKind::Union)};
}

}  // namespace

std::optional<ArrowColumn> build_typed_union_column(std::span<const ListCellRef> cells) {
  const auto n = static_cast<int64_t>(cells.size());
  std::shared_ptr<arrow::Buffer> type_ids = value_or_throw(arrow::AllocateBuffer(n));
  std::shared_ptr<arrow::Buffer> offsets = value_or_throw(arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(int32_t))));
  auto* ids = reinterpret_cast<int8_t*>(type_ids->mutable_data());
  auto* offset = reinterpret_cast<int32_t*>(offsets->mutable_data());
  UnionMembers members;
  // The output member of each of the last chunk's members (-1: not yet).
  const ColumnChunk* last = nullptr;
  std::vector<int> member_of;
  for (int64_t i = 0; i < n; ++i) {
    const ListCellRef& cell = cells[static_cast<size_t>(i)];
    int member = 0;
    const ColumnChunk* child = nullptr;
    size_t entry = 0;
    if (cell.chunk != nullptr && cell.pos < cell.chunk->size()) {
      const ColumnChunk& chunk = *cell.chunk;
      if (&chunk != last) {
        if (!chunk.typed() || chunk.kind() != ValueKind::Union) return std::nullopt;
        last = &chunk;
        member_of.assign(chunk.field_names().size(), -1);
      }
      if (!chunk.is_null(cell.pos)) {
        const auto [own, own_entry] = chunk.union_member(cell.pos);
        if (member_of[own] < 0) {
          const std::optional<size_t> m = members.member_named(chunk, own);
          if (!m) return std::nullopt;
          member_of[own] = static_cast<int>(*m);
        }
        member = member_of[own];
        if (chunk.field_known(own)) {
          child = &chunk.field_chunk(own);
          entry = own_entry;
        }
      }
    }
    ids[i] = static_cast<int8_t>(member);
    offset[i] = members.counts[static_cast<size_t>(member)]++;
    members.add_entry(static_cast<size_t>(member), child, entry);
  }
  // No union at all: the nulls the value build gives.
  if (members.names.empty()) return null_column(cells.size());
  return assemble_union_column(members, n, std::move(type_ids), std::move(offsets));
}

}  // namespace tolv::processor
