// Column-wise inserts (NodeTable::append_columns, RelTable::append_columns)
// against the row-wise ones they must match.
#include <gtest/gtest.h>

#include <limits>

#include <arrow/api.h>
#include <fmt/format.h>

#include "core/common/columnar/arrow_vector.h"
#include "core/common/task_system.h"
#include "core/storage/column/value_encoding.h"
#include "core/storage/table/node_table.h"
#include "core/storage/table/rel_table.h"

namespace tolv {
namespace node_table_append_test {

using Rows = std::vector<std::vector<Value>>;

// The default makes an ordinary column; a table's primary key column has to ask for it with `key`.
StorageColumn column(std::string name, LogicalType type, bool key = false) {
  return StorageColumn{std::move(name), key, 0, static_cast<uint8_t>(type)};
}

// The UInt64 column is there for the conversions: tests put nulls, signed and narrower integers
// into it and expect them to be widened or refused.
NodeTable person() {
  return NodeTable(3, "Person", {column("id", LogicalType::Int64, true), column("name", LogicalType::String),
                                 column("n", LogicalType::UInt64)});
}

// `n` is a whole Value and not a number, so that a test can pass a null or an integer of another
// kind.
std::vector<Value> row(int64_t id, std::string name, Value n = Value::uint64(1)) {
  return {Value::int64(id), Value::string(std::move(name)), std::move(n)};
}

// Rows [begin, end) of `rows` as one batch, a column per value position.
ColumnBatch batch_of(const Rows& rows, size_t begin, size_t end) {
  ColumnBatch batch;
  batch.num_rows = static_cast<int64_t>(end - begin);
  // The width comes from the first row, so each row in the range needs at least that many values.
  // No rows at all give a batch without columns.
  const size_t width = rows.empty() ? 0 : rows.front().size();
  for (size_t c = 0; c < width; ++c) {
    std::vector<Value> values;
    for (size_t r = begin; r < end; ++r) values.push_back(rows[r][c]);
    batch.columns.push_back(values_to_arrow(values));
  }
  return batch;
}

ColumnBatch batch_of(const Rows& rows) { return batch_of(rows, 0, rows.size()); }

// Every stored row as its encoding, with the zone maps of every chunk.
std::string contents(const NodeTable& t) {
  // Rows are compared by their stored bytes, which also catches a value that was kept under
  // another kind. Version records and the zone maps' NaN flag aren't part of the text, so a test
  // that cares about them must check them itself.
  std::string out;
  for (uint64_t r = 0; r < t.num_rows(); ++r) {
    for (size_t c = 0; c < t.columns().size(); ++c) {
      for (uint8_t b : t.get_value(r, c)) out += fmt::format("{:02x}", b);
      out += ' ';
    }
    out += '\n';
  }
  // Group starts and sizes are written too, so two tables match only if their rows are split into
  // groups at the same places.
  for (const NodeGroup& g : t.node_groups()) {
    out += fmt::format("group {} rows {}:", g.start_row(), g.num_rows());
    for (const ColumnChunk& chunk : g.chunks()) {
      const ZoneMap& z = chunk.zone_map();
      out += fmt::format(" [{} {}]", z.min ? z.min->to_debug_string() : "-", z.max ? z.max->to_debug_string() : "-");
    }
    out += '\n';
  }
  return out;
}

TEST(NodeTableAppendColumns, StoresWhatInsertRowsStores) {
  // Two batches across group boundaries, into a table that already has rows
  // and an ART index, inside a transaction; groups filled in order and on a
  // pool.
  Rows first, rest;
  for (int64_t i = 0; i < 10; ++i) first.push_back(row(i, "pre"));
  // Ids run down from 9990 to 1001, clear of the stored 0 to 9. Every seventh name is empty and
  // every fifth `n` is null, so both turn up in all groups.
  for (int64_t i = 10; i < 9000; ++i) {
    rest.push_back(row(10000 - i, i % 7 ? fmt::format("x{}", i) : std::string(), i % 5 ? Value::uint64(i) : Value()));
  }
  // One key far above its neighbours, in the first group, breaks the falling order and has to
  // become that group's maximum.
  rest[3][0] = Value::int64(100000);
  WorkerPool pool(4);
  NodeTable by_rows = person();
  ASSERT_TRUE(by_rows.insert_rows(first, true, 7));
  // Built after the first ten rows and before the rest, the index must cover both the rows it was
  // built from and those added later.
  by_rows.build_art_index("pk");
  ASSERT_EQ(by_rows.insert_rows(rest, true, 9), rest.size());
  for (WorkerPool* with : {static_cast<WorkerPool*>(nullptr), &pool}) {
    NodeTable by_columns = person();
    ASSERT_TRUE(by_columns.insert_rows(first, true, 7));
    by_columns.build_art_index("pk");
    // The first batch ends at table row 3009, inside group 0, which the second batch then
    // completes. The second goes on across the boundaries at 4096 and 8192, so one group draws on
    // two batches and one batch feeds three groups.
    const std::vector<ColumnBatch> batches = {batch_of(rest, 0, 3000), batch_of(rest, 3000, rest.size())};
    ASSERT_EQ(by_columns.append_columns(batches, true, 9, with), rest.size());

    EXPECT_EQ(contents(by_columns), contents(by_rows));
    EXPECT_EQ(by_columns.num_rows(), 9000u);
    EXPECT_EQ(by_columns.lookup_primary_key(Value::int64(100000)), by_rows.lookup_primary_key(Value::int64(100000)));
    // The range takes in keys from both inserts: 5 to 9 from the early rows and 1001 to 5899 from
    // the appended ones. The upper bound, 5900, is left out.
    EXPECT_EQ(by_columns.art_range_scan(Value::int64(5), true, Value::int64(5900), false),
              by_rows.art_range_scan(Value::int64(5), true, Value::int64(5900), false));
    // One row from each group: row 3 was stored under number 7, the other two under 9. Row 4100 is
    // place 4 in group 1, and row 8999 is place 807 in group 2. The contents text doesn't cover
    // these records.
    for (uint64_t row : {3u, 4100u, 8999u}) {
      const NodeGroup& g = by_columns.node_groups()[row / 4096];
      EXPECT_EQ(g.version_info()->inserted_by(row % 4096),
                by_rows.node_groups()[row / 4096].version_info()->inserted_by(row % 4096));
    }
    EXPECT_TRUE(by_columns.dirty());
  }
}

TEST(NodeTableAppendColumns, SlicesHandedBackOnceStoredStoreTheSameRows) {
  // Batches freed as soon as they are handed back store what one fill
  // stores; a refused call hands nothing back and stores nothing.
  Rows rows;
  for (int64_t i = 0; i < 9000; ++i) rows.push_back(row(9000 - i, fmt::format("n{}", i % 13), Value::uint64(i)));
  WorkerPool pool(3);
  // The batches are built anew for each call, because the release callback below empties the ones
  // it is given.
  auto batches_of = [&](const Rows& from) {
    return std::vector<ColumnBatch>{batch_of(from, 0, 2000), batch_of(from, 2000, 4000), batch_of(from, 4000, 6000),
                                    batch_of(from, 6000, from.size())};
  };
  NodeTable whole = person();
  ASSERT_EQ(whole.append_columns(batches_of(rows), true, 4, &pool), rows.size());

  NodeTable sliced = person();
  sliced.build_art_index("pk");
  std::vector<ColumnBatch> batches = batches_of(rows);
  std::vector<size_t> handed_back;
  // The table may store up to 4500 rows before handing batches back, and the callback receives how
  // many batches, counted from the front, are done with. Clearing their columns at once means that
  // any later read of them would fail the test. The callback refers to `batches` and `handed_back`
  // themselves, so both must outlive the call and are reused further down.
  const NodeTable::AppendRelease release{4500, [&](size_t stored) {
                                           handed_back.push_back(stored);
                                           for (size_t b = 0; b < stored; ++b) batches[b].columns.clear();
                                         }};
  ASSERT_EQ(sliced.append_columns(batches, true, 4, &pool, &release), rows.size());
  EXPECT_EQ(handed_back, (std::vector<size_t>{2, 3, 4}));  // 2000 + 2000, 2000 (+ 3000 would pass 4500), 3000
  EXPECT_EQ(contents(sliced), contents(whole));
  // The index has to hold all 9000 keys although the arrays they came from are gone by now.
  EXPECT_EQ(sliced.art_range_scan(Value::int64(1), true, Value::int64(9000), true).size(), 9000u);

  Rows refused = rows;
  refused[8000][0] = Value::int64(1);  // a key of the first slice
  NodeTable t = person();
  // The same release object is used again and writes to the same list, so the counts of the first
  // call must go.
  handed_back.clear();
  batches = batches_of(refused);
  EXPECT_FALSE(t.append_columns(batches, true, 4, &pool, &release));
  // The repeated key sits in rows 8000 and 8999, both in the last batch. An empty list therefore
  // shows that no slice is given up before the keys of the last one have been checked.
  EXPECT_TRUE(handed_back.empty());
  EXPECT_EQ(t.num_rows(), 0u);
}

TEST(NodeTableAppendColumns, RefusalsMatchInsertRowsAndStoreNothing) {
  // The rows are taken by value, so each case alters its own copy and `good` stays fit for the
  // final append.
  auto with = [](Rows rows, size_t at, std::vector<Value> replacement) {
    rows[at] = std::move(replacement);
    return rows;
  };
  const Rows good = {row(10, "a"), row(11, "b"), row(12, "c"), row(13, "d")};
  struct Case {
    const char* what;
    Rows rows;
    size_t split;  // the rows go in two batches, split here
    std::string error;
  };
  // The fourth case pins the order of checks. Row 0 has a negative `n` and row 3 repeats key 11
  // from row 1, and the key is what gets reported, so keys are checked over all batches before
  // values are converted. In the last case the split at 3 leaves the faulty row alone in the
  // second batch.
  const std::vector<Case> cases = {
      {"stored key", with(good, 2, row(1, "z")), 2, "index: Duplicate primary key value: '1' in table 'Person'"},
      {"key repeated across batches", with(good, 3, row(10, "z")), 2,
       "index: Duplicate primary key value: '10' in table 'Person'"},
      {"null key", with(good, 1, {Value(), Value::string("z"), Value::uint64(1)}), 2,
       "page: NULL value not allowed for primary key column 'id' in table 'Person'"},
      {"a key error comes before an earlier row's negative UInt64", with(with(good, 0, row(10, "a", Value::int64(-1))), 3,
       row(11, "z")), 2, "index: Duplicate primary key value: '11' in table 'Person'"},
      {"negative into UInt64", with(good, 3, row(13, "d", Value::int64(-4))), 3,
       "page: Cannot store negative value in UINT64 column 'n'"},
  };
  for (const Case& c : cases) {
    NodeTable t = person();
    // Key 1 is in the table beforehand; the "stored key" case collides with it.
    ASSERT_TRUE(t.insert_rows(Rows{row(1, "one")}, false, 0));
    const std::string before = contents(t);
    const std::vector<ColumnBatch> batches = {batch_of(c.rows, 0, c.split), batch_of(c.rows, c.split, c.rows.size())};
    auto result = t.append_columns(batches, false, 0);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().to_string(), c.error) << c.what;
    // Rows, groups and zone maps must all be as before, even where the first batch was faultless.
    EXPECT_EQ(contents(t), before) << c.what;
    for (const auto& r : c.rows) {
      // A null can't be looked up as a key, and key 1 belongs to the row stored at the start, so
      // both are passed over. The other keys were only offered and must not be found.
      if (!r[0].is_null() && r[0] != Value::int64(1)) {
        EXPECT_FALSE(t.lookup_primary_key(r[0])) << c.what;
      }
    }
    // The keys refused leave no trace: the same rows without the fault go in.
    EXPECT_EQ(t.append_columns(batch_of(good), false, 0), good.size()) << c.what;
  }
}

TEST(NodeTableAppendColumns, BatchShapeAndUInt64Widening) {
  NodeTable t = person();
  ColumnBatch narrow = batch_of(Rows{row(1, "a"), row(2, "b")});
  narrow.columns.pop_back();
  // Row numbers in errors run on across batches: the first batch holds row 0, so the first row of
  // the narrow one is row 1.
  EXPECT_EQ(t.append_columns(std::vector<ColumnBatch>{batch_of(Rows{row(5, "x")}), narrow}, false, 0).error(),
            StorageError::page("Row 1 column count mismatch: expected 3 values, got 2"));
  ColumnBatch short_array = batch_of(Rows{row(1, "a")});
  // The batch now claims two rows while its arrays have one. It has to be refused, since the
  // second row would be read past their end.
  short_array.num_rows = 2;
  EXPECT_FALSE(t.append_columns(short_array, false, 0));
  EXPECT_EQ(t.num_rows(), 0u);
  // A batch with no rows and no columns is no mismatch: the append succeeds and stores nothing.
  EXPECT_EQ(t.append_columns(ColumnBatch{}, false, 0), 0u);

  // Narrower and signed integers become UInt64 as insert_rows makes them.
  EXPECT_EQ(t.append_columns(batch_of(Rows{row(1, "a", Value::int32(7)), row(2, "b", Value::int32(0))}), false, 0), 2u);
  EXPECT_EQ(t.append_columns(batch_of(Rows{row(3, "c", Value::uint8(9))}), false, 0), 1u);
  // Read back, the values are of the column's kind and not of the Int32 or UInt8 kind they were
  // given as.
  EXPECT_EQ(*t.value_at(0, 2), Value::uint64(7));
  EXPECT_EQ(*t.value_at(2, 2), Value::uint64(9));
}

TEST(NodeTableAppendColumns, TableWithoutKeyFillsGroupsOnAPool) {
  NodeTable t(1, "U", {column("u", LogicalType::UInt64), column("s", LogicalType::String)});
  Rows rows;
  // Values repeat every 100 rows, which is allowed because no column is a key. They come as Int32
  // and so are converted while the pool fills the groups.
  for (int64_t i = 0; i < 9000; ++i) rows.push_back({Value::int32(static_cast<int32_t>(i % 100)), Value::string("s")});
  WorkerPool pool(3);
  ASSERT_EQ(t.append_columns(std::vector<ColumnBatch>{batch_of(rows, 0, 10), batch_of(rows, 10, 9000)}, false, 0, &pool),
            9000u);
  // 9000 rows make 4096 + 4096 + 808, hence three groups, the last one starting at row 8192.
  ASSERT_EQ(t.node_groups().size(), 3u);
  EXPECT_EQ(t.node_groups()[2].start_row(), 8192u);
  EXPECT_EQ(*t.value_at(8999, 0), Value::uint64(99));
  // The middle group is filled from the second batch alone, and its bounds must be of the
  // converted kind, UInt64.
  EXPECT_EQ(t.node_groups()[1].chunks()[0].zone_map().max, Value::uint64(99));
}

TEST(NodeTableAppendColumns, KeyColumnLookupFindsRowsUpToTheFirstMissing) {
  NodeTable t = person();
  ASSERT_TRUE(t.insert_rows(Rows{row(4, "a"), row(8, "b")}, false, 0));
  std::vector<uint64_t> rows;
  // Rows come back in the order the keys were asked for: 8 is in row 1 and 4 in row 0.
  EXPECT_EQ(t.lookup_primary_keys(*values_to_arrow(std::vector{Value::int64(8), Value::int64(4)}), rows), std::nullopt);
  EXPECT_EQ(rows, (std::vector<uint64_t>{1, 0}));
  rows.clear();
  // The null at place 1 counts as missing, so 1 is returned. The rows found before it are kept,
  // and key 8 after it is not looked up although it is stored.
  EXPECT_EQ(t.lookup_primary_keys(*values_to_arrow(std::vector{Value::int64(4), Value(), Value::int64(8)}), rows), 1);
  EXPECT_EQ(rows, (std::vector<uint64_t>{0}));
  // Keys match by display text whatever their kind, as lookup_primary_key does.
  rows.clear();
  EXPECT_EQ(t.lookup_primary_keys(*values_to_arrow(std::vector{Value::string("8"), Value::string("9")}), rows), 1);
  EXPECT_EQ(rows, (std::vector<uint64_t>{1}));
}

// Integer key arrays without nulls are read straight from their values,
// with the slots of later keys fetched ahead: a slice (an offset into its
// values) must resolve from its own first entry, and a missing key stop the
// look-up wherever it lies, the array's last entries (nothing fetched
// beyond them) included.
TEST(NodeTableAppendColumns, IntegerKeySliceLookupStopsAtTheFirstMissingKeyAnywhere) {
  NodeTable t = person();
  Rows rows;
  std::vector<int64_t> keys;
  // Keys go up in threes, from -50 to 2947, which leaves gaps between them for a key that is
  // surely missing.
  for (int64_t i = 0; i < 1000; ++i) keys.push_back(3 * i - 50);
  keys.push_back(std::numeric_limits<int64_t>::min());
  keys.push_back(std::numeric_limits<int64_t>::max());
  for (const int64_t k : keys) rows.push_back(row(k, "x"));
  ASSERT_TRUE(t.append_columns(batch_of(rows), false, 0));
  // The stored rows in a scrambled order (7 steps at a time, wrapping).
  std::vector<uint64_t> order;
  // 7 shares no factor with the 1002 keys, so the steps visit each row once before they repeat: 5,
  // 12, 19 and so on, wrapping from 999 to 4.
  for (uint64_t r = 0; r < keys.size(); ++r) order.push_back((r * 7 + 5) % keys.size());
  constexpr int64_t kOffset = 7, kLength = 300;
  // The extreme keys (the smallest marks a free slot in the map) early on.
  order[kOffset + 2] = 1000;
  order[kOffset + 3] = 1001;
  // -1 stands for a slice with nothing missing. The others put the gap at the first entries, in
  // the middle, near the end and on the very last entry, 299.
  for (const int64_t missing_at : {int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{150}, int64_t{284}, int64_t{290},
                                   kLength - 1}) {
    SCOPED_TRACE(::testing::Message() << "missing at " << missing_at);
    arrow::Int64Builder builder;
    // Seven entries lie before the slice and five after it, so starting at the wrong place or
    // running on too far gives other rows. When missing_at is -1 the absent key lands on entry 6,
    // just before the slice, where it must go unnoticed.
    for (int64_t i = 0; i < kOffset + kLength + 5; ++i) {
      // -49 lies between stored keys (-50, -47).
      ASSERT_TRUE(builder.Append(i - kOffset == missing_at ? -49 : keys[order[static_cast<size_t>(i)]]).ok());
    }
    std::shared_ptr<arrow::Array> all;
    ASSERT_TRUE(builder.Finish(&all).ok());
    const auto slice = all->Slice(kOffset, kLength);
    std::vector<uint64_t> found;
    const std::optional<int64_t> missing = t.lookup_primary_keys(*slice, found);
    // Rows are expected for the entries before the missing one and no further, so a gap at entry 0
    // leaves the result empty.
    const int64_t resolved = missing_at < 0 ? kLength : missing_at;
    EXPECT_EQ(missing, missing_at < 0 ? std::nullopt : std::optional<int64_t>(missing_at));
    ASSERT_EQ(found.size(), static_cast<size_t>(resolved));
    // Key r is stored in row r, so entry i of the slice must give the row that `order` holds seven
    // places further on.
    for (int64_t i = 0; i < resolved; ++i) ASSERT_EQ(found[static_cast<size_t>(i)], order[static_cast<size_t>(kOffset + i)]);
  }
}

TEST(NodeTableAppendColumns, StringKeysEnterTheArtIndexAsRowByRowInsertsDo) {
  // A STRING key: texts sharing prefixes, prefixes of others, long texts,
  // bytes 0x00 and past 0x7F, the empty text; keys copied into a table
  // that has rows and an ART index, and an index built over stored rows.
  auto text = [](int64_t i) {
    // The number is divided by five in case 1 so that keys of case 0 become prefixes of others: 5
    // gives "k5" and 26 gives "k5x". The zero byte in case 3 is added as a string of length one,
    // because text taken from a literal would end at it.
    switch (i % 5) {
      case 0: return fmt::format("k{}", i);
      case 1: return fmt::format("k{}x", i / 5);
      case 2: return std::string(250, 'p') + std::to_string(i);
      case 3: return fmt::format("\xC3\xA9{}", i) + std::string(1, '\0') + "z";
      default: return fmt::format("k{}-", i);
    }
  };
  auto keyed = [] { return NodeTable(4, "Tag", {column("id", LogicalType::String, true), column("v", LogicalType::Int64)}); };
  Rows first, rest;
  // The empty text is a key like any other, not a missing one, and must sort before the rest.
  first.push_back({Value::string(""), Value::int64(-1)});
  for (int64_t i = 0; i < 10; ++i) first.push_back({Value::string(fmt::format("pre{}", i)), Value::int64(i)});
  for (int64_t i = 0; i < 9000; ++i) {
    rest.push_back({Value::string(text(i)), Value::int64(i)});
  }
  NodeTable by_rows = keyed();
  ASSERT_TRUE(by_rows.insert_rows(first, true, 7));
  by_rows.build_art_index("pk");
  ASSERT_EQ(by_rows.insert_rows(rest, true, 9), rest.size());
  NodeTable by_columns = keyed();
  ASSERT_TRUE(by_columns.insert_rows(first, true, 7));
  by_columns.build_art_index("pk");
  const std::vector<ColumnBatch> batches = {batch_of(rest, 0, 3000), batch_of(rest, 3000, rest.size())};
  ASSERT_EQ(by_columns.append_columns(batches, true, 9, nullptr), rest.size());
  // Here the rows are stored first and the index is built over them in one go at the end.
  NodeTable built_after = keyed();
  ASSERT_TRUE(built_after.insert_rows(first, true, 7));
  ASSERT_EQ(built_after.insert_rows(rest, true, 9), rest.size());
  built_after.build_art_index("pk");
  // Scans include the lower bound and leave out the upper one. The second range must find the
  // empty text; the fourth holds the "pre" keys beside the long runs of p; the last starts at
  // bytes above 0x7F, which must sort after ASCII and not as negative chars.
  const std::vector<std::pair<std::optional<Value>, std::optional<Value>>> ranges = {
      {std::nullopt, std::nullopt},
      {Value::string(""), Value::string("k1")},
      {Value::string("k1"), Value::string("k2")},
      {Value::string("p"), Value::string("q")},
      {Value::string("\xC3\xA9"), std::nullopt}};
  for (const NodeTable* t : {&by_columns, &built_after}) {
    ASSERT_NE(t->art_index(), nullptr);
    EXPECT_EQ(t->art_index()->entry_count(), by_rows.art_index()->entry_count());
    for (const auto& [lo, hi] : ranges) {
      EXPECT_EQ(t->art_range_scan(lo, true, hi, false), by_rows.art_range_scan(lo, true, hi, false));
    }
  }
  // The two comparisons above would also pass if each index had lost the same keys, so the full
  // count is checked as well: 11 + 9000.
  EXPECT_EQ(by_rows.art_range_scan(std::nullopt, true, std::nullopt, true).size(), first.size() + rest.size());
}

TEST(RelTableAppendColumns, StoresWhatInsertEdgesStores) {
  RelTable by_rows(5, "Knows", 3, 3, {column("since", LogicalType::Int64), column("note", LogicalType::String)});
  // Copied while still empty, so both tables start out the same and later differences come from
  // the inserts.
  RelTable by_columns = by_rows;
  std::vector<EdgeInput> edges = {{0, 1, {Value::int64(1), Value::string("a")}},
                                  {1, 0, {Value(), Value::string("b")}},
                                  {0, 2, {Value::int64(3), Value()}}};
  ASSERT_EQ(by_rows.insert_edges(edges), 3u);
  Rows rows;
  // The two leading columns are filler. The last argument of append_columns, 2, says where the
  // properties begin, and the ends of the edges come from `src` and `dst`; a 99 in the result
  // would mean that the filler was read.
  for (const auto& e : edges) rows.push_back({Value::int64(99), Value::int64(99), e.values[0], e.values[1]});
  // These lists run across batches: entry 0 belongs to the first batch, entries 1 and 2 to the
  // second.
  const std::vector<uint64_t> src = {0, 1, 0}, dst = {1, 0, 2};
  const std::vector<ColumnBatch> batches = {batch_of(rows, 0, 1), batch_of(rows, 1, 3)};
  ASSERT_EQ(by_columns.append_columns(src, dst, batches, 2), 3u);
  EXPECT_EQ(by_columns.edges(), by_rows.edges());
  EXPECT_EQ(by_columns.properties(), by_rows.properties());
  EXPECT_EQ(by_columns.forward(), by_rows.forward());
  EXPECT_EQ(by_columns.backward(), by_rows.backward());
  EXPECT_EQ(by_columns.live_edge_count(), 3u);
  std::vector<uint8_t> log_row;
  by_columns.encode_edge_row(1, log_row);
  // An edge is encoded as its two ends in UInt64 followed by its properties, with a null property
  // keeping its place.
  EXPECT_EQ(log_row, encode_row(std::vector{Value::uint64(1), Value::uint64(0), Value(), Value::string("b")}));

  // A batch one property short fails at its first edge; nothing is stored.
  ColumnBatch short_batch = batch_of(rows, 0, 2);
  // Dropping one of four columns leaves a single property after the two leading ones. The full
  // batch before it covers edges 0 and 1, so the error names edge 2.
  short_batch.columns.pop_back();
  EXPECT_EQ(by_columns.append_columns(std::vector<uint64_t>{0, 1, 0, 0}, std::vector<uint64_t>{1, 0, 1, 1},
                                      std::vector<ColumnBatch>{batch_of(rows, 0, 2), short_batch}, 2)
                .error(),
            StorageError::page("Rel 2 column count mismatch: expected 2 values, got 1"));
  // The count is still that of the earlier append, so the two good edges of the first batch were
  // not stored either.
  EXPECT_EQ(by_columns.num_edges(), 3u);
}

}  // namespace node_table_append_test
}  // namespace tolv
