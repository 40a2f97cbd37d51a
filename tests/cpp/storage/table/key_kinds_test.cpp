// Keys of every fixed-width kind read straight from Arrow arrays (COPY) and
// from typed chunks (CREATE INDEX, open) against the row-by-row path that
// reads each one as a value: the same key map, the same ART tree, the same
// refusals.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <set>

#include "core/common/columnar/arrow_vector.h"
#include "core/storage/table/node_table.h"

namespace tolv {
namespace key_kinds_test {

using Rows = std::vector<std::vector<Value>>;

// Every node's prefix, rows and children in byte order (not its kind,
// which follows the order keys arrived in).
std::string shape(const ArtNode& node) {
  // Each char goes through uint8_t before it is formatted, so a byte such as 0xC3 prints as c3 and
  // not as a negative number where char is signed.
  auto hex = [](std::string_view bytes) {
    std::string out;
    for (char c : bytes) out += fmt::format("{:02x}", static_cast<uint8_t>(c));
    return out;
  };
  // The text nests one pair of brackets per node, with its prefix in hex, then its own rows, then
  // its children. Comparing two trees is then a string comparison, and a failure message shows
  // where they part.
  std::string out = "(" + hex(node.prefix);
  // A node's own row is tagged r and its duplicates d, so a row that moved from one place to the
  // other changes the text.
  if (node.leaf_row) out += " r" + std::to_string(*node.leaf_row);
  for (uint64_t r : node.duplicate_rows) out += " d" + std::to_string(r);
  node.for_each_child_sorted([&](uint8_t byte, const ArtChild& child) {
    out += " " + std::to_string(byte) + ":";
    // The marks i and p keep a bare row apart from a leaf that has a prefix as well. Trees that
    // hold the same rows but chose another form of child therefore don't compare equal.
    if (child.is_inline()) {
      out += "i" + std::to_string(child.inline_row());
    } else if (child.is_prefix_leaf()) {
      out += "p" + hex(child.leaf_prefix()) + "/" + std::to_string(child.leaf_row());
    } else {
      out += shape(*child.node());
    }
    return true;
  });
  return out + ")";
}

// The range is half open and must lie within the keys, with begin no greater than end. The row
// count is set by hand beside the column, so both have to come from the same range.
ColumnBatch batch_of(const std::vector<Value>& keys, size_t begin, size_t end) {
  ColumnBatch batch;
  batch.num_rows = static_cast<int64_t>(end - begin);
  std::vector<Value> part(keys.begin() + static_cast<std::ptrdiff_t>(begin),
                          keys.begin() + static_cast<std::ptrdiff_t>(end));
  batch.columns.push_back(values_to_arrow(part));
  return batch;
}

Rows rows_of(const std::vector<Value>& keys) {
  Rows rows;
  for (const Value& k : keys) rows.push_back({k});
  return rows;
}

// Both tests below run once per entry, with keys drawn by keys_of: `make` supplies ordinary keys
// in bulk, while `extremes` names the bounds, signs and special floats that a run of numbers could
// miss.
struct KindCase {
  const char* name;
  LogicalType type;
  // The value of a number; many numbers give one key where the kind is
  // narrow (only the first is kept).
  std::function<Value(int64_t)> make;
  std::vector<Value> extremes;
};

// Casts wrap the narrow kinds: Int8 gives -128 for 0 and 127 for 255, then starts over at 256.
// Double runs from -312.5 at 0 to 0.0 at 2500 in steps of an eighth, which binary floats hold
// exactly. The UInt64 factor is odd, so its products wrap round 2^64 without two numbers giving
// the same key.
std::vector<KindCase> cases() {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  return {
      {"Int32", LogicalType::Int32, [](int64_t i) { return Value::int32(static_cast<int32_t>(i * 7919 - 20000000)); },
       {Value::int32(INT32_MIN), Value::int32(INT32_MAX), Value::int32(0), Value::int32(-1)}},
      {"Int16", LogicalType::Int16, [](int64_t i) { return Value::int16(static_cast<int16_t>(i * 13 - 30000)); },
       {Value::int16(INT16_MIN), Value::int16(INT16_MAX), Value::int16(-1)}},
      {"Int8", LogicalType::Int8, [](int64_t i) { return Value::int8(static_cast<int8_t>(i % 256 - 128)); },
       {Value::int8(INT8_MIN), Value::int8(INT8_MAX)}},
      {"UInt64", LogicalType::UInt64, [](int64_t i) { return Value::uint64(static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ULL); },
       {Value::uint64(0), Value::uint64(UINT64_MAX), Value::uint64(static_cast<uint64_t>(kMax)),
        Value::uint64(static_cast<uint64_t>(kMax) + 1)}},
      {"UInt32", LogicalType::UInt32, [](int64_t i) { return Value::uint32(static_cast<uint32_t>(i * 104729)); },
       {Value::uint32(UINT32_MAX)}},
      {"UInt16", LogicalType::UInt16, [](int64_t i) { return Value::uint16(static_cast<uint16_t>(i * 11)); },
       {Value::uint16(UINT16_MAX)}},
      {"UInt8", LogicalType::UInt8, [](int64_t i) { return Value::uint8(static_cast<uint8_t>(i)); },
       {Value::uint8(UINT8_MAX)}},
      {"Double", LogicalType::Double, [](int64_t i) { return Value::float64(static_cast<double>(i - 2500) / 8.0); },
       {Value::float64(-0.0), Value::float64(0.0), Value::float64(nan), Value::float64(kInf), Value::float64(-kInf),
        Value::float64(std::numeric_limits<double>::denorm_min()), Value::float64(std::numeric_limits<double>::max()),
        Value::float64(-std::numeric_limits<double>::max()), Value::float64(0.1), Value::float64(1e16),
        Value::float64(123456789.0)}},
      {"Float", LogicalType::Float, [](int64_t i) { return Value::float32(static_cast<float>(i - 2500) / 4.0F); },
       {Value::float32(-0.0F), Value::float32(static_cast<float>(nan)), Value::float32(static_cast<float>(-kInf)),
        Value::float32(std::numeric_limits<float>::max()), Value::float32(0.1F)}},
      {"Bool", LogicalType::Bool, [](int64_t i) { return Value::boolean(i % 2 == 0); }, {}},
      {"Date", LogicalType::Date, [](int64_t i) { return Value::date(static_cast<int32_t>(i * 37 - 90000)); },
       {Value::date(0), Value::date(-1), Value::date(2932896), Value::date(-719528)}},
      {"Timestamp", LogicalType::Timestamp, [](int64_t i) { return Value::timestamp(i * 86400123457 - 1000000000000000); },
       {Value::timestamp(0), Value::timestamp(-1), Value::timestamp(253402300799999999)}},
      {"TimestampNs", LogicalType::TimestampNs, [](int64_t i) { return Value::timestamp_ns(i * 999999937 - 7); },
       {Value::timestamp_ns(kMax), Value::timestamp_ns(kMin + 1)}},
      {"TimestampMs", LogicalType::TimestampMs, [](int64_t i) { return Value::timestamp_ms(i * 3600001 - 5000000); },
       {Value::timestamp_ms(0)}},
      {"TimestampSec", LogicalType::TimestampSec, [](int64_t i) { return Value::timestamp_sec(i * 86399 - 7); },
       {Value::timestamp_sec(-62135596800)}},
      {"TimestampTz", LogicalType::TimestampTz, [](int64_t i) { return Value::timestamp_tz(i * 1000003 - 99); },
       {Value::timestamp_tz(0)}},
  };
}

// The keys of a case: its extremes, then values of numbers 0.. up to n
// keys, each display text once (one text is one key), shuffled.
std::vector<Value> keys_of(const KindCase& c, size_t n) {
  std::vector<Value> keys;
  // Texts are compared, not values, because the key map matches by display text: two values with
  // one text would be refused as duplicates when a test stores them.
  std::set<std::string> texts;
  auto add = [&](const Value& v) {
    if (texts.insert(v.to_display_string()).second) keys.push_back(v);
  };
  // Extremes go in first, so where a numbered value has the same text, the extreme is the one
  // kept.
  for (const Value& v : c.extremes) add(v);
  // The limit on i ends the loop for narrow kinds. Asked for 6000 keys, Int8 can never give more
  // than 256, so the loop gives up after 24000 numbers.
  for (int64_t i = 0; keys.size() < n && i < 4 * static_cast<int64_t>(n); ++i) add(c.make(i));
  // A fixed seed repeats the same order on each run, so a failure can be reproduced. Unshuffled,
  // the extremes would take the first rows and many kinds would arrive in ascending order.
  std::mt19937_64 rng(3);
  std::shuffle(keys.begin(), keys.end(), rng);
  return keys;
}

NodeTable keyed(LogicalType type) { return NodeTable(1, "T", {StorageColumn{"id", true, 0, static_cast<uint8_t>(type)}}); }

// Four tables get the same keys in the same order, so keys[i] must be row i in each, whichever
// path stored it. The row-by-row table is the reference. Look-ups come before the deletions, which
// change what two of the tables hold.
TEST(KeyKinds, KeysReadInPlaceMatchKeysReadAsValues) {
  for (const KindCase& c : cases()) {
    SCOPED_TRACE(c.name);
    // Wide kinds reach 6000 keys, more than the 4096 rows of one node group, so their rows run
    // into a second group.
    const std::vector<Value> keys = keys_of(c, 6000);
    const Rows rows = rows_of(keys);
    // Row by row, the index there first.
    NodeTable by_rows = keyed(c.type);
    // Built while the table is empty, the index gets its entries from the inserts alone.
    by_rows.build_art_index("pk");
    ASSERT_EQ(by_rows.insert_rows(rows, false, 0), keys.size());
    // COPY: two batches into a table whose index is there.
    NodeTable by_columns = keyed(c.type);
    by_columns.build_art_index("pk");
    // With 6000 keys each batch has 3000 rows, and the second one straddles the group boundary at
    // row 4096. Bool's two keys make two batches of one row.
    const size_t half = keys.size() / 2;
    const std::vector<ColumnBatch> batches = {batch_of(keys, 0, half), batch_of(keys, half, keys.size())};
    ASSERT_EQ(by_columns.append_columns(batches, false, 0), keys.size());
    // CREATE INDEX over stored rows, some deleted.
    NodeTable built_after = keyed(c.type);
    // No index is built here yet, so the look-ups below test this table's key map by itself.
    ASSERT_EQ(built_after.insert_rows(rows, false, 0), keys.size());
    // Open: the map and the index rebuilt from the rows.
    NodeTable opened = keyed(c.type);
    opened.build_art_index("pk");
    ASSERT_TRUE(opened.load_persisted_rows(rows));

    const std::string tree = shape(by_rows.art_index()->root());
    EXPECT_EQ(shape(by_columns.art_index()->root()), tree);
    EXPECT_EQ(shape(opened.art_index()->root()), tree);
    const std::vector<uint64_t> order = by_rows.art_range_scan(std::nullopt, true, std::nullopt, true);
    EXPECT_EQ(order.size(), keys.size());
    for (const NodeTable* t : {&by_columns, &opened, &built_after}) {
      for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_EQ(t->lookup_primary_key(keys[i]), i) << keys[i].to_debug_string();
        // The same key asked for as a string. The reference table's answer is what counts here,
        // found or not, rather than the row number i.
        const Value text = Value::string(keys[i].to_display_string());
        ASSERT_EQ(t->lookup_primary_key(text), by_rows.lookup_primary_key(text));
      }
      std::vector<uint64_t> found;
      // An empty result means that no key was missing. The rows found must follow the order of the
      // array, hence found[i] == i.
      EXPECT_EQ(t->lookup_primary_keys(*values_to_arrow(keys), found), std::nullopt);
      EXPECT_EQ(found.size(), keys.size());
      for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i], i);
    }
    // Rows 1, 4, 7 and so on go from both tables: from one that has a live index, and from one
    // whose index is built only afterwards.
    for (uint64_t row = 1; row < keys.size(); row += 3) {
      ASSERT_TRUE(by_rows.delete_row(row, false, 0));
      ASSERT_TRUE(built_after.delete_row(row, false, 0));
    }
    // Removal leaves emptied nodes behind: the scans agree, not the shapes.
    built_after.build_art_index("pk");
    EXPECT_EQ(built_after.art_range_scan(std::nullopt, true, std::nullopt, true),
              by_rows.art_range_scan(std::nullopt, true, std::nullopt, true));
  }
}

