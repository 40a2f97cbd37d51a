// `PrimaryKeyMap`: a node table's primary-key map, from a key's display
// text to its row. Two keys are the same key when their display texts are
// equal, whatever their kinds.
//
// A key whose display text is the canonical decimal text of a signed 64-bit
// integer ("0", "-17", "42"; no '+', no leading zeros, no "-0") is kept by
// that integer, every other key by its text. Which side a key lies on
// follows from its text alone, so the map answers exactly as one map of
// texts would; integer keys (the common case) are entered and looked up
// without making any text.
//
// Not thread-safe: the owning table's lock covers it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "absl/container/flat_hash_map.h"
#include "core/common/value.h"
#include "core/storage/table/keys/integer_key_table.h"
#include "core/storage/table/keys/text_key_table.h"

namespace tolv {

class PrimaryKeyMap {
 public:
  // A key in the form the map keeps it: an integer or a text (a view into
  // the caller's storage, which must outlive the key's use).
  using Key = std::variant<int64_t, std::string_view>;

  // The integer whose canonical text `text` is; none for any other text.
  static std::optional<int64_t> canonical_integer(std::string_view text);
  // The form of a text key.
  static Key key_of_text(std::string_view text) {
    if (auto i = canonical_integer(text)) return *i;
    return text;
  }
  // The form of a value's key: integers of every width up to the signed
  // 64-bit range directly, anything else by its display text, kept in
  // `scratch` (so the key outlives a temporary value).
  static Key key_of(const Value& value, std::string& scratch);
  // The display text of a key (for messages).
  static std::string text_of(const Key& key);

  PrimaryKeyMap() = default;
  // A map that takes that many integer and text keys without growing
  // (map_room.h, integer_key_table.h: a failed allocation throws and
  // leaves nothing behind), the text keys with `text_bytes` bytes in all.
  PrimaryKeyMap(size_t integer_room, size_t text_room, size_t text_bytes = 0);

  size_t size() const { return integers_.size() + texts_.size(); }
  // Room for `more` keys on the integer side (`integers`) or the text side.
  void reserve(size_t more, bool integers) {
    if (integers) {
      integers_.reserve(integers_.size() + more);
    } else {
      texts_.reserve(texts_.size() + more);
    }
  }

  std::optional<uint64_t> find(const Key& key) const {
    if (const auto* i = std::get_if<int64_t>(&key)) return integers_.find(*i);
    return texts_.find(std::get<std::string_view>(key));
  }
  bool contains(const Key& key) const { return find(key).has_value(); }
  // Enters the key unless it is there; false (nothing changed) when it is.
  bool try_emplace(const Key& key, uint64_t row) {
    if (const auto* i = std::get_if<int64_t>(&key)) return integers_.try_emplace(*i, row);
    return texts_.try_emplace(std::get<std::string_view>(key), row);
  }
  // Enters the key, replacing the row of one that is there.
  void assign(const Key& key, uint64_t row) {
    if (const auto* i = std::get_if<int64_t>(&key)) {
      integers_.insert_or_assign(*i, row);
    } else {
      texts_.insert_or_assign(std::get<std::string_view>(key), row);
    }
  }
  // `assign` of every (integer key, row) pair in order, in one go.
  void assign_integers(std::span<const std::pair<int64_t, uint64_t>> pairs) { integers_.assign_all(pairs); }
  void erase(const Key& key) {
    if (const auto* i = std::get_if<int64_t>(&key)) {
      integers_.erase(*i);
    } else {
      texts_.erase(std::get<std::string_view>(key));
    }
  }
  // Removes the key when it names `row`.
  void erase_if_row(const Key& key, uint64_t row) {
    if (find(key) == row) erase(key);
  }
  // Fetches the slot of a key soon to be entered or looked up.
  void prefetch(const Key& key) const {
    if (const auto* i = std::get_if<int64_t>(&key)) {
      integers_.prefetch(*i);
    } else {
      texts_.prefetch(std::get<std::string_view>(key));
    }
  }

 private:
  IntegerKeyTable integers_;
  TextKeyTable texts_;
};

}  // namespace tolv
