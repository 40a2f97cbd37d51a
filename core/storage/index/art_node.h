// One node of the adaptive radix tree behind `ArtIndex`.
//
// Every node has a compressed `prefix` (the key bytes all keys below share
// after the byte that led here), the rows of the key that ends exactly here
// (`leaf_row`: at most the first one; `duplicate_rows`: the rest, in
// insertion order) and children keyed by one byte. The kind decides how
// children are held:
//
//   Node4 / Node16   key bytes in the order added (unsorted), slot i = byte i
//   Node48           256-entry index: byte -> slot (kEmptySlot when none)
//   Node256          slot b = byte b
//
// A child is an `ArtChild`: one word that owns a node, or stands for a key
// below it that names one row and has nothing below it (the most common
// child by far): with no bytes left after the child's byte the row is held
// inline in the word, otherwise in a small leaf of the row and the rest of
// the key. Such keys cost no node of their own.
//
// A node grows (4 -> 16 -> 48 -> 256) when a child is added to a full one
// and never shrinks. A node owns its subtree; copies are deep.
// Not thread-safe: the owning table's lock covers the whole tree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolv {

enum class ArtNodeKind : uint8_t { Node4, Node16, Node48, Node256 };

class ArtNode;

// A child slot: empty, an owned node, an inline leaf (empty prefix, one
// row, no children) kept as (row << 1) | 1, or an owned prefix leaf (a
// prefix, one row, no children: the row, the prefix's length and its bytes
// in one block) kept as its address | 2. Rows of 2^63 and beyond never go
// inline.
class ArtChild {
 public:
  ArtChild() = default;
  explicit ArtChild(std::unique_ptr<ArtNode> node) : bits_(reinterpret_cast<uintptr_t>(node.release())) {}
  static bool fits_inline(uint64_t row) { return row < (uint64_t{1} << 63); }
  static ArtChild inline_leaf(uint64_t row) {
    ArtChild child;
    child.bits_ = static_cast<uintptr_t>((row << 1) | 1);
    return child;
  }
  // A leaf of one row under `prefix` (at most 2^32 - 1 bytes).
  static ArtChild prefix_leaf(std::string_view prefix, uint64_t row);
  ArtChild(const ArtChild& other);
  ArtChild& operator=(const ArtChild&) = delete;
  ArtChild(ArtChild&& other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
  ArtChild& operator=(ArtChild&& other) noexcept;
  ~ArtChild();

  bool empty() const { return bits_ == 0; }
  explicit operator bool() const { return bits_ != 0; }
  bool is_inline() const { return (bits_ & 1) != 0; }
  bool is_prefix_leaf() const { return (bits_ & 7) == 2; }
  // The row of an inline leaf.
  uint64_t inline_row() const { return static_cast<uint64_t>(bits_) >> 1; }
  // The row and the prefix of a prefix leaf.
  uint64_t leaf_row() const { return *leaf_block(); }
  std::string_view leaf_prefix() const {
    const uint64_t* block = leaf_block();
    return {reinterpret_cast<const char*>(block + 2), static_cast<size_t>(block[1])};
  }
  // The node of a node child (null for an empty child or a leaf).
  ArtNode* node() const { return (bits_ & 7) == 0 ? reinterpret_cast<ArtNode*>(bits_) : nullptr; }
  // Turns a leaf into a node of its own (its prefix, the row as `leaf_row`)
  // and returns the node; a node child is returned as it is.
  ArtNode* expand();
  void reset();

 private:
  static_assert(sizeof(uintptr_t) == sizeof(uint64_t));
  // A prefix leaf's block: the row, the prefix's length, then its bytes.
  const uint64_t* leaf_block() const { return reinterpret_cast<const uint64_t*>(bits_ & ~uintptr_t{7}); }
  static size_t leaf_words(size_t prefix_length) { return 2 + (prefix_length + 7) / 8; }
  uintptr_t bits_ = 0;
};

class ArtNode {
 public:
  static constexpr uint8_t kEmptySlot = 255;

  ArtNode();  // an empty Node4 with an empty prefix
  ArtNode(const ArtNode& other);
  ArtNode& operator=(const ArtNode& other);
  ArtNode(ArtNode&&) noexcept = default;
  ArtNode& operator=(ArtNode&&) noexcept = default;
  ~ArtNode();

  ArtNodeKind kind() const { return kind_; }
  uint16_t child_count() const { return count_; }

  std::string prefix;
  std::optional<uint64_t> leaf_row;
  std::vector<uint64_t> duplicate_rows;

  bool has_rows() const { return leaf_row.has_value(); }
  // Appends a row to this node's key: first into `leaf_row`, then duplicates.
  void add_row(uint64_t row);

  // The child slot under a byte; null when there is none.
  ArtChild* child(uint8_t byte);
  const ArtChild* child(uint8_t byte) const { return const_cast<ArtNode*>(this)->child(byte); }
  // Adds a child under a byte that has none, growing the node when full.
  void add_child(uint8_t byte, ArtChild child);
  // Takes the child under a byte out (freeing it); the node keeps its kind.
  void remove_child(uint8_t byte);

  // Children in ascending byte order from byte `from` on: fn(byte, child)
  // returns false to stop.
  template <typename Fn>
  void for_each_child_sorted(Fn&& fn, uint8_t from = 0) const;

  // Moves every child out (a Node4/Node16 in slot order, a Node48/Node256 in
  // byte order), leaving this node's kind unchanged and its slots empty.
  std::vector<std::pair<uint8_t, ArtChild>> take_children();

 private:
  void grow();

  ArtNodeKind kind_ = ArtNodeKind::Node4;
  uint16_t count_ = 0;
  // Node4/16: key byte per slot; Node48: the 256-entry index; Node256: none.
  std::vector<uint8_t> keys_;
  std::vector<ArtChild> children_;
};

template <typename Fn>
void ArtNode::for_each_child_sorted(Fn&& fn, uint8_t from) const {
  switch (kind_) {
    case ArtNodeKind::Node4:
    case ArtNodeKind::Node16: {
      uint8_t order[16];
      for (uint16_t i = 0; i < count_; ++i) {
        // Stable insertion sort of at most 16 slot positions.
        uint16_t j = i;
        while (j > 0 && keys_[order[j - 1]] > keys_[i]) {
          order[j] = order[j - 1];
          --j;
        }
        order[j] = static_cast<uint8_t>(i);
      }
      for (uint16_t i = 0; i < count_; ++i) {
        if (keys_[order[i]] >= from && !fn(keys_[order[i]], children_[order[i]])) return;
      }
      return;
    }
    case ArtNodeKind::Node48:
      for (int b = from; b < 256; ++b) {
        uint8_t slot = keys_[b];
        if (slot != kEmptySlot && !fn(static_cast<uint8_t>(b), children_[slot])) return;
      }
      return;
    case ArtNodeKind::Node256:
      for (int b = from; b < 256; ++b) {
        if (children_[b] && !fn(static_cast<uint8_t>(b), children_[b])) return;
      }
      return;
  }
}

}  // namespace tolv
