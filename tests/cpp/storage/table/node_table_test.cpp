/*
 * Runs a columnar node table through inserts, deletes, in-place changes, added columns, scans,
 * copies and loads, and compares the answers with values worked out by hand. Every test builds its
 * own table, so no state passes from one to the next. After a change, a test usually asks several
 * structures that must agree: the cells, the key map, the ART index, the deleted marks and the
 * version entries. Refusals are compared as whole errors, kind and text together, and are often
 * followed by a row count showing that nothing was stored.
 */
#include "core/storage/table/node_table.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <span>
#include <thread>

#include "core/common/task_system.h"
#include "core/storage/column/value_encoding.h"

namespace tolv {
namespace node_table_test {

// Passed as the last argument of art_range_scan, so that the limit cuts off no row; lookups of a
// single key pass 1 instead.
constexpr uint64_t kAll = std::numeric_limits<uint64_t>::max();

// The key flag is off unless asked for, so a table built from plain calls has no primary key, and
// its rows may repeat or be Null.
StorageColumn column(std::string name, LogicalType type, bool key = false) {
  return StorageColumn{std::move(name), key, 0, static_cast<uint8_t>(type)};
}

// Column 0 is the key and column 1 the name. The expected error texts quote 'Person' and 'id', so
// renaming either here breaks those checks.
NodeTable person() {
  return NodeTable(3, "Person", {column("id", LogicalType::Int64, true), column("name", LogicalType::String)});
}

// The values follow the column order of person(); a table with other columns needs its rows
// spelled out.
std::vector<Value> row(int64_t id, std::string name) { return {Value::int64(id), Value::string(std::move(name))}; }

// get_value answers with encoded bytes, so an expected value goes through the same encoder before
// the two are compared. value_at results are compared as values and don't need this.
std::vector<uint8_t> encoded(const Value& v) {
  std::vector<uint8_t> out;
  encode_value(out, v);
  return out;
}

// Each refused row breaks just one rule (a repeated key, a Null key, a missing value), so the
// error shows which check caught it. The closing count of 1 shows that none of the three was
// stored.
TEST(NodeTable, InsertRowChecksInOrder) {
  NodeTable t = person();
  EXPECT_EQ(t.insert_row(row(1, "a"), false, 0), 0u);
  EXPECT_EQ(t.insert_row(row(1, "b"), false, 0).error(),
            StorageError::index("Duplicate primary key value: '1' in table 'Person'"));
  EXPECT_EQ(t.insert_row({Value(), Value::string("c")}, false, 0).error(),
            StorageError::page("NULL value not allowed for primary key column 'id' in table 'Person'"));
  EXPECT_EQ(t.insert_row({Value::int64(2)}, false, 0).error(),
            StorageError::page("Column count mismatch: expected 2 values, got 1"));
  EXPECT_EQ(t.num_rows(), 1u);
  EXPECT_TRUE(t.dirty());
}

TEST(NodeTable, GroupsFillTo4096ThenANewOneStarts) {
  NodeTable t = person();
  std::vector<std::vector<Value>> rows;
  for (int64_t i = 0; i < 4096; ++i) rows.push_back(row(i, "n"));
  // The batch form returns how many rows it stored, while insert_row returns the number of the new
  // row. Keys 0 to 4095 fill the first group exactly, so no second group exists yet.
  EXPECT_EQ(t.insert_rows(rows, false, 0), 4096u);
  EXPECT_EQ(t.node_groups().size(), 1u);
  // Key 5000 goes to row 4096, the first row of the second group. Key and row number differ, so
  // confusing one with the other would show in the checks below.
  EXPECT_EQ(t.insert_row(row(5000, "x"), false, 0), 4096u);
  ASSERT_EQ(t.node_groups().size(), 2u);
  EXPECT_EQ(t.node_groups()[1].start_row(), 4096u);
  EXPECT_EQ(t.get_value(4096, 1), encoded(Value::string("x")));
  EXPECT_TRUE(t.delete_row(4096, false, 0).has_value());
  EXPECT_FALSE(t.lookup_primary_key(Value::int64(5000)).has_value());
}

TEST(NodeTable, UInt64ColumnsTakeNonNegativeIntegers) {
  NodeTable t(1, "U", {column("u", LogicalType::UInt64), column("d", LogicalType::UInt64)});
  // An Int32 7 is converted and reads back as UInt64 7, but a Float64 is stored unchanged, even
  // when negative. Only negative integers are refused, as the next inserts show.
  ASSERT_TRUE(t.insert_row({Value::int32(7), Value::float64(-1.5)}, false, 0).has_value());
  EXPECT_EQ(t.get_value(0, 0), encoded(Value::uint64(7)));
  EXPECT_EQ(t.get_value(0, 1), encoded(Value::float64(-1.5)));
  EXPECT_EQ(t.insert_row({Value::int64(-1), Value()}, false, 0).error(),
            StorageError::page("Cannot store negative value in UINT64 column 'u'"));
  // Row 0 of this batch is acceptable and row 1 is not. The count stays at 1, so the good row
  // isn't stored ahead of the refusal.
  EXPECT_EQ(t.insert_rows(std::vector<std::vector<Value>>{{Value::uint8(1), Value()}, {Value::int8(-1), Value()}},
                          false, 0)
                .error(),
            StorageError::page("Cannot store negative value in UINT64 column 'u'"));
  EXPECT_EQ(t.num_rows(), 1u);
}

TEST(NodeTable, DeletedRowReadsNullAndFreesItsKey) {
  NodeTable t = person();
  t.build_art_index("Person_pk_idx");
  ASSERT_TRUE(t.insert_row(row(1, "a"), false, 0).has_value());
  ASSERT_TRUE(t.delete_row(0, false, 0).has_value());
  // Key 1 is free again, but no floor is passed, so the new row is appended as row 1 and row 0
  // stays deleted.
  EXPECT_EQ(t.insert_row(row(1, "b"), false, 0), 1u);
  EXPECT_EQ(t.get_value(0, 0), encoded(Value()));
  EXPECT_EQ(t.get_value(0, 1), encoded(Value()));
  EXPECT_EQ(t.lookup_primary_key(Value::int64(1)), 1u);
  EXPECT_EQ(t.art_range_scan(Value::int64(1), true, Value::int64(1), true, 1), std::vector<uint64_t>{1});
  // One entry, not two: the delete took the old row's entry out of the index before the same key
  // came back.
  EXPECT_EQ(t.art_index()->entry_count(), 1u);
  EXPECT_TRUE(t.delete_row(0, false, 0).has_value());  // again: nothing left to drop
  EXPECT_EQ(t.delete_row(2, false, 0).error(), StorageError::page("Row index 2 out of range (num_rows=2)"));
  // Reading past the rows or the columns gives an encoded Null, whereas deleting past the rows is
  // an error. A caller of get_value therefore can't tell a missing cell from a stored Null.
  EXPECT_EQ(t.get_value(99, 0), encoded(Value()));
  EXPECT_EQ(t.get_value(0, 9), encoded(Value()));
  // A probe of another kind with the same display text finds the row.
  EXPECT_EQ(t.lookup_primary_key(Value::string("1")), 1u);
}

// Without a key nothing but the mark tells a deleted row from a row of
// Nulls: every way a row becomes deleted sets it, and loading restores it.
TEST(NodeTable, DeletedMarkFollowsDeletesPaddingAndLoads) {
  NodeTable t(4, "Note", {column("text", LogicalType::String)});
  // 4097 rows put the last one, row 4096, into a second group, so the marks are checked across a
  // group boundary.
  for (int i = 0; i < 4097; ++i) ASSERT_TRUE(t.insert_row({Value()}, false, 0).has_value());
  ASSERT_TRUE(t.delete_row(1, false, 0).has_value());
  ASSERT_TRUE(t.delete_row(4096, true, 7).has_value());
  EXPECT_TRUE(t.is_deleted(1));
  EXPECT_FALSE(t.is_deleted(0));
  EXPECT_FALSE(t.is_deleted(5000));
  // value_at gives no value at all for a deleted row, which keeps it apart from a stored Null;
  // get_value returns the same bytes for both.
  EXPECT_FALSE(t.value_at(1, 0));
  EXPECT_TRUE(t.value_at(0, 0)) << "a stored Null is a value";
  EXPECT_EQ(NodeTable(t).deleted_rows(), (std::vector<uint64_t>{1, 4096})) << "copies keep the marks";
  ASSERT_TRUE(t.clear_deleted_mark(1).has_value());
  EXPECT_FALSE(t.is_deleted(1));
  EXPECT_EQ(t.clear_deleted_mark(4097).error(), StorageError::page("Row index 4097 out of range (num_rows=4097)"));
  // Padding grows the table from 4097 to 4099 rows, and the new rows 4097 and 4098 start out
  // deleted. Row 1 is missing from the list because its mark was cleared above.
  ASSERT_TRUE(t.pad_deleted_rows(4099).has_value());
  EXPECT_EQ(t.deleted_rows(), (std::vector<uint64_t>{4096, 4097, 4098}));

  const uint64_t deleted[] = {0, 9};  // 9 is past the rows: ignored
  // Loading replaces the rows and their marks: 4096 to 4098 are gone from the list afterwards. Row
  // 0 reads Null although "a" was handed in for it.
  ASSERT_TRUE(t.load_persisted_rows({{Value::string("a")}, {Value::string("b")}}, deleted).has_value());
  EXPECT_EQ(t.deleted_rows(), std::vector<uint64_t>{0});
  EXPECT_EQ(t.get_value(0, 0), encoded(Value()));
  EXPECT_EQ(t.get_value(1, 0), encoded(Value::string("b")));
}

// Loaded deleted rows never reach the key map or the ART index; a Null key
// (files without marks) counts as deleted.
TEST(NodeTable, LoadedDeletedRowsHoldNoKey) {
  NodeTable t = person();
  t.build_art_index("Person_pk_idx");
  const uint64_t deleted[] = {1};
  // Row 1 is deleted by the list and row 2 by its Null key, so only row 0 leaves an entry in the
  // index.
  ASSERT_TRUE(t.load_persisted_rows({row(1, "a"), row(2, "b"), {Value(), Value()}}, deleted).has_value());
  EXPECT_EQ(t.deleted_rows(), (std::vector<uint64_t>{1, 2}));
  EXPECT_FALSE(t.lookup_primary_key(Value::int64(2)).has_value());
  EXPECT_EQ(t.art_index()->entry_count(), 1u);
  // Building the index again over rows already loaded must skip the deleted ones just as the load
  // did.
  t.build_art_index("Person_pk_idx");
  EXPECT_EQ(t.art_range_scan(std::nullopt, true, std::nullopt, true, kAll), std::vector<uint64_t>{0});
  EXPECT_EQ(t.insert_row(row(2, "c"), false, 0), 3u) << "a deleted row's key is free";
}

TEST(NodeTable, TransactionalWritesAreRecorded) {
  NodeTable t = person();
  ASSERT_TRUE(t.insert_row(row(1, "a"), true, 11).has_value());
  ASSERT_TRUE(t.delete_row(0, true, 12).has_value());
  const VersionInfo* info = t.node_groups()[0].version_info();
  // Stops the test here if no version entries exist, since the next lines dereference the pointer.
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->inserted_by(0), std::vector<uint64_t>{11});
  EXPECT_EQ(info->deleted_by(0), std::vector<uint64_t>{12});
}

TEST(NodeTable, InsertRowsChecksEveryRowFirst) {
  NodeTable t = person();
  // Row 0 is valid and row 1 has one value too many. The message counts rows from 0, and the empty
  // table afterwards shows that row 0 wasn't stored first.
  auto bad = t.insert_rows(std::vector<std::vector<Value>>{row(1, "a"), {Value::int64(2), Value(), Value()}}, false, 0);
  EXPECT_EQ(bad.error(), StorageError::page("Row 1 column count mismatch: expected 2 values, got 3"));
  EXPECT_EQ(t.num_rows(), 0u);
  EXPECT_EQ(t.insert_rows({}, false, 0), 0u);
  ASSERT_TRUE(t.insert_row(row(5, "x"), false, 0).has_value());
  // Here the clash is with a row stored earlier rather than within the batch; key 6, though free,
  // is refused along with it.
  EXPECT_EQ(t.insert_rows(std::vector<std::vector<Value>>{row(6, "y"), row(5, "z")}, false, 0).error(),
            StorageError::index("Duplicate primary key value: '5' in table 'Person'"));
  EXPECT_EQ(t.num_rows(), 1u);
}

TEST(NodeTable, EqualKeysInOneBatchAreRefused) {
  // Both rows used to be stored, the key map keeping only the second.
  NodeTable t = person();
  t.build_art_index("Person_pk_idx");
  // Rows 0 and 2 share key 1. Key 2 between them is valid, yet it too must leave no trace in the
  // groups, the key map or the index.
  auto result = t.insert_rows(std::vector<std::vector<Value>>{row(1, "a"), row(2, "b"), row(1, "c")}, false, 0);
  EXPECT_EQ(result.error(), StorageError::index("Duplicate primary key value: '1' in table 'Person'"));
  EXPECT_EQ(t.num_rows(), 0u);
  EXPECT_TRUE(t.node_groups().empty());
  EXPECT_FALSE(t.lookup_primary_key(Value::int64(2)).has_value());
  EXPECT_EQ(t.art_index()->entry_count(), 0u);
  // Kinds differ, display text agrees: still one key.
  EXPECT_FALSE(t.insert_rows(std::vector<std::vector<Value>>{row(1, "a"), {Value::string("1"), Value()}}, false, 0));
}

TEST(NodeTable, SetValueOnTheKeyColumnMovesTheKey) {
  // The key map and the index used to keep answering for the old key.
  NodeTable t = person();
  t.build_art_index("Person_pk_idx");
  ASSERT_TRUE(t.insert_rows(std::vector<std::vector<Value>>{row(1, "a"), row(2, "b")}, false, 0));
  ASSERT_TRUE(t.set_value(0, 0, Value::int64(10)).has_value());
  EXPECT_FALSE(t.lookup_primary_key(Value::int64(1)).has_value());
  EXPECT_EQ(t.lookup_primary_key(Value::int64(10)), 0u);
  EXPECT_TRUE(t.art_range_scan(Value::int64(1), true, Value::int64(1), true, 1).empty());
  EXPECT_EQ(t.art_range_scan(Value::int64(10), true, Value::int64(10), true, 1), std::vector<uint64_t>{0});
  // Results come in key order, not row order: key 2 is row 1 and key 10 is row 0, hence {1, 0}.
  EXPECT_EQ(t.art_range_scan(std::nullopt, true, std::nullopt, true, kAll), (std::vector<uint64_t>{1, 0}));
  // Another row's key is refused and nothing changes.
  EXPECT_EQ(t.set_value(0, 0, Value::int64(2)).error(),
            StorageError::index("Duplicate primary key value: '2' in table 'Person'"));
  EXPECT_EQ(t.get_value(0, 0), encoded(Value::int64(10)));
  EXPECT_EQ(t.set_value(0, 0, Value()).error(),
            StorageError::page("NULL value not allowed for primary key column 'id' in table 'Person'"));
  // Rewriting a row's own key is fine; so is restoring a deleted row's key.
  EXPECT_TRUE(t.set_value(0, 0, Value::int64(10)).has_value());
  ASSERT_TRUE(t.delete_row(1, false, 0).has_value());
  // Writing a key into a deleted row registers it again in both the key map and the index, which
  // brings the entry count back to 2.
  ASSERT_TRUE(t.set_value(1, 0, Value::int64(2)).has_value());
  EXPECT_EQ(t.lookup_primary_key(Value::int64(2)), 1u);
  EXPECT_EQ(t.art_index()->entry_count(), 2u);
  EXPECT_EQ(t.set_value(0, 5, Value()).error(), StorageError::page("Column index 5 out of range"));
  EXPECT_EQ(t.set_value(7, 1, Value()).error(), StorageError::page("Row index 7 out of range (num_rows=2)"));
}

TEST(NodeTable, AddColumnIgnoresNamesThatDifferInCaseOnly) {
  NodeTable t = person();
  ASSERT_TRUE(t.insert_row(row(1, "a"), false, 0).has_value());
  // The insert left the table dirty; clearing that lets the check below show that the ignored
  // column changed nothing.
  t.clear_dirty();
  t.add_column(column("Name", LogicalType::String));
  EXPECT_EQ(t.columns().size(), 2u);
  EXPECT_FALSE(t.dirty());
  t.add_column(column("age", LogicalType::Int64));
  EXPECT_EQ(t.columns().size(), 3u);
  // Row 0 was stored before the column existed and reads Null in it.
  EXPECT_EQ(t.get_value(0, 2), encoded(Value()));
  ASSERT_TRUE(t.insert_row({Value::int64(2), Value(), Value::int64(40)}, false, 0).has_value());
  EXPECT_EQ(t.get_value(1, 2), encoded(Value::int64(40)));
}

TEST(NodeTable, ScansSkipGroupsByZoneMap) {
  NodeTable t(1, "N", {column("v", LogicalType::Int64), column("s", LogicalType::String)});
  std::vector<std::vector<Value>> rows;
  // Group 0 holds 0..99 (then 50s), group 1 holds 200..209.
  for (int64_t i = 0; i < 5000; ++i) rows.push_back({Value::int64(i < 4096 ? (i < 100 ? i : 50) : 200 + i % 10), Value()});
  ASSERT_TRUE(t.insert_rows(rows, false, 0));
  // The largest value is 209, so both groups are ruled out. The result still has one vector per
  // column, each empty, so callers can index it by column.
  auto none = t.scan_columns(ScanPredicate{">", 0, Value::int64(209)});
  ASSERT_EQ(none.size(), 2u);
  EXPECT_TRUE(none[0].empty());
  auto all = t.scan_columns(std::nullopt);
  EXPECT_EQ(all[0].size(), 5000u);
  EXPECT_EQ(all[0][4096], Value::int64(206));
  EXPECT_EQ(t.groups_for_scan(ScanPredicate{"=", 0, Value::int64(99)}).size(), 1u);
  // Only the second group can hold values from 150 up, and it has 5000 - 4096 = 904 rows. Both
  // columns come back with the same length, so their rows stay aligned.
  auto high = t.scan_columns(ScanPredicate{">=", 0, Value::int64(150)});
  EXPECT_EQ(high[0].size(), 904u);
  EXPECT_EQ(high[1].size(), 904u);
}

TEST(NodeTable, ArtRangeScans) {
  NodeTable t = person();
  // With no index built, a range scan finds nothing instead of failing.
  EXPECT_TRUE(t.art_range_scan(std::nullopt, true, std::nullopt, true, kAll).empty());
  for (int64_t k : {30, 10, 20}) ASSERT_TRUE(t.insert_row(row(k, "x"), false, 0).has_value());
  t.build_art_index("Person_pk_idx");
  // A Null bound acts like no bound. Keys 30, 10 and 20 sit in rows 0, 1 and 2, so key order gives
  // rows 1, 2, 0.
  EXPECT_EQ(t.art_range_scan(Value(), true, std::nullopt, true, kAll), (std::vector<uint64_t>{1, 2, 0}));
  // From 15 up to but not including 30 leaves only key 20, which is row 2.
  EXPECT_EQ(t.art_range_scan(Value::int64(15), true, Value::int64(30), false, kAll), std::vector<uint64_t>{2});
  NodeTable keyless(2, "K", {column("v", LogicalType::Int64)});
  keyless.build_art_index("K_idx");
  ASSERT_TRUE(keyless.insert_row({Value::int64(1)}, false, 0).has_value());
  EXPECT_EQ(keyless.art_index()->entry_count(), 0u);
}

TEST(NodeTable, CopiesAreIndependent) {
  NodeTable t = person();
  t.build_art_index("i");
  ASSERT_TRUE(t.insert_row(row(1, "a"), true, 4).has_value());
  // Taken after the first insert, so the copy must keep that row, its name, its index entry and
  // its version entry, whatever the original does next.
  NodeTable copy = t;
  ASSERT_TRUE(t.insert_row(row(2, "b"), false, 0).has_value());
  ASSERT_TRUE(t.set_value(0, 1, Value::string("changed")).has_value());
  EXPECT_EQ(copy.num_rows(), 1u);
  EXPECT_EQ(copy.get_value(0, 1), encoded(Value::string("a")));
  EXPECT_FALSE(copy.lookup_primary_key(Value::int64(2)).has_value());
  EXPECT_EQ(copy.art_range_scan(std::nullopt, true, std::nullopt, true, kAll), std::vector<uint64_t>{0});
  EXPECT_EQ(copy.node_groups()[0].version_info()->inserted_by(0), std::vector<uint64_t>{4});
}

// A deleted row is taken again only once every insert and delete entry of
// it lies below the floor, lowest row first; it starts clean (cells, key
// map and ART entries, before-images, bookkeeping) and counts as changed in
// place. Without a floor, rows are appended.
TEST(NodeTable, InsertTakesADeletedRowOnceItsEntriesAreBelowTheFloor) {
  NodeTable t = person();
  t.build_art_index("pk");
  for (int64_t i = 0; i < 4; ++i) ASSERT_EQ(t.insert_row(row(i, "p"), true, 2), static_cast<uint64_t>(i));
  // Transaction 5 renames row 1, then deletes it; transaction 7 deletes row 3.
  t.record_before_image(1, 1, 5, Value::string("p"));
  ASSERT_TRUE(t.set_value(1, 1, Value::string("renamed")));
  ASSERT_TRUE(t.delete_row(1, true, 5));
  ASSERT_TRUE(t.delete_row(3, true, 7));
  t.clear_dirty();

  EXPECT_EQ(t.insert_row(row(10, "a"), true, 8, 5), 4u);  // a reader may not count 5 yet
  // The last argument is the floor. Row 1 carries entries of transactions 2 and 5, both below 6,
  // so it is taken again; with floor 5 above, 5 was not below it and the row was appended.
  EXPECT_EQ(t.insert_row(row(11, "b"), true, 8, 6), 1u);
  EXPECT_EQ(t.insert_row(row(12, "c"), true, 8, 6), 5u);  // row 3 waits for 7
  EXPECT_EQ(t.insert_row(row(13, "d"), false, 0), 6u);
  EXPECT_EQ(t.insert_row(row(14, "e"), true, 9, 8), 3u);

  EXPECT_FALSE(t.is_deleted(1));
  EXPECT_EQ(t.value_at(1, 1)->to_display_string(), "b");
  EXPECT_EQ(t.lookup_primary_key(Value::int64(11)), std::optional<uint64_t>(1));
  EXPECT_EQ(t.lookup_primary_key(Value::int64(1)), std::nullopt);
  // In key order, 11 to 14 are rows 1, 5, 6 and 3, so the reused rows answer under their new keys.
  EXPECT_EQ(t.art_range_scan(Value::int64(11), true, Value::int64(14), true), (std::vector<uint64_t>{1, 5, 6, 3}));
  EXPECT_EQ(t.before_image_count(), 0u);
  const VersionInfo* info = t.node_groups()[0].version_info();
  // Only the new insert is left: the entry of transaction 2 went when the row was taken again.
  EXPECT_EQ(info->inserted_by(1), std::vector<uint64_t>{8});
  EXPECT_TRUE(info->deleted_by(1).empty());
  EXPECT_EQ(info->inserted_by(3), std::vector<uint64_t>{9});
  EXPECT_TRUE(info->deleted_by(3).empty());
  // Four first rows plus the three appended ones (4, 5 and 6); the two rows taken again don't add
  // to the count.
  EXPECT_EQ(t.num_rows(), 7u);
  EXPECT_EQ(t.lowest_changed_row(), 1u);
  EXPECT_TRUE(t.deleted_rows().empty());
}

// A load leaves the key map and the ART index to their first use: readers
// meeting it at once (map and index lookups, with and without a pool) all
// see every key, and a change made first checks and keys against them.
TEST(NodeTable, KeysOfLoadedRowsAreBuiltOnFirstUse) {
  constexpr int64_t kRows = 10000;  // three node groups
  std::vector<std::vector<Value>> rows;
  // Keys are three times the row number, so a lookup that returned the key would be caught, and
  // key 1 stays free for the insert further down.
  for (int64_t i = 0; i < kRows; ++i) rows.push_back(row(i * 3, "p"));
  WorkerPool pool(4);
  for (WorkerPool* with : {static_cast<WorkerPool*>(nullptr), &pool}) {
    for (const bool reads_first : {true, false}) {
      SCOPED_TRACE(fmt::format("{}, {}", with ? "pool" : "no pool", reads_first ? "reads first" : "change first"));
      NodeTable t = person();
      t.build_art_index("Person_pk_idx");
      std::vector<std::vector<Value>> columns(2);
      for (const auto& r : rows) {
        columns[0].push_back(r[0]);
        columns[1].push_back(r[1]);
      }
      ASSERT_TRUE(t.load_persisted_columns(
                       kRows,
                       [&](size_t c, uint64_t first, uint64_t count, ColumnChunk& chunk) {
                         chunk.append_values(std::span<const Value>(columns[c]).subspan(first, count));
                       },
                       {}, with)
                      .has_value());
      // Copied before any lookup. The original later moves key 6 away from row 2, and the copy
      // must still find it there.
      const NodeTable copy = t;  // builds its own
      if (reads_first) {
        std::vector<std::thread> readers;
        std::vector<int> wrong(8, 0);
        for (int n = 0; n < 8; ++n) {
          // n is captured by value because the loop changes it while threads run. Each thread
          // writes only its own slot of wrong, so no lock is needed, and the slots are read after
          // the joins.
          readers.emplace_back([&, n] {
            for (int64_t k = n; k < kRows; k += 97) {
              const uint64_t want = static_cast<uint64_t>(k);
              // Even-numbered threads ask the key map and odd ones the index, so both can meet
              // their first use at the same time.
              if (n % 2 == 0 ? t.lookup_primary_key(Value::int64(k * 3)) != want
                             : t.art_range_scan(Value::int64(k * 3), true, Value::int64(k * 3), true, 1) !=
                                   std::vector<uint64_t>{want}) {
                ++wrong[n];
              }
            }
          });
        }
        for (std::thread& reader : readers) reader.join();
        EXPECT_EQ(wrong, std::vector<int>(8, 0));
      }
      EXPECT_EQ(t.insert_row(row(3, "dup"), false, 0).error(),
                StorageError::index("Duplicate primary key value: '3' in table 'Person'"));
      ASSERT_EQ(t.insert_row(row(1, "new"), false, 0), static_cast<uint64_t>(kRows));
      ASSERT_TRUE(t.set_value(2, 0, Value::int64(-6)).has_value());
      EXPECT_EQ(t.lookup_primary_key(Value::int64(1)), static_cast<uint64_t>(kRows));
      EXPECT_FALSE(t.lookup_primary_key(Value::int64(6)).has_value());
      // Row 2 now has key -6, row 0 has key 0 and the appended row has key 1, which gives this
      // order. Key 3 lies outside the range.
      EXPECT_EQ(t.art_range_scan(Value::int64(-6), true, Value::int64(1), true, kAll),
                (std::vector<uint64_t>{2, 0, static_cast<uint64_t>(kRows)}));
      // Only the insert adds an entry; moving row 2 to a new key replaces one.
      EXPECT_EQ(t.art_index()->entry_count(), static_cast<uint64_t>(kRows) + 1);
      EXPECT_EQ(copy.lookup_primary_key(Value::int64(6)), 2u);
      EXPECT_EQ(copy.art_index()->entry_count(), static_cast<uint64_t>(kRows));
    }
  }
}

}  // namespace node_table_test
}  // namespace tolv
