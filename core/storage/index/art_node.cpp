/*
 * Manages the ownership of tagged child words and the slot bookkeeping of the four node layouts.
 * Freeing or copying a child that owns a node recurses through that node's children, so a whole
 * subtree follows its root. In the three smaller layouts the used slots stay dense, from 0 to
 * `count_` - 1: adding writes at `count_`, and removing moves the last slot into the gap. Pointers
 * returned by `child` point into the slot vector, so they must not be kept across a call that
 * adds, removes or takes children.
 */
#include "core/storage/index/art_node.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tolv {

ArtChild ArtChild::prefix_leaf(std::string_view prefix, uint64_t row) {
  // Whole words keep the block aligned to 8, which leaves the low three address bits free for the
  // tag. A prefix of 5 bytes takes 2 + 1 = 3 words.
  auto* block = new uint64_t[leaf_words(prefix.size())];
  block[0] = row;
  block[1] = prefix.size();
  std::memcpy(block + 2, prefix.data(), prefix.size());
  ArtChild child;
  child.bits_ = reinterpret_cast<uintptr_t>(block) | 2;
  return child;
}

ArtChild::ArtChild(const ArtChild& other) : bits_(other.bits_) {
  if (const ArtNode* node = other.node()) {
    bits_ = reinterpret_cast<uintptr_t>(new ArtNode(*node));
  } else if (other.is_prefix_leaf()) {
    ArtChild made = prefix_leaf(other.leaf_prefix(), other.leaf_row());
    // Takes the block away from `made`, whose destructor would otherwise free it.
    bits_ = std::exchange(made.bits_, 0);
  }
}

// The old content is freed before `other` is read, so `other` must not lie inside the subtree this
// child owns.
ArtChild& ArtChild::operator=(ArtChild&& other) noexcept {
  if (this != &other) {
    reset();
    bits_ = std::exchange(other.bits_, 0);
  }
  return *this;
}

ArtChild::~ArtChild() { reset(); }

void ArtChild::reset() {
  if (is_prefix_leaf()) {
    delete[] leaf_block();
  } else {
    // `node()` is null for an empty child and for an inline leaf, so the delete does nothing
    // there.
    delete node();
  }
  bits_ = 0;
}

// The child must not be empty, since an empty one has neither a row nor a block to read.
ArtNode* ArtChild::expand() {
  if (ArtNode* existing = node()) return existing;
  auto node = std::make_unique<ArtNode>();
  if (is_inline()) {
    node->leaf_row = inline_row();
  } else {
    node->prefix = std::string(leaf_prefix());
    node->leaf_row = leaf_row();
  }
  // Only now may the old block go: the prefix and row above were copied out of it.
  reset();
  bits_ = reinterpret_cast<uintptr_t>(node.release());
  return reinterpret_cast<ArtNode*>(bits_);
}

// A new Node4 allocates its slots with its first child: most nodes are
// leaves and never need them.
ArtNode::ArtNode() = default;

ArtNode::ArtNode(const ArtNode& other)
    : prefix(other.prefix),
      leaf_row(other.leaf_row),
      duplicate_rows(other.duplicate_rows),
      kind_(other.kind_),
      count_(other.count_),
      keys_(other.keys_),
      children_(other.children_) {}

ArtNode& ArtNode::operator=(const ArtNode& other) {
  // The copy is complete before the old subtree is dropped, so a failed allocation leaves this
  // node as it was.
  if (this != &other) *this = ArtNode(other);
  return *this;
}

ArtNode::~ArtNode() = default;

// `has_rows` looks at `leaf_row` alone, so code that takes that row out must move a duplicate up
// while there are some.
void ArtNode::add_row(uint64_t row) {
  if (!leaf_row) {
    leaf_row = row;
  } else {
    duplicate_rows.push_back(row);
  }
}

ArtChild* ArtNode::child(uint8_t byte) {
  switch (kind_) {
    case ArtNodeKind::Node4:
    case ArtNodeKind::Node16:
      // The scan stops at `count_` because unused key slots hold 0, which is also a valid key
      // byte.
      for (uint16_t i = 0; i < count_; ++i) {
        if (keys_[i] == byte) return &children_[i];
      }
      return nullptr;
    case ArtNodeKind::Node48: {
      uint8_t slot = keys_[byte];
      return slot == kEmptySlot ? nullptr : &children_[slot];
    }
    case ArtNodeKind::Node256: return children_[byte] ? &children_[byte] : nullptr;
  }
  return nullptr;
}

