/*
 * Checks node groups, column chunks and zone maps directly, without a table around them. A group
 * spreads each appended row over one chunk per column, and a chunk keeps a zone map with the least
 * and greatest value it has seen. The zone map tests build a chunk from a list of values, then ask
 * can_skip whether an operator and a constant rule out the whole chunk. A wrong yes would lose
 * rows from a query while a wrong no merely costs a scan, so cases that can't be decided expect
 * false.
 */
#include "core/storage/table/node_group.h"

#include <gtest/gtest.h>

#include <limits>

#include <fmt/format.h>

namespace tolv {
namespace node_group_test {

// The order of the values matters to callers: the zone map tests put a NaN, a null or a larger
// blob first on purpose.
ColumnChunk chunk_of(std::vector<Value> values) { return ColumnChunk::from_values(std::move(values)); }

TEST(NodeGroup, AppendChecksColumnCountAndCapacity) {
  NodeGroup group(2, 0);
  auto bad = group.append_row({Value::int64(1), Value::int64(2), Value::int64(3)}, false, 0);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), StorageError::page("column count mismatch: expected 2 values, got 3"));
  // Exactly 4096 appends succeed after the refusal above, so the refused row took up no place in
  // the group. A null counts as a value when the columns are counted.
  for (int i = 0; i < 4096; ++i) ASSERT_TRUE(group.append_row({Value::int64(i), Value()}, false, 0).has_value());
  auto full = group.append_row({Value::int64(1), Value()}, false, 0);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), StorageError::page("node group is already full"));
  EXPECT_EQ(group.num_rows(), 4096u);
  EXPECT_EQ(group.chunks()[0].size(), 4096u);
}

TEST(NodeGroup, TransactionalAppendsAreRecordedPerVector) {
  NodeGroup group(1, 4096);
  // Version records must exist before the appends. The group named plain below skips this call,
  // and its transactional append leaves no record at all.
  group.ensure_version_info();
  // Only the last row is appended as transactional, under number 7. Row 1024 is slot 0 of vector
  // 1, since vector 0 covers rows 0 to 1023, and so vector 0 must stay empty.
  for (int i = 0; i < 1025; ++i) ASSERT_TRUE(group.append_row({Value::int64(i)}, i == 1024, 7).has_value());
  const VersionInfo& info = *group.version_info();
  EXPECT_EQ(info.vector(1).inserted().at(7), std::vector<uint32_t>{0});
  EXPECT_TRUE(info.vector(0).inserted().empty());
  // The row is given by its place in the group, 1024, not by its place in the table, which would
  // be 4096 + 1024 = 5120.
  EXPECT_EQ(info.inserted_by(1024), std::vector<uint64_t>{7});
  NodeGroup plain(1, 0);
  ASSERT_TRUE(plain.append_row({Value::int64(1)}, true, 7).has_value());
  EXPECT_EQ(plain.version_info(), nullptr);
  // Copies are deep.
  NodeGroup copy = group;
  // The delete is recorded after the copy was taken. If both groups shared one version record, it
  // would show up in the copy too.
  group.version_info()->record_delete(9, 3);
  EXPECT_TRUE(copy.version_info()->deleted_by(3).empty());
  EXPECT_EQ(group.version_info()->deleted_by(3), std::vector<uint64_t>{9});
}

TEST(ColumnChunk, SetWidensButNeverNarrowsTheZoneMap) {
  ColumnChunk chunk = chunk_of({Value::int64(5), Value::int64(9), Value::int64(7)});
  // The 9 is overwritten, leaving 5, 6 and 7, yet the maximum stays 9. Bounds that are too wide
  // only cost a scan, whereas tightening them would need another pass over the chunk.
  ASSERT_TRUE(chunk.set(1, Value::int64(6)).has_value());
  EXPECT_EQ(chunk.zone_map().max, Value::int64(9));
  ASSERT_TRUE(chunk.set(1, Value::int64(12)).has_value());
  EXPECT_EQ(chunk.zone_map().max, Value::int64(12));
  ColumnChunk five = chunk_of({Value(), Value(), Value(), Value(), Value()});
  // Valid places are 0 to 4, so 5 is the first one past the end. The check applies to a null as
  // well.
  auto bad = five.set(5, Value());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), StorageError::page("ColumnChunk index 5 out of bounds (len=5)"));
}

