#include "core/processor/scan/rel_column_gather.h"

#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include "core/common/columnar/arrow_status.h"
#include "core/common/columnar/arrow_types.h"

namespace tolv::processor {

namespace {

// Each entry's chunk and place in it (none: a null entry).
struct GatherPlace {
  const ColumnChunk* chunk = nullptr;
  size_t pos = 0;
};

// The cells of `Width` bytes at `places` into `out`, zeros for an entry
// without place. Edges in adjacency order hit the chunks at random: the
// cells a few entries ahead are fetched early.
template <size_t Width>
void copy_fixed_cells(const std::vector<GatherPlace>& places, uint8_t* out) {
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < places.size(); ++i) {
    if (i + kAhead < places.size() && places[i + kAhead].chunk != nullptr) {
      __builtin_prefetch(places[i + kAhead].chunk->fixed_data() + places[i + kAhead].pos * Width);
    }
    if (places[i].chunk == nullptr) {
      std::memset(out + i * Width, 0, Width);
    } else {
      std::memcpy(out + i * Width, places[i].chunk->fixed_data() + places[i].pos * Width, Width);
    }
  }
}

// Each entry's chunk and place in it (none: a null entry), every chunk
// checked once; nullopt where a chunk is not typed as `kind`.
std::optional<std::vector<GatherPlace>> gather_places(const RelColumn& column, ValueKind kind,
                                                      std::span<const int64_t> edges,
                                                      std::span<const uint8_t> present) {
  using Place = GatherPlace;
  std::vector<Place> places(edges.size());
  const ColumnChunk* checked = nullptr;
  for (size_t i = 0; i < edges.size(); ++i) {
    if (!present.empty() && present[i] == 0) continue;
    if (edges[i] < 0 || static_cast<uint64_t>(edges[i]) >= column.size()) continue;
    size_t pos = 0;
    const ColumnChunk& chunk = column.locate(static_cast<uint64_t>(edges[i]), pos);
    if (&chunk != checked) {
      if (!chunk.typed() || chunk.kind() != kind) return std::nullopt;
      checked = &chunk;
    }
    // The chunk is typed: its validity bits (none while no cell is null)
    // tell the nulls.
    const uint8_t* bits = chunk.validity();
    if (pos < chunk.size() && (bits == nullptr || arrow::bit_util::GetBit(bits, static_cast<int64_t>(pos)))) {
      places[i] = Place{&chunk, pos};
    }
  }
  return places;
}

// The offsets and bytes of text cells into `buffers`; false past 32-bit
// offsets.
bool add_text_buffers(const std::vector<GatherPlace>& places, int64_t n,
                      std::vector<std::shared_ptr<arrow::Buffer>>& buffers) {
  using Place = GatherPlace;
  size_t total = 0;
  for (const Place& p : places) total += p.chunk != nullptr ? p.chunk->bytes_at(p.pos).size() : 0;
  if (total > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  std::shared_ptr<arrow::Buffer> offsets = value_or_throw(arrow::AllocateBuffer((n + 1) * 4));
  std::shared_ptr<arrow::Buffer> data = value_or_throw(arrow::AllocateBuffer(static_cast<int64_t>(total)));
  auto* off = reinterpret_cast<int32_t*>(offsets->mutable_data());
  uint8_t* out = data->mutable_data();
  int32_t at = 0;
  for (size_t i = 0; i < places.size(); ++i) {
    off[i] = at;
    if (places[i].chunk == nullptr) continue;
    const std::string_view text = places[i].chunk->bytes_at(places[i].pos);
    if (!text.empty()) std::memcpy(out + at, text.data(), text.size());
    at += static_cast<int32_t>(text.size());
  }
  off[places.size()] = at;
  buffers.push_back(std::move(offsets));
  buffers.push_back(std::move(data));
  return true;
}

// The values of fixed-width cells of `width` bytes (booleans as bits) into
// `buffers`; false for an interval out of Arrow's range.
bool add_fixed_buffer(const std::vector<GatherPlace>& places, int64_t n, ValueKind kind, size_t width,
                      std::vector<std::shared_ptr<arrow::Buffer>>& buffers) {
  if (kind == ValueKind::Bool) {
    std::shared_ptr<arrow::Buffer> data = value_or_throw(arrow::AllocateBitmap(n));
    uint8_t* out = data->mutable_data();
    std::memset(out, 0, static_cast<size_t>(data->size()));
    for (size_t i = 0; i < places.size(); ++i) {
      if (places[i].chunk != nullptr && places[i].chunk->fixed_data()[places[i].pos] != 0) {
        arrow::bit_util::SetBit(out, static_cast<int64_t>(i));
      }
    }
    buffers.push_back(std::move(data));
    return true;
  }
  std::shared_ptr<arrow::Buffer> data = value_or_throw(arrow::AllocateBuffer(n * static_cast<int64_t>(width)));
  uint8_t* out = data->mutable_data();
  switch (width) {
    case 8: copy_fixed_cells<8>(places, out); break;
    case 4: copy_fixed_cells<4>(places, out); break;
    case 2: copy_fixed_cells<2>(places, out); break;
    case 1: copy_fixed_cells<1>(places, out); break;
    default:
      for (size_t i = 0; i < places.size(); ++i) {
        if (places[i].chunk == nullptr) {
          std::memset(out + i * width, 0, width);
        } else {
          std::memcpy(out + i * width, places[i].chunk->fixed_data() + places[i].pos * width, width);
        }
      }
  }
  // An interval out of Arrow's range: the values' way reports it.
  if (kind == ValueKind::Interval && intervals_to_arrow(out, places.size())) return false;
  buffers.push_back(std::move(data));
  return true;
}

}  // namespace

std::optional<GatheredRelCells> gather_rel_cells(const RelColumn& column, ValueKind kind,
                                                 std::span<const int64_t> edges, std::span<const uint8_t> present) {
  const auto n = static_cast<int64_t>(edges.size());
  const bool bytes = kind == ValueKind::String || kind == ValueKind::Blob;
  const size_t width = typed_value_width(kind);
  if (!bytes && width == 0) return std::nullopt;
  std::optional<std::vector<GatherPlace>> located = gather_places(column, kind, edges, present);
  if (!located) return std::nullopt;
  const std::vector<GatherPlace>& places = *located;
  std::shared_ptr<arrow::Buffer> validity = value_or_throw(arrow::AllocateBitmap(n));
  uint8_t* valid_bits = validity->mutable_data();
  std::memset(valid_bits, 0, static_cast<size_t>(validity->size()));
  int64_t valid = 0;
  for (size_t i = 0; i < places.size(); ++i) {
    if (places[i].chunk == nullptr) continue;
    arrow::bit_util::SetBit(valid_bits, static_cast<int64_t>(i));
    ++valid;
  }
  std::vector<std::shared_ptr<arrow::Buffer>> buffers = {valid == n ? nullptr : validity};
  if (bytes ? !add_text_buffers(places, n, buffers) : !add_fixed_buffer(places, n, kind, width, buffers)) {
    return std::nullopt;
  }
  auto data = arrow::ArrayData::Make(arrow_type_of_kind(kind), n, std::move(buffers), n - valid);
  return GatheredRelCells{arrow::MakeArray(std::move(data)), valid};
}

}  // namespace tolv::processor
