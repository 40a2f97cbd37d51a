#include "core/storage/index/art_index.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace tolv {
namespace {

// The child for a key whose remaining bytes after the child's byte are
// `rest`: an inline leaf when nothing remains, else a prefix leaf.
ArtChild new_leaf(std::string_view rest, uint64_t row) {
  if (rest.empty() && ArtChild::fits_inline(row)) return ArtChild::inline_leaf(row);
  if (rest.size() < (uint64_t{1} << 32)) return ArtChild::prefix_leaf(rest, row);
  auto leaf = std::make_unique<ArtNode>();
  leaf->prefix = std::string(rest);
  leaf->leaf_row = row;
  return ArtChild(std::move(leaf));
}

// Splits `node` where its prefix stops matching the key (position i of the
// prefix, i < prefix length) and adds the key's row below or at the split.
void split(ArtNode& node, size_t i, std::string_view key, size_t depth, uint64_t row) {
  auto moved = std::make_unique<ArtNode>();
  moved->prefix = node.prefix.substr(i + 1);
  for (auto& [byte, child] : node.take_children()) moved->add_child(byte, std::move(child));
  moved->leaf_row = node.leaf_row;
  moved->duplicate_rows = std::move(node.duplicate_rows);
  node.leaf_row.reset();
  node.duplicate_rows.clear();
  uint8_t moved_byte = static_cast<uint8_t>(node.prefix[i]);
  node.prefix.resize(i);
  // A moved part that is only a key's one row becomes a leaf as well.
  if (moved->child_count() == 0 && moved->leaf_row && moved->duplicate_rows.empty()) {
    node.add_child(moved_byte, new_leaf(moved->prefix, *moved->leaf_row));
  } else {
    node.add_child(moved_byte, ArtChild(std::move(moved)));
  }
  size_t end = depth + i;
  if (end < key.size()) {
    node.add_child(static_cast<uint8_t>(key[end]), new_leaf(key.substr(end + 1), row));
  } else {
    // The key ends inside the old prefix: its rows stay in the node that
    // now holds exactly the common part.
    node.add_row(row);
  }
}

struct Scan {
  const std::optional<std::string>& lower;
  bool lower_inclusive;
  const std::optional<std::string>& upper;
  bool upper_inclusive;
  uint64_t limit;
  std::string path;
  std::vector<uint64_t> out;

  bool full() const { return out.size() >= limit; }

  bool above_upper() const {
    if (!upper) return false;
    int c = path.compare(*upper);
    return c > 0 || (c == 0 && !upper_inclusive);
  }

  // Every key below a node starts with `path`: when the path sorts before
  // the lower bound without being a prefix of it, the whole subtree does.
  bool below_lower() const {
    if (!lower) return false;
    return path.compare(*lower) < 0 && lower->compare(0, path.size(), path) != 0;
  }

  bool in_range() const {
    if (lower) {
      int c = path.compare(*lower);
      if (c < 0 || (c == 0 && !lower_inclusive)) return false;
    }
    return !above_upper();
  }

  void emit(uint64_t row) {
    if (!full()) out.push_back(row);
  }

  void visit(const ArtNode& node) {
    size_t entry = path.size();
    path += node.prefix;
    if (below_lower()) {
      path.resize(entry);
      return;
    }
    if (!full() && node.has_rows() && in_range()) {
      emit(*node.leaf_row);
      for (uint64_t r : node.duplicate_rows) {
        if (full()) break;
        emit(r);
      }
    }
    if (!full()) {
      // Not below the bound here means the path is at or past it, or a
      // prefix of it; in the latter case children under smaller bytes are
      // below it.
      uint8_t from = 0;
      if (lower && path.size() < lower->size() && lower->compare(0, path.size(), path) == 0) {
        from = static_cast<uint8_t>((*lower)[path.size()]);
      }
      node.for_each_child_sorted(
          [&](uint8_t byte, const ArtChild& child) {
            path.push_back(static_cast<char>(byte));
            // Children come in ascending order: past the upper bound, so
            // are all that follow.
            bool past = above_upper();
            if (!past) {
              if (child.is_inline()) {
                // A key ending here with one row: nothing below it.
                if (!below_lower() && in_range()) emit(child.inline_row());
              } else if (child.is_prefix_leaf()) {
                const size_t entry = path.size();
                path += child.leaf_prefix();
                if (!below_lower() && in_range()) emit(child.leaf_row());
                path.resize(entry);
              } else {
                visit(*child.node());
              }
            }
            path.pop_back();
            return !past && !full();
          },
          from);
    }
    path.resize(entry);
  }
};

}  // namespace

ArtIndex::ArtIndex(std::string index_name) : index_name_(std::move(index_name)) {}

void ArtIndex::insert(std::string_view key, uint64_t row) {
  if (key.empty()) return;
  modified_ = true;
  ArtNode* node = &root_;
  size_t depth = 0;
  while (true) {
    const std::string& prefix = node->prefix;
    size_t max = std::min(prefix.size(), key.size() - depth);
    size_t i = 0;
    while (i < max && prefix[i] == key[depth + i]) ++i;
    if (i < prefix.size()) {
      split(*node, i, key, depth, row);
      ++entry_count_;
      return;
    }
    depth += prefix.size();
    if (depth == key.size()) {
      node->add_row(row);
      ++entry_count_;
      return;
    }
    uint8_t byte = static_cast<uint8_t>(key[depth]);
    if (ArtChild* child = node->child(byte)) {
      // A leaf that takes another row or key becomes a node first.
      node = child->expand();
      depth += 1;
      continue;
    }
    node->add_child(byte, new_leaf(key.substr(depth + 1), row));
    ++entry_count_;
    return;
  }
}