TEST(ZoneMap, SkipRulesPerOperator) {
  ZoneMap zm = chunk_of({Value::int64(5), Value::int64(9), Value::int64(7)}).zone_map();
  EXPECT_EQ(zm.min, Value::int64(5));
  EXPECT_EQ(zm.max, Value::int64(9));
  struct Case {
    const char* op;
    Value constant;
    bool skip;
  };
  // The bounds are 5 and 9. "> 9" can be skipped because nothing lies above the maximum, but ">=
  // 9" can't because the 9 itself matches. The double 10.0 lies outside the bounds yet isn't
  // comparable with Int64 ones, and LIKE has no rule, so both expect a scan.
  std::vector<Case> cases = {
      {"=", Value::int64(10), true},      {"==", Value::int64(4), true},  {"=", Value::int64(9), false},
      {">", Value::int64(9), true},       {">=", Value::int64(9), false}, {">=", Value::int64(10), true},
      {"<", Value::int64(5), true},       {"<=", Value::int64(5), false}, {"<=", Value::int64(4), true},
      {"!=", Value::int64(5), false},     {"=", Value::float64(10.0), false},
      {"LIKE", Value::int64(100), false},
  };
  for (const Case& c : cases) EXPECT_EQ(zm.can_skip(c.op, c.constant), c.skip) << c.op << " " << c.constant.to_debug_string();

  // With minimum and maximum both 4, each value in the chunk is 4 and "!=" can match nothing. With
  // bounds 5 and 9 above, it could.
  ZoneMap single = chunk_of({Value::int64(4)}).zone_map();
  EXPECT_TRUE(single.can_skip("!=", Value::int64(4)));
  EXPECT_TRUE(single.can_skip("<>", Value::int64(4)));

  ZoneMap nulls = chunk_of({Value(), Value()}).zone_map();
  EXPECT_FALSE(nulls.min.has_value());
  for (const char* op : {"=", "!=", "<", "<=", ">", ">="}) EXPECT_FALSE(nulls.can_skip(op, Value::int64(1)));

  // Blobs have no order here, so the first one that isn't null stays as both bounds and {1}
  // doesn't lower the minimum. Such bounds prove nothing about {9}.
  ZoneMap blobs = chunk_of({Value(), Value::blob({2}), Value::blob({1})}).zone_map();
  EXPECT_EQ(blobs.min, Value::blob({2}));
  EXPECT_EQ(blobs.max, Value::blob({2}));
  EXPECT_FALSE(blobs.can_skip("=", Value::blob({9})));

  ZoneMap strings = chunk_of({Value::string("b"), Value::string("ab"), Value::string("\xc3\xa9")}).zone_map();
  EXPECT_EQ(strings.min, Value::string("ab"));
  EXPECT_EQ(strings.max, Value::string("\xc3\xa9"));  // byte order: 0xC3 above ASCII
  EXPECT_TRUE(strings.can_skip("<", Value::string("a")));
  // "az" isn't in the chunk but sorts between "ab" and the maximum. The bounds can only rule out
  // what lies outside them.
  EXPECT_FALSE(strings.can_skip("=", Value::string("az")));
  ZoneMap ids = chunk_of({Value::internal_id(1, 9), Value::internal_id(2, 0)}).zone_map();
  // Ids compare by their first number and then by the second, so (2, 0) is the maximum and lies
  // above (1, 10).
  EXPECT_TRUE(ids.can_skip(">", Value::internal_id(2, 0)));
  EXPECT_FALSE(ids.can_skip(">", Value::internal_id(1, 10)));
}

