#include "core/storage/index/art_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>

namespace tolv {
namespace art_index_test {

using Rows = std::vector<uint64_t>;
constexpr uint64_t kAll = std::numeric_limits<uint64_t>::max();

std::string hex(const std::optional<std::string>& key) {
  if (!key) return "<none>";
  std::string out;
  for (unsigned char c : *key) {
    static const char* digits = "0123456789ABCDEF";
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(ArtKey, KeysAreByteComparable) {
  struct Case {
    Value value;
    std::string key;
  };
  std::vector<Case> cases = {
      {Value::int64(1), "80 00 00 00 00 00 00 01"},
      {Value::int64(-1), "7F FF FF FF FF FF FF FF"},
      {Value::int32(-2), "7F FF FF FE"},
      {Value::int8(5), "85"},
      {Value::uint16(258), "01 02"},
      {Value::float64(1.0), "BF F0 00 00 00 00 00 00"},
      {Value::float64(-1.0), "40 0F FF FF FF FF FF FF"},
      {Value::float64(0.0), "80 00 00 00 00 00 00 00"},
      {Value::float64(-0.0), "7F FF FF FF FF FF FF FF"},
      {Value::float32(1.0f), "BF 80 00 00"},
      {Value::string("ab"), "61 62 00"},
      {Value::string(std::string("a\0b", 3)), "61 01 01 62 00"},
      {Value::string(""), "00"},
      {Value::blob({0x01}), "01 02 00"},
      {Value::boolean(true), "01"},
      {Value::date(0), "80 00 00 00"},
      {Value::internal_id(1, 2), "00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02"},
      {Value::interval(-1, 0, 1), "7F FF FF FF 80 00 00 00 80 00 00 00 00 00 00 01"},
      {Value::int128(-1), "7F FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"},
      {Value::union_value("u", Value::int8(0)), "00 00 00 01 75 80"},
      {Value::union_value("u", Value()), "00 00 00 01 75"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(encode_art_key(c.value)), c.key) << c.value.to_debug_string();
  for (const Value& none : {Value(), Value::list({}), Value::map({}), Value::struct_value({})}) {
    EXPECT_FALSE(encode_art_key(none).has_value());
  }
  // Order follows the values within a kind.
  std::vector<double> doubles = {-std::numeric_limits<double>::infinity(), -2.5, -0.0, 0.0, 1e-300, 3.0,
                                 std::numeric_limits<double>::infinity()};
  for (size_t i = 1; i < doubles.size(); ++i) {
    EXPECT_LT(*encode_art_key(Value::float64(doubles[i - 1])), *encode_art_key(Value::float64(doubles[i])));
  }
}

TEST(ArtIndex, FiveInt64KeysShareOneCompressedNode) {
  ArtIndex index("t_pk_idx");
  for (int64_t k = 1; k <= 5; ++k) index.insert(*encode_art_key(Value::int64(k)), static_cast<uint64_t>(k - 1));
  const ArtNode& root = index.root();
  EXPECT_EQ(root.kind(), ArtNodeKind::Node4);
  EXPECT_EQ(root.child_count(), 1);
  ASSERT_NE(root.child(0x80), nullptr);
  const ArtNode* inner = root.child(0x80)->node();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->prefix, std::string(6, '\0'));
  EXPECT_EQ(inner->kind(), ArtNodeKind::Node16);
  EXPECT_EQ(inner->child_count(), 5);
  // Each key ends right after its last byte with one row: the row is held
  // in the parent's slot, with no node of its own.
  for (uint8_t b = 1; b <= 5; ++b) {
    const ArtChild* leaf = inner->child(b);
    ASSERT_NE(leaf, nullptr);
    EXPECT_TRUE(leaf->is_inline());
    EXPECT_EQ(leaf->inline_row(), b - 1u);
  }
  EXPECT_EQ(index.entry_count(), 5u);
  EXPECT_TRUE(index.modified());
}

TEST(ArtIndex, LeavesBecomeNodesWhenTheyMustHoldMore) {
  auto all = [](const ArtIndex& index) { return index.range_scan(std::nullopt, true, std::nullopt, true, kAll); };
  ArtIndex index("i");
  index.insert("ab", 1);
  index.insert("ac", 2);  // "ab" and "ac" end in their parent's slots
  index.insert("ab", 3);  // a second row for "ab"
  index.insert("acd", 4);  // a key running on past "ac"
  constexpr uint64_t kHigh = std::numeric_limits<uint64_t>::max();
  index.insert("ae", kHigh);  // too large to be held inline
  EXPECT_EQ(all(index), (Rows{1, 3, 2, 4, kHigh}));
  EXPECT_EQ(index.range_scan(std::string("ac"), false, std::nullopt, true, kAll), (Rows{4, kHigh}));
  EXPECT_FALSE(index.remove("acd", 2));
  EXPECT_FALSE(index.remove("acdx", 4));
  EXPECT_TRUE(index.remove("ac", 2));
  EXPECT_TRUE(index.remove("ae", kHigh));
  ArtIndex copy = index;
  EXPECT_EQ(all(copy), (Rows{1, 3, 4}));
  copy.insert("ac", 5);
  EXPECT_EQ(all(copy), (Rows{1, 3, 5, 4}));
  EXPECT_EQ(all(index), (Rows{1, 3, 4}));

  // A key with bytes left after its child's byte keeps them in a small
  // leaf; bounds inside those bytes, a removal naming other bytes, a key
  // running into them and a copy all see the whole key.
  ArtIndex tail("i");
  tail.insert("bxyz", 7);
  const ArtChild* leaf = tail.root().child('b');
  ASSERT_NE(leaf, nullptr);
  EXPECT_TRUE(leaf->is_prefix_leaf());
  EXPECT_EQ(leaf->leaf_prefix(), "xyz");
  tail.insert("q", 8);
  ASSERT_NE(tail.root().child('b'), nullptr);
  EXPECT_EQ(all(tail), (Rows{7, 8}));
  EXPECT_EQ(tail.range_scan(std::string("bxy"), true, std::string("bxz"), false, kAll), (Rows{7}));
  EXPECT_EQ(tail.range_scan(std::string("bxz"), true, std::nullopt, true, kAll), (Rows{8}));
  EXPECT_EQ(tail.range_scan(std::nullopt, true, std::string("bxyz"), false, kAll), Rows{});
  EXPECT_FALSE(tail.remove("bxy", 7));
  EXPECT_FALSE(tail.remove("bxyzz", 7));
  ArtIndex tail_copy = tail;
  tail.insert("bxya", 9);
  EXPECT_EQ(all(tail), (Rows{9, 7, 8}));
  EXPECT_EQ(all(tail_copy), (Rows{7, 8}));
  EXPECT_TRUE(tail_copy.remove("bxyz", 7));
  EXPECT_EQ(all(tail_copy), (Rows{8}));
}

TEST(ArtIndex, RangeScansFollowBoundsAndLimit) {
  ArtIndex index("i");
  for (int64_t k = 1; k <= 5; ++k) index.insert(*encode_art_key(Value::int64(k)), static_cast<uint64_t>(k - 1));
  auto key = [](int64_t k) { return encode_art_key(Value::int64(k)); };
  EXPECT_EQ(index.range_scan(key(2), true, key(4), false, kAll), (Rows{1, 2}));
  EXPECT_EQ(index.range_scan(key(2), false, key(4), true, kAll), (Rows{2, 3}));
  EXPECT_EQ(index.range_scan(std::nullopt, false, std::nullopt, false, 2), (Rows{0, 1}));
  EXPECT_EQ(index.range_scan(key(3), true, key(3), true, 1), (Rows{2}));
  EXPECT_EQ(index.range_scan(key(9), true, std::nullopt, true, kAll), Rows{});
  EXPECT_EQ(index.range_scan(std::nullopt, true, std::nullopt, true, 0), Rows{});
}

TEST(ArtIndex, DuplicateRowsAndRemoval) {
  ArtIndex index("i");
  std::string k = *encode_art_key(Value::string("x"));
  index.insert(k, 7);
  index.insert(k, 9);
  EXPECT_EQ(index.range_scan(k, true, k, true, kAll), (Rows{7, 9}));
  EXPECT_TRUE(index.remove(k, 7));
  EXPECT_EQ(index.range_scan(k, true, k, true, kAll), (Rows{9}));
  EXPECT_FALSE(index.remove(k, 7));
  EXPECT_FALSE(index.remove(*encode_art_key(Value::string("y")), 9));
  EXPECT_FALSE(index.remove(*encode_art_key(Value::string("xy")), 9));
  index.insert("", 3);  // ignored
  EXPECT_EQ(index.entry_count(), 2u);
}

TEST(ArtIndex, ChildrenAreScannedInByteOrder) {
  ArtIndex index("i");
  index.insert(std::string("\x05", 1), 0);
  index.insert(std::string("\x02", 1), 1);
  EXPECT_EQ(index.range_scan(std::nullopt, true, std::nullopt, true, kAll), (Rows{1, 0}));
}

TEST(ArtIndex, KeysThatArePrefixesOfOthers) {
  // "a" ends inside the compressed prefix of "ab"'s leaf; "a\0" extends it.
  for (std::vector<std::string> order : {std::vector<std::string>{"ab", "a", std::string("a\0", 2)},
                                         std::vector<std::string>{"a", "ab", std::string("a\0", 2)},
                                         std::vector<std::string>{std::string("a\0", 2), "ab", "a"}}) {
    ArtIndex index("i");
    std::map<std::string, uint64_t> rows;
    for (size_t i = 0; i < order.size(); ++i) {
      index.insert(order[i], i);
      rows[order[i]] = i;
    }
    Rows in_key_order;
    for (const auto& [key, row] : rows) in_key_order.push_back(row);
    EXPECT_EQ(index.range_scan(std::nullopt, true, std::nullopt, true, kAll), in_key_order);
    for (const auto& [key, row] : rows) EXPECT_EQ(index.range_scan(key, true, key, true, kAll), Rows{row});
    EXPECT_EQ(index.range_scan(std::string("a\0", 2), true, std::nullopt, true, kAll),
              (Rows{rows[std::string("a\0", 2)], rows["ab"]}));
    EXPECT_FALSE(index.remove("", 0));
    EXPECT_FALSE(index.remove("abc", 0));
    for (const auto& [key, row] : rows) EXPECT_TRUE(index.remove(key, row));
    EXPECT_EQ(index.range_scan(std::nullopt, true, std::nullopt, true, kAll), Rows{});
  }
  // A long key ending inside another key's prefix, deep in the tree.
  ArtIndex index("i");
  index.insert("abcdefgh", 1);
  index.insert("abcd", 2);
  index.insert("abcdefgx", 3);
  index.insert("ab", 4);
  EXPECT_EQ(index.range_scan(std::nullopt, true, std::nullopt, true, kAll), (Rows{4, 2, 1, 3}));
}

TEST(ArtIndex, MatchesASortedMapUnderRandomInsertsRemovesAndCopies) {
  std::mt19937_64 rng(7);
  ArtIndex index("i");
  std::multimap<std::string, uint64_t> model;
  for (uint64_t row = 0; row < 3000; ++row) {
    std::string key;
    size_t len = 1 + rng() % 4;
    static constexpr char kBytes[] = {'\x00', '\x01', 'a', 'b', '\xff'};
    for (size_t i = 0; i < len; ++i) key.push_back(kBytes[rng() % 5]);
    if (rng() % 4 == 0 && !model.empty()) {
      auto it = std::next(model.begin(), static_cast<long>(rng() % model.size()));
      EXPECT_TRUE(index.remove(it->first, it->second));
      model.erase(it);
    } else {
      index.insert(key, row);
      model.emplace(key, row);
    }
  }
  // Keys over all 256 byte values grow nodes to Node256.
  for (int b = 0; b < 256; ++b) {
    std::string key = "z";
    key.push_back(static_cast<char>(b));
    index.insert(key, 10000 + b);
    model.emplace(key, 10000 + b);
  }
  EXPECT_EQ(index.root().child('z')->node()->kind(), ArtNodeKind::Node256);
  ArtIndex copy = index;
  index.insert("zz-later", 1);
  Rows expected;
  for (const auto& [key, row] : model) expected.push_back(row);
  EXPECT_EQ(copy.range_scan(std::nullopt, true, std::nullopt, true, kAll), expected);
  // Bounded windows (both inclusivities, keys present or not) agree with
  // the model too.
  static constexpr char kBound[] = {'\x00', '\x01', 'a', 'b', 'z', '\xff'};
  for (int w = 0; w < 300; ++w) {
    std::string lo, hi;
    for (size_t i = 0, n = rng() % 4; i < n; ++i) lo.push_back(kBound[rng() % 6]);
    for (size_t i = 0, n = rng() % 4; i < n; ++i) hi.push_back(kBound[rng() % 6]);
    bool lo_in = rng() % 2, hi_in = rng() % 2;
    Rows window;
    for (const auto& [key, row] : model) {
      int a = key.compare(lo), b = key.compare(hi);
      if ((a > 0 || (a == 0 && lo_in)) && (b < 0 || (b == 0 && hi_in))) window.push_back(row);
    }
    EXPECT_EQ(copy.range_scan(lo, lo_in, hi, hi_in, kAll), window);
    Rows first = window.empty() ? Rows{} : Rows{window[0]};
    EXPECT_EQ(copy.range_scan(lo, lo_in, hi, hi_in, 1), first);
  }
}

// Every node's prefix, rows and children in byte order, as text. Not its
// kind: a split leaves a node's kind as it was, so kinds follow the order in
// which keys arrived.
std::string shape(const ArtNode& node) {
  std::string out = "(" + hex(node.prefix);
  if (node.leaf_row) out += " r" + std::to_string(*node.leaf_row);
  for (uint64_t r : node.duplicate_rows) out += " d" + std::to_string(r);
  node.for_each_child_sorted([&](uint8_t byte, const ArtChild& child) {
    out += " " + std::to_string(byte) + ":";
    if (child.is_inline()) {
      out += "i" + std::to_string(child.inline_row());
    } else if (child.is_prefix_leaf()) {
      out += "p" + hex(std::string(child.leaf_prefix())) + "/" + std::to_string(child.leaf_row());
    } else {
      out += shape(*child.node());
    }
    return true;
  });
  return out + ")";
}

TEST(ArtIndex, Int64KeysTakenTogetherBuildTheTreeOfInsertsOneByOne) {
  // Sizes on both sides of the sorted path; keys spread over the whole
  // range, crowded into a few values (repeated keys keep their rows'
  // order), or a shuffled run of small numbers, as a COPY of ids gives.
  std::mt19937_64 rng(11);
  for (size_t n : {size_t{0}, size_t{1}, size_t{300}, size_t{4096}, size_t{20000}}) {
    for (int spread = 0; spread < 3; ++spread) {
      std::vector<std::pair<int64_t, uint64_t>> pairs;
      for (size_t i = 0; i < n; ++i) {
        int64_t key = spread == 0   ? static_cast<int64_t>(rng())
                      : spread == 1 ? static_cast<int64_t>(rng() % 7) - 3
                                    : static_cast<int64_t>(i);
        pairs.emplace_back(key, 100 + i);
      }
      if (spread == 2) std::shuffle(pairs.begin(), pairs.end(), rng);
      if (n > 2) {
        pairs[0].first = std::numeric_limits<int64_t>::min();
        pairs[1].first = std::numeric_limits<int64_t>::max();
      }
      ArtIndex one_by_one("a");
      one_by_one.insert("\x80", 7);  // an entry before, as an append finds
      for (const auto& [key, row] : pairs) one_by_one.insert(*encode_art_key(Value::int64(key)), row);
      ArtIndex together("b");
      together.insert("\x80", 7);
      together.insert_int64_keys(pairs);
      EXPECT_EQ(shape(together.root()), shape(one_by_one.root())) << n << " " << spread;
      EXPECT_EQ(together.entry_count(), one_by_one.entry_count());
      EXPECT_EQ(together.range_scan(std::nullopt, true, std::nullopt, true, kAll),
                one_by_one.range_scan(std::nullopt, true, std::nullopt, true, kAll));
    }
  }
}

TEST(ArtIndex, StringKeysTakenTogetherBuildTheTreeOfInsertsOneByOne) {
  // Texts that share prefixes, the empty text, long texts, texts that are
  // prefixes of others, bytes 0x00 and 0x01 (escaped in the key) and bytes
  // past 0x7F, some repeated (their rows keep their order); sizes on both
  // sides of the sorted path.
  const std::vector<std::string> fixed = {"",
                                          "a",
                                          "ab",
                                          "abc",
                                          std::string("a\0", 2),
                                          std::string("a\0\0", 3),
                                          std::string("a\1", 2),
                                          std::string("\0", 1),
                                          "\x01\x02",
                                          "\xC3\xA9t\xC3\xA9",
                                          "\xFF\xFE",
                                          std::string(300, 'x'),
                                          std::string(300, 'x') + "y",
                                          std::string(299, 'x')};
  const std::string alphabet = std::string("\0\1ab\x7F\x80\xFF", 7);
  std::mt19937_64 rng(5);
  for (size_t n : {size_t{0}, size_t{1}, size_t{14}, size_t{4096}, size_t{20000}}) {
    std::vector<std::string> texts;
    for (size_t i = 0; i < n; ++i) {
      if (i < fixed.size()) {
        texts.push_back(fixed[i]);
      } else if (i % 5 == 0) {
        texts.push_back(texts[rng() % texts.size()]);  // a repeat
      } else if (i % 5 == 1) {
        texts.push_back("id-" + std::to_string(rng() % 100000));
      } else {
        std::string text(rng() % 12, '\0');
        for (char& c : text) c = alphabet[rng() % alphabet.size()];
        texts.push_back(std::move(text));
      }
    }
    std::vector<std::pair<std::string_view, uint64_t>> pairs;
    for (size_t i = 0; i < n; ++i) pairs.emplace_back(texts[i], 100 + i);
    ArtIndex one_by_one("a");
    one_by_one.insert(std::string("b\0", 2), 7);  // an entry before, as an append finds
    for (const auto& [text, row] : pairs) one_by_one.insert(*encode_art_key(Value::string(std::string(text))), row);
    ArtIndex together("b");
    together.insert(std::string("b\0", 2), 7);
    together.insert_string_keys(pairs);
    EXPECT_EQ(shape(together.root()), shape(one_by_one.root())) << n;
    EXPECT_EQ(together.entry_count(), one_by_one.entry_count());
    EXPECT_EQ(together.range_scan(std::nullopt, true, std::nullopt, true, kAll),
              one_by_one.range_scan(std::nullopt, true, std::nullopt, true, kAll));
  }
}

TEST(ArtIndex, StringKeysSharingLongHeadsAreSortedAsTheirTexts) {
  // Many texts behind shared heads of several lengths (up to past the depth
  // where whole texts are compared), with tails of zero bytes, texts that
  // end where others go on, and repeats: taken together, the pairs end up
  // sorted as a stable sort of the texts leaves them, and the tree is that
  // of inserts one by one.
  const std::string alphabet = std::string("\0\1ab\xFF", 5);
  std::mt19937_64 rng(17);
  std::vector<std::string> texts;
  for (size_t i = 0; i < 12000; ++i) {
    if (i % 7 == 0 && !texts.empty()) {
      texts.push_back(texts[rng() % texts.size()]);
      continue;
    }
    const size_t heads[] = {0, 7, 8, 9, 16, 530, 1000};
    std::string text(heads[rng() % 7], 'h');
    const size_t tail = rng() % 11;
    for (size_t k = 0; k < tail; ++k) text.push_back(alphabet[rng() % alphabet.size()]);
    texts.push_back(std::move(text));
  }
  std::vector<std::pair<std::string_view, uint64_t>> pairs;
  for (size_t i = 0; i < texts.size(); ++i) pairs.emplace_back(texts[i], i);
  auto sorted = pairs;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ArtIndex one_by_one("a");
  for (const auto& [text, row] : pairs) one_by_one.insert(*encode_art_key(Value::string(std::string(text))), row);
  ArtIndex together("b");
  together.insert_string_keys(pairs);
  EXPECT_TRUE(pairs == sorted);
  EXPECT_EQ(shape(together.root()), shape(one_by_one.root()));
  EXPECT_EQ(together.entry_count(), one_by_one.entry_count());
}

// Keys removed for good leave nothing behind: rounds of new keys, each
// removed again, keep the tree at the size of what it holds, and lookups
// and scans of the keys that stay are right. Every node kind gives up
// children (4 keys under a node, 16, 48, 256).
TEST(ArtIndex, RemovedLeavesLeaveTheTree) {
  auto count = [](const ArtNode& root) {
    size_t slots = 0;
    std::vector<const ArtNode*> todo{&root};
    while (!todo.empty()) {
      const ArtNode* node = todo.back();
      todo.pop_back();
      node->for_each_child_sorted([&](uint8_t, const ArtChild& child) {
        ++slots;
        if (const ArtNode* inner = child.node()) todo.push_back(inner);
        return true;
      });
    }
    return slots;
  };
  ArtIndex index("idx");
  const int64_t kept = 7;
  index.insert(*encode_art_key(Value::int64(kept)), 1000000);
  for (const int64_t fan : {3, 15, 40, 200}) {
    for (int64_t round = 0; round < 20; ++round) {
      const int64_t base = 1000 + round * 256 * 256 + fan * 1000000;
      for (int64_t k = 0; k < fan; ++k) index.insert(*encode_art_key(Value::int64(base + k)), static_cast<uint64_t>(k));
      for (int64_t k = 0; k < fan; k += 2) EXPECT_TRUE(index.remove(*encode_art_key(Value::int64(base + k)), static_cast<uint64_t>(k)));
      for (int64_t k = 1; k < fan; k += 2) {
        const std::string key = *encode_art_key(Value::int64(base + k));
        EXPECT_EQ(index.range_scan(key, true, key, true), Rows{static_cast<uint64_t>(k)});
      }
      for (int64_t k = 1; k < fan; k += 2) EXPECT_TRUE(index.remove(*encode_art_key(Value::int64(base + k)), static_cast<uint64_t>(k)));
    }
  }
  EXPECT_EQ(index.range_scan(std::nullopt, true, std::nullopt, true), Rows{1000000});
  // Nothing of the rounds stays: the kept key's path alone.
  EXPECT_LE(count(index.root()), 3u);
}

}  // namespace art_index_test
}  // namespace tolv
