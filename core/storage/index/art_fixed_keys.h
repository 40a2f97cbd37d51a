// Keys of one fixed width entered into an `ArtIndex` together, and the key
// of a value appended to a caller's string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/common/value.h"
#include "core/storage/index/art_index.h"

namespace tolv {

// Appends the key of a value to `out` (the bytes `encode_art_key` gives);
// false for a value without a key (nothing appended then).
bool append_art_key(std::string& out, const Value& value);

// Enters keys of `width` bytes (1 to 8; nothing is entered for another
// width), each given as the unsigned number its bytes spell big-endian,
// with their rows: as `index.insert` of each key in the given order would
// (the rows of one key keep their order). Large sets are sorted by key
// first, in place, so that each insert walks the path the one before it
// took while it is in the cache.
void insert_fixed_width_keys(ArtIndex& index, std::vector<std::pair<uint64_t, uint64_t>>& pairs, size_t width);

}  // namespace tolv