TEST(KeyKinds, DuplicateAndNullKeysAreRefusedAsRowByRow) {
  for (const KindCase& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<Value> keys = keys_of(c, 300);
    // Bool has just two keys, which is enough: keys[0] is stored beforehand and keys[1] is the new
    // one.
    ASSERT_GE(keys.size(), 2u);
    // A stored key again, a key given twice in the batches, a null key;
    // each after keys that are new.
    const std::vector<std::vector<Value>> refused = {
        {keys[1], keys[0]}, {keys[1], keys[1]}, {keys[1], Value()}};
    // Each faulty batch gets fresh tables holding keys[0] alone, so no refusal can affect the
    // next.
    for (const std::vector<Value>& batch : refused) {
      NodeTable by_rows = keyed(c.type);
      NodeTable by_columns = keyed(c.type);
      ASSERT_TRUE(by_rows.insert_rows(rows_of({keys[0]}), false, 0));
      ASSERT_TRUE(by_columns.insert_rows(rows_of({keys[0]}), false, 0));
      const auto want = by_rows.insert_rows(rows_of(batch), false, 0);
      ASSERT_FALSE(want);
      // One row per batch puts the fault in the second batch, after the first has already offered
      // keys[1]. The refusal must therefore undo or hold back work across batches.
      const auto got = by_columns.append_columns(std::vector{batch_of(batch, 0, 1), batch_of(batch, 1, 2)}, false, 0);
      ASSERT_FALSE(got);
      // The whole error is compared, so the column path has to name the same key, table and reason
      // as the row path.
      EXPECT_EQ(got.error(), want.error());
      EXPECT_EQ(by_columns.lookup_primary_key(keys[1]), std::nullopt) << "a refused batch leaves no key";
      EXPECT_EQ(by_columns.num_rows(), 1u);
    }
  }
}

}  // namespace key_kinds_test
}  // namespace tolv