TEST(ZoneMap, NanNeverPinsTheBounds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN first used to become min and max for good, so "= 5" skipped a
  // chunk that holds 5.
  ZoneMap zm = chunk_of({Value::float64(nan), Value::float64(5.0), Value::float64(1.0)}).zone_map();
  EXPECT_EQ(zm.min, Value::float64(1.0));
  EXPECT_EQ(zm.max, Value::float64(5.0));
  EXPECT_FALSE(zm.can_skip("=", Value::float64(5.0)));
  EXPECT_TRUE(zm.can_skip("=", Value::float64(6.0)));
  EXPECT_TRUE(zm.can_skip("=", Value::float64(nan)));  // NaN equals nothing
  EXPECT_FALSE(zm.can_skip(">", Value::float64(nan)));
  EXPECT_TRUE(zm.can_skip("<", Value::float64(1.0)));
  // The stored NaN satisfies "!=" whatever the bounds say.
  ZoneMap one = chunk_of({Value::float64(2.0), Value::float64(nan)}).zone_map();
  // The bounds are 2.0 and 2.0, which would allow the skip if the map didn't also remember that it
  // has seen a NaN.
  EXPECT_FALSE(one.can_skip("!=", Value::float64(2.0)));
  ZoneMap only_nan = chunk_of({Value::float32(std::numeric_limits<float>::quiet_NaN())}).zone_map();
  // A chunk of NaN alone has no bounds, just like a chunk of nulls, and is never skipped on their
  // account.
  EXPECT_FALSE(only_nan.min.has_value());
  EXPECT_FALSE(only_nan.can_skip("=", Value::float32(1.0f)));
}

TEST(CompareSameKind, OrdersOneKindOnly) {
  EXPECT_EQ(compare_same_kind(Value::boolean(false), Value::boolean(true)), std::strong_ordering::less);
  // Read as signed, UINT64_MAX would be -1 and sort below 1, so this pins the unsigned comparison.
  EXPECT_EQ(compare_same_kind(Value::uint64(UINT64_MAX), Value::uint64(1)), std::strong_ordering::greater);
  EXPECT_EQ(compare_same_kind(Value::int128(-1), Value::int128(1)), std::strong_ordering::less);
  EXPECT_EQ(compare_same_kind(Value::timestamp_ms(3), Value::timestamp_ms(3)), std::strong_ordering::equal);
  // Equal numbers of different kinds give no answer rather than "equal". The two lines after it
  // show kinds that have no order even among themselves.
  EXPECT_FALSE(compare_same_kind(Value::int64(1), Value::int32(1)).has_value());
  EXPECT_FALSE(compare_same_kind(Value::interval(1, 0, 0), Value::interval(2, 0, 0)).has_value());
  EXPECT_FALSE(compare_same_kind(Value::dtime(1), Value::dtime(2)).has_value());
}

}  // namespace node_group_test
}  // namespace tolv

namespace tolv {
namespace node_group_test {

TEST(ZoneMap, RangeUpdateEqualsOneUpdatePerValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Runs starting on an empty and on a filled map; mixed kinds (only the
  // bounds' kind counts), Nulls, NaN, ties between -0.0 and 0.0 (the first
  // one seen stays the bound).
  const std::vector<std::vector<Value>> runs = {
      {Value(), Value::float64(nan), Value::float64(0.0), Value::float64(-0.0), Value::int64(-5), Value::float64(3.0)},
      {Value::float64(-0.0), Value::float64(0.0), Value::float64(-2.5)},
      {Value::string("b"), Value::string("a"), Value::int64(1), Value::string("c")},
      {},
  };
  // Each run also serves as the starting state, the empty one included. On an empty map the first
  // run gives bounds 0.0 and 3.0 with the NaN flag set: -0.0 ties with 0.0 and doesn't replace it,
  // and the Int64 -5 is of another kind.
  for (const auto& prefix : runs) {
    for (const auto& run : runs) {
      ZoneMap one_by_one, ranged;
      // Both maps take the prefix through update, so a difference at the end can come only from
      // update_range.
      for (const Value& v : prefix) {
        one_by_one.update(v);
        ranged.update(v);
      }
      for (const Value& v : run) one_by_one.update(v);
      ranged.update_range(run);
      // The maps are compared as text because -0.0 and 0.0 are equal as numbers, which would hide
      // which of them was kept.
      auto text = [](const ZoneMap& z) {
        return fmt::format("{} {} {}", z.min ? z.min->to_debug_string() : "-", z.max ? z.max->to_debug_string() : "-",
                           z.has_nan);
      };
      EXPECT_EQ(text(ranged), text(one_by_one));
    }
  }
}

}  // namespace node_group_test
}  // namespace tolv
