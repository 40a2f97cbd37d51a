// `ArtIndex`: an in-memory adaptive radix tree from byte-comparable keys to
// the row offsets of one node table's primary-key column.
//
// Keys come from `encode_art_key`; they compare as unsigned bytes, a proper
// prefix first, in the order of the values of one kind. The index holds
// only rows: it is rebuilt from the table whenever it is created and never
// written to disk.
//
// Keys that are proper prefixes of other keys (raw keys, or keys of values
// of different widths in one index) are handled: a key that ends inside a
// node's compressed prefix splits the node there and keeps its rows in the
// node that holds the common part, so every stored key is found again by
// `remove` and `range_scan`.
//
// Not thread-safe: the owning table's lock covers every call.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/value.h"
#include "core/storage/index/art_node.h"

namespace tolv {

// The key of a value; nullopt for Null, List, Map and Struct. Numbers are
// big-endian with the sign bit inverted (signed kinds); Double/Float flip
// all bits of negatives and set the sign bit of the others; String, Blob
// and Json text escape 0x00 as 01 01 and 0x01 as 01 02 and end with 00;
// Interval and InternalID concatenate their parts; Union is the member
// name's length (4 bytes), its bytes, then the member's key.
std::optional<std::string> encode_art_key(const Value& value);

// Appends the key of a String value of text `text` to `out`: the bytes
// `encode_art_key` gives, without a value in between.
void append_art_text_key(std::string& out, std::string_view text);

class ArtIndex {
 public:
  explicit ArtIndex(std::string index_name);

  const std::string& index_name() const { return index_name_; }
  const ArtNode& root() const { return root_; }
  uint64_t entry_count() const { return entry_count_; }
  bool modified() const { return modified_; }

  // Adds `row` to the key's rows (duplicates allowed, nothing checked);
  // an empty key is ignored.
  void insert(std::string_view key, uint64_t row);

  // Enters Int64 keys with their rows as `insert` of each pair's
  // `encode_art_key` in the given order would (the rows of one key keep
  // their order). Large sets are sorted by key first, in place, so that each
  // insert walks the path the one before it took while it is in the cache.
  void insert_int64_keys(std::vector<std::pair<int64_t, uint64_t>>& pairs);

  // The same for String keys given by their texts (which must outlive the
  // call): as `insert` of each text's key in the given order would, large
  // sets sorted by text first, in place (texts sort as their keys do).
  void insert_string_keys(std::vector<std::pair<std::string_view, uint64_t>>& pairs);

  // Takes the first occurrence of `row` out of the key's rows; false when
  // the key or the row is absent. A leaf (one key, one row) leaves its
  // parent, and so does every node left with neither rows nor children.
  // `entry_count` is left to the caller (`note_removed`).
  bool remove(std::string_view key, uint64_t row);

  // The node table's bookkeeping around `remove`: the count drops by one
  // (not below 0) when `removed`, and the index is marked modified.
  void note_removed(bool removed);

  // Rows in key order (a key's rows in insertion order) of the keys between
  // the bounds, at most `limit` of them. An absent bound is open. Subtrees
  // wholly outside either bound are not entered, so a point lookup costs
  // the key's depth, not the number of smaller keys.
  std::vector<uint64_t> range_scan(const std::optional<std::string>& lower, bool lower_inclusive,
                                   const std::optional<std::string>& upper, bool upper_inclusive,
                                   uint64_t limit = std::numeric_limits<uint64_t>::max()) const;

  // Drops every key: a new empty root, count 0, marked modified.
  void clear();

 private:
  std::string index_name_;
  ArtNode root_;
  uint64_t entry_count_ = 0;
  bool modified_ = false;
};

}  // namespace tolv
