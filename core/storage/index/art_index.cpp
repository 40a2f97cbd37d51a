#include "core/storage/index/art_index.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "core/storage/index/art_fixed_keys.h"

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

// A stable sort of the pairs by `bits(pair)`, of which only the low
// `bytes` bytes may be set: least significant byte first, one counting
// pass per byte, skipping bytes every key shares.
template <typename Pair, typename Bits>
void sort_by_bits(std::vector<Pair>& pairs, int bytes, Bits bits) {
  const size_t n = pairs.size();
  std::vector<std::array<size_t, 256>> counts(static_cast<size_t>(bytes));
  for (auto& c : counts) c.fill(0);
  for (const Pair& p : pairs) {
    const uint64_t b = bits(p);
    for (int i = 0; i < bytes; ++i) ++counts[static_cast<size_t>(i)][(b >> (8 * i)) & 0xFF];
  }
  auto scratch = std::make_unique_for_overwrite<Pair[]>(n);
  Pair* from = pairs.data();
  Pair* to = scratch.get();
  for (int i = 0; i < bytes; ++i) {
    auto& count = counts[static_cast<size_t>(i)];
    if (std::find(count.begin(), count.end(), n) != count.end()) continue;
    size_t start = 0;
    for (size_t& c : count) start += std::exchange(c, start);
    for (size_t k = 0; k < n; ++k) to[count[(bits(from[k]) >> (8 * i)) & 0xFF]++] = from[k];
    std::swap(from, to);
  }
  if (from != pairs.data()) std::copy(from, from + n, pairs.data());
}

// Below this many keys the tree stays in the cache anyway: no sort first.
constexpr size_t kSortedInsertMin = 4096;

// Texts sort as their escaped keys do (unsigned bytes, a proper prefix
// first). The sort below orders them by eight bytes at a time: each text's
// next eight bytes read as one big-endian word (zeros past its end) and
// how many of them it has (9 for more than eight), so that a text that
// ends sorts before one that goes on with zero bytes. Runs equal in all
// of that and longer than eight bytes go on to the next eight; a run
// equal with fewer is of equal texts. Ties keep their order (stable).
using TextPair = std::pair<std::string_view, uint64_t>;

struct TextWord {
  uint64_t word;
  uint32_t length;  // bytes from the depth on, at most 9
  uint32_t index;   // position in the range: the tie-break
};

TextWord text_word(std::string_view text, size_t depth, uint32_t index) {
  const size_t left = text.size() > depth ? text.size() - depth : 0;
  const size_t take = std::min<size_t>(left, 8);
  uint64_t word = 0;
  for (size_t i = 0; i < take; ++i) word |= uint64_t{static_cast<uint8_t>(text[depth + i])} << (56 - 8 * i);
  return TextWord{word, static_cast<uint32_t>(std::min<size_t>(left, 9)), index};
}

constexpr size_t kWordSortMaxDepth = 512;

// How many texts ahead the sort and the inserts fetch text bytes.
constexpr size_t kTextPrefetchDistance = 16;

void prefetch_text(std::string_view text, size_t depth) {
  if (depth < text.size()) __builtin_prefetch(text.data() + depth);
}

void sort_texts(TextPair* pairs, size_t n, size_t depth, std::vector<TextWord>& words, std::vector<TextPair>& moved) {
  if (n < 2) return;
  // Bytes every text of the range shares (a common head, as "user-" in
  // "user-17") need no pass of their own.
  auto from_depth = [&depth](std::string_view text) { return text.substr(std::min(depth, text.size())); };
  const std::string_view head = from_depth(pairs[0].first);
  size_t common = head.size();
  for (size_t i = 1; i < n && common > 0; ++i) {
    const std::string_view text = from_depth(pairs[i].first);
    const size_t limit = std::min(common, text.size());
    common = static_cast<size_t>(std::mismatch(head.begin(), head.begin() + limit, text.begin()).first - head.begin());
  }
  depth += common;
  // Few texts, or texts that share a long head, are compared whole (which
  // also bounds the recursion).
  if (n <= 16 || depth >= kWordSortMaxDepth) {
    std::stable_sort(pairs, pairs + n,
                     [&from_depth](const TextPair& a, const TextPair& b) { return from_depth(a.first) < from_depth(b.first); });
    return;
  }
  words.resize(n);
  for (size_t i = 0; i < n; ++i) {
    // Sorted texts lie all over memory: the bytes of texts a few on are
    // fetched while this one is read.
    if (i + kTextPrefetchDistance < n) prefetch_text(pairs[i + kTextPrefetchDistance].first, depth);
    words[i] = text_word(pairs[i].first, depth, static_cast<uint32_t>(i));
  }
  std::sort(words.begin(), words.end(), [](const TextWord& a, const TextWord& b) {
    if (a.word != b.word) return a.word < b.word;
    if (a.length != b.length) return a.length < b.length;
    return a.index < b.index;
  });
  moved.assign(pairs, pairs + n);
  // The runs that go on, as (start, count), found before the recursion
  // reuses `words`.
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && words[j].word == words[i].word && words[j].length == words[i].length) ++j;
    if (words[i].length == 9 && j - i > 1) runs.emplace_back(i, j - i);
    i = j;
  }
  for (size_t i = 0; i < n; ++i) pairs[i] = moved[words[i].index];
  for (const auto& [start, count] : runs) sort_texts(pairs + start, count, depth + 8, words, moved);
}

}  // namespace