namespace {

// The key bits of an Int64 whose unsigned order is the value's order (its
// ART key read as one big-endian word).
uint64_t ordered_bits(int64_t key) { return static_cast<uint64_t>(key) ^ (uint64_t{1} << 63); }

// A stable sort of the pairs by key: least significant byte first, one
// counting pass per byte, skipping bytes every key shares.
void sort_by_key(std::vector<std::pair<int64_t, uint64_t>>& pairs) {
  using Pair = std::pair<int64_t, uint64_t>;
  const size_t n = pairs.size();
  std::vector<std::array<size_t, 256>> counts(8);
  for (auto& c : counts) c.fill(0);
  for (const Pair& p : pairs) {
    const uint64_t bits = ordered_bits(p.first);
    for (int b = 0; b < 8; ++b) ++counts[b][(bits >> (8 * b)) & 0xFF];
  }
  auto scratch = std::make_unique_for_overwrite<Pair[]>(n);
  Pair* from = pairs.data();
  Pair* to = scratch.get();
  for (int b = 0; b < 8; ++b) {
    auto& count = counts[b];
    if (std::find(count.begin(), count.end(), n) != count.end()) continue;
    size_t start = 0;
    for (size_t& c : count) start += std::exchange(c, start);
    for (size_t i = 0; i < n; ++i) to[count[(ordered_bits(from[i].first) >> (8 * b)) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != pairs.data()) std::copy(from, from + n, pairs.data());
}

}  // namespace

void ArtIndex::insert_int64_keys(std::vector<std::pair<int64_t, uint64_t>>& pairs) {
  // Below this many keys the tree stays in the cache anyway.
  constexpr size_t kSortedInsertMin = 4096;
  if (pairs.size() >= kSortedInsertMin) sort_by_key(pairs);
  char key[8];
  for (const auto& [value, row] : pairs) {
    const uint64_t bits = ordered_bits(value);
    for (int i = 0; i < 8; ++i) key[i] = static_cast<char>(static_cast<uint8_t>(bits >> (56 - 8 * i)));
    insert(std::string_view(key, 8), row);
  }
}

void ArtIndex::insert_string_keys(std::vector<std::pair<std::string_view, uint64_t>>& pairs) {
  // Below this many keys the tree stays in the cache anyway.
  constexpr size_t kSortedInsertMin = 4096;
  // A text's escaped key keeps the texts' order as unsigned bytes (a proper
  // prefix first), so the texts sort as the keys would; rows of one text
  // keep their order.
  if (pairs.size() >= kSortedInsertMin) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  std::string key;
  for (const auto& [text, row] : pairs) {
    key.clear();
    append_art_text_key(key, text);
    insert(key, row);
  }
}

bool ArtIndex::remove(std::string_view key, uint64_t row) {
  ArtNode* node = &root_;
  size_t depth = 0;
  while (true) {
    const std::string& prefix = node->prefix;
    if (key.size() - depth < prefix.size() || key.substr(depth, prefix.size()) != prefix) return false;
    depth += prefix.size();
    if (depth == key.size()) break;
    ArtChild* child = node->child(static_cast<uint8_t>(key[depth]));
    if (!child) return false;
    depth += 1;
    if (child->is_inline() || child->is_prefix_leaf()) {
      // A leaf holds exactly one key and row; it becomes a node (left
      // without rows) only when its row goes.
      const bool same = child->is_inline() ? depth == key.size() && child->inline_row() == row
                                           : key.substr(depth) == child->leaf_prefix() && child->leaf_row() == row;
      if (!same) return false;
      child->expand()->leaf_row.reset();
      return true;
    }
    node = child->node();
  }
  if (node->leaf_row == row) {
    if (node->duplicate_rows.empty()) {
      node->leaf_row.reset();
    } else {
      node->leaf_row = node->duplicate_rows.front();
      node->duplicate_rows.erase(node->duplicate_rows.begin());
    }
    return true;
  }
  auto it = std::find(node->duplicate_rows.begin(), node->duplicate_rows.end(), row);
  if (it == node->duplicate_rows.end()) return false;
  node->duplicate_rows.erase(it);
  return true;
}

void ArtIndex::note_removed(bool removed) {
  if (removed && entry_count_ > 0) --entry_count_;
  modified_ = true;
}

std::vector<uint64_t> ArtIndex::range_scan(const std::optional<std::string>& lower, bool lower_inclusive,
                                           const std::optional<std::string>& upper, bool upper_inclusive,
                                           uint64_t limit) const {
  Scan scan{lower, lower_inclusive, upper, upper_inclusive, limit, {}, {}};
  if (limit == 0) return {};
  scan.visit(root_);
  return std::move(scan.out);
}

void ArtIndex::clear() {
  root_ = ArtNode();
  entry_count_ = 0;
  modified_ = true;
}

}  // namespace tolv