void ArtNode::grow() {
  switch (kind_) {
    case ArtNodeKind::Node4:
      kind_ = ArtNodeKind::Node16;
      keys_.resize(16, 0);
      children_.resize(16);
      return;
    case ArtNodeKind::Node16: {
      std::vector<uint8_t> index(256, kEmptySlot);
      // Slots keep their numbers and only the lookup is turned round: byte 0x61 in slot 2 was
      // `keys_[2]` = 0x61 and becomes `keys_[0x61]` = 2.
      for (uint16_t i = 0; i < count_; ++i) index[keys_[i]] = static_cast<uint8_t>(i);
      kind_ = ArtNodeKind::Node48;
      keys_ = std::move(index);
      children_.resize(48);
      return;
    }
    case ArtNodeKind::Node48: {
      std::vector<ArtChild> slots(256);
      for (int b = 0; b < 256; ++b) {
        if (keys_[b] != kEmptySlot) slots[b] = std::move(children_[keys_[b]]);
      }
      kind_ = ArtNodeKind::Node256;
      keys_.clear();
      keys_.shrink_to_fit();
      children_ = std::move(slots);
      return;
    }
    case ArtNodeKind::Node256: return;
  }
}

void ArtNode::add_child(uint8_t byte, ArtChild node) {
  switch (kind_) {
    case ArtNodeKind::Node4:
    case ArtNodeKind::Node16:
      // Must come before the full check: with no slots yet, 0 == 0 would count as full and grow
      // the node to a Node16.
      if (children_.empty()) {
        keys_.assign(4, 0);
        children_.resize(4);
      }
      if (count_ == children_.size()) {
        grow();
        add_child(byte, std::move(node));
        return;
      }
      keys_[count_] = byte;
      children_[count_] = std::move(node);
      ++count_;
      return;
    case ArtNodeKind::Node48:
      if (count_ == 48) {
        grow();
        add_child(byte, std::move(node));
        return;
      }
      keys_[byte] = static_cast<uint8_t>(count_);
      children_[count_] = std::move(node);
      ++count_;
      return;
    case ArtNodeKind::Node256:
      // The byte must have no child yet, or `count_` would rise without a new slot being used.
      children_[byte] = std::move(node);
      ++count_;
      return;
  }
}

void ArtNode::remove_child(uint8_t byte) {
  switch (kind_) {
    case ArtNodeKind::Node4:
    case ArtNodeKind::Node16:
      for (uint16_t i = 0; i < count_; ++i) {
        if (keys_[i] != byte) continue;
        // The last slot moves into the hole: the slots stay unsorted.
        const uint16_t last = static_cast<uint16_t>(count_ - 1);
        children_[i].reset();
        if (i != last) {
          children_[i] = std::move(children_[last]);
          keys_[i] = keys_[last];
        }
        keys_[last] = 0;
        --count_;
        return;
      }
      return;
    case ArtNodeKind::Node48: {
      const uint8_t slot = keys_[byte];
      if (slot == kEmptySlot) return;
      const auto last = static_cast<uint8_t>(count_ - 1);
      children_[slot].reset();
      if (slot != last) {
        // Slots don't record their byte, so the index is searched for the one pointing at the last
        // slot. With 5 children and slot 1 removed, the byte mapped to 4 is mapped to 1 and its
        // child follows, leaving slots 0 to 3 in use.
        for (int b = 0; b < 256; ++b) {
          if (keys_[b] == last) {
            keys_[b] = slot;
            break;
          }
        }
        children_[slot] = std::move(children_[last]);
      }
      keys_[byte] = kEmptySlot;
      --count_;
      return;
    }
    case ArtNodeKind::Node256:
      // Without this check, removing an absent byte would still lower `count_`.
      if (!children_[byte]) return;
      children_[byte].reset();
      --count_;
      return;
  }
}

std::vector<std::pair<uint8_t, ArtChild>> ArtNode::take_children() {
  std::vector<std::pair<uint8_t, ArtChild>> out;
  out.reserve(count_);
  switch (kind_) {
    case ArtNodeKind::Node4:
    case ArtNodeKind::Node16:
      for (uint16_t i = 0; i < count_; ++i) out.emplace_back(keys_[i], std::move(children_[i]));
      std::fill(keys_.begin(), keys_.end(), 0);
      break;
    case ArtNodeKind::Node48:
      for (int b = 0; b < 256; ++b) {
        if (keys_[b] != kEmptySlot) out.emplace_back(static_cast<uint8_t>(b), std::move(children_[keys_[b]]));
      }
      // The index is cleared with `kEmptySlot`, not 0, because 0 is a real slot number here.
      std::fill(keys_.begin(), keys_.end(), kEmptySlot);
      break;
    case ArtNodeKind::Node256:
      for (int b = 0; b < 256; ++b) {
        if (children_[b]) out.emplace_back(static_cast<uint8_t>(b), std::move(children_[b]));
      }
      break;
  }
  for (auto& c : children_) c.reset();
  count_ = 0;
  return out;
}

}  // namespace tolv