void ArtIndex::insert_int64_keys(std::vector<std::pair<int64_t, uint64_t>>& pairs) {
  if (pairs.size() >= kSortedInsertMin) {
    sort_by_bits(pairs, 8, [](const std::pair<int64_t, uint64_t>& p) { return ordered_bits(p.first); });
  }
  char key[8];
  for (const auto& [value, row] : pairs) {
    const uint64_t bits = ordered_bits(value);
    for (int i = 0; i < 8; ++i) key[i] = static_cast<char>(static_cast<uint8_t>(bits >> (56 - 8 * i)));
    insert(std::string_view(key, 8), row);
  }
}

void insert_fixed_width_keys(ArtIndex& index, std::vector<std::pair<uint64_t, uint64_t>>& pairs, size_t width) {
  if (width == 0 || width > 8) return;
  if (pairs.size() >= kSortedInsertMin) {
    sort_by_bits(pairs, static_cast<int>(width), [](const std::pair<uint64_t, uint64_t>& p) { return p.first; });
  }
  char key[8];
  for (const auto& [bits, row] : pairs) {
    for (size_t i = 0; i < width; ++i) key[i] = static_cast<char>(static_cast<uint8_t>(bits >> (8 * (width - 1 - i))));
    index.insert(std::string_view(key, width), row);
  }
}

void ArtIndex::insert_string_keys(std::vector<std::pair<std::string_view, uint64_t>>& pairs) {
  if (pairs.size() >= kSortedInsertMin) {
    std::vector<TextWord> words;
    std::vector<TextPair> moved;
    sort_texts(pairs.data(), pairs.size(), 0, words, moved);
  }
  std::string key;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i + kTextPrefetchDistance < pairs.size()) prefetch_text(pairs[i + kTextPrefetchDistance].first, 0);
    key.clear();
    append_art_text_key(key, pairs[i].first);
    insert(key, pairs[i].second);
  }
}

bool ArtIndex::remove(std::string_view key, uint64_t row) {
  ArtNode* node = &root_;
  size_t depth = 0;
  // The nodes passed below the root, each with its parent and the byte it
  // hangs under: a node left with neither rows nor children leaves its
  // parent too.
  std::vector<std::pair<ArtNode*, uint8_t>> path;
  auto prune = [&] {
    while (!path.empty() && node->child_count() == 0 && !node->has_rows() && node->duplicate_rows.empty()) {
      auto [parent, byte] = path.back();
      path.pop_back();
      parent->remove_child(byte);
      node = parent;
    }
  };
  while (true) {
    const std::string& prefix = node->prefix;
    if (key.size() - depth < prefix.size() || key.substr(depth, prefix.size()) != prefix) return false;
    depth += prefix.size();
    if (depth == key.size()) break;
    const auto byte = static_cast<uint8_t>(key[depth]);
    ArtChild* child = node->child(byte);
    if (!child) return false;
    depth += 1;
    if (child->is_inline() || child->is_prefix_leaf()) {
      // A leaf holds exactly one key and row: it leaves its parent with its
      // row (a key deleted for good costs nothing afterwards).
      const bool same = child->is_inline() ? depth == key.size() && child->inline_row() == row
                                           : key.substr(depth) == child->leaf_prefix() && child->leaf_row() == row;
      if (!same) return false;
      node->remove_child(byte);
      prune();
      return true;
    }
    path.emplace_back(node, byte);
    node = child->node();
  }
  if (node->leaf_row == row) {
    if (node->duplicate_rows.empty()) {
      node->leaf_row.reset();
      prune();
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
