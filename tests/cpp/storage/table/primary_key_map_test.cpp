// The primary-key map keeps integer keys by their integer and every other
// key by its text, and must answer as one map of display texts would.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/common/columnar/arrow_vector.h"
#include "core/storage/table/keys/integer_key_table.h"
#include "core/storage/table/keys/primary_key_map.h"
#include "core/storage/table/keys/text_key_table.h"
#include "core/storage/table/node_table.h"

namespace tolv {
namespace primary_key_map_test {

TEST(PrimaryKeyMap, OnlyCanonicalIntegerTextsAreIntegers) {
  struct Case {
    const char* text;
    std::optional<int64_t> integer;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"-17", -17},
      {"42", 42},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-0", std::nullopt},
      {"00", std::nullopt},
      {"05", std::nullopt},
      {"-05", std::nullopt},
      {"+5", std::nullopt},
      {"5 ", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PrimaryKeyMap::canonical_integer(c.text), c.integer) << c.text;
}

StorageColumn key_column(LogicalType type) { return StorageColumn{"id", true, 0, static_cast<uint8_t>(type)}; }

ColumnBatch one_column(std::vector<Value> values) {
  ColumnBatch batch;
  batch.num_rows = static_cast<int64_t>(values.size());
  batch.columns.push_back(values_to_arrow(values));
  return batch;
}

// Keys of any kind are one key when their display texts are equal, in
// tables keyed by text and by integers alike, through every path that
// enters, finds, moves or drops a key.
TEST(PrimaryKeyMap, KeysMatchByDisplayTextWhateverTheirKind) {
  NodeTable texts(1, "T", {key_column(LogicalType::String)});
  ASSERT_EQ(texts.append_columns(one_column({Value::string("5"), Value::string("05"), Value::string("-0"),
                                             Value::string("x")}),
                                 false, 0),
            4u);
  EXPECT_EQ(texts.lookup_primary_key(Value::int64(5)), 0u);
  EXPECT_EQ(texts.lookup_primary_key(Value::uint64(5)), 0u);
  EXPECT_EQ(texts.lookup_primary_key(Value::string("05")), 1u);
  EXPECT_EQ(texts.lookup_primary_key(Value::string("-0")), 2u);
  EXPECT_EQ(texts.lookup_primary_key(Value::int64(0)), std::nullopt);
  EXPECT_EQ(texts.insert_row({Value::int32(5)}, false, 0).error(),
            StorageError::index("Duplicate primary key value: '5' in table 'T'"));
  EXPECT_EQ(texts.append_columns(one_column({Value::int64(7), Value::int64(5)}), false, 0).error(),
            StorageError::index("Duplicate primary key value: '5' in table 'T'"));
  EXPECT_EQ(texts.lookup_primary_key(Value::string("7")), std::nullopt) << "a refused batch leaves no key";
  std::vector<uint64_t> rows;
  EXPECT_EQ(texts.lookup_primary_keys(*values_to_arrow(std::vector{Value::int64(5), Value::int64(6)}), rows), 1);
  EXPECT_EQ(rows, (std::vector<uint64_t>{0}));
  rows.clear();
  EXPECT_EQ(texts.lookup_primary_keys(*values_to_arrow(std::vector{Value::string("x"), Value::string("05")}), rows),
            std::nullopt);
  EXPECT_EQ(rows, (std::vector<uint64_t>{3, 1}));

  NodeTable ints(2, "I", {key_column(LogicalType::Int64)});
  ASSERT_EQ(ints.append_columns(one_column({Value::int64(1), Value::int64(-2), Value::int64(INT64_MAX)}), false, 0),
            3u);
  EXPECT_EQ(ints.lookup_primary_key(Value::string("-2")), 1u);
  EXPECT_EQ(ints.lookup_primary_key(Value::string("9223372036854775807")), 2u);
  EXPECT_EQ(ints.lookup_primary_key(Value::string("01")), std::nullopt);
  ASSERT_TRUE(ints.set_value(0, 0, Value::string("01")));
  EXPECT_EQ(ints.lookup_primary_key(Value::int64(1)), std::nullopt) << "the key moved with the cell";
  EXPECT_EQ(ints.lookup_primary_key(Value::string("01")), 0u);
  ASSERT_TRUE(ints.delete_row(1, false, 0));
  EXPECT_EQ(ints.lookup_primary_key(Value::int64(-2)), std::nullopt);
  EXPECT_EQ(ints.insert_row({Value::int64(-2)}, false, 0), 3u);
  EXPECT_EQ(ints.lookup_primary_key(Value::int16(-2)), 3u);
}

// The integer side against a sorted map under random inserts, overwrites
// and erases (erasing moves later keys of a probe run back, so every key
// must still be found afterwards), over a narrow key range that crowds the
// slots, with the key whose bits mark a free slot and rows too wide for a
// slot among them.
TEST(IntegerKeyTable, MatchesAMapUnderRandomInsertsAssignsAndErases) {
  std::mt19937_64 rng(11);
  IntegerKeyTable table;
  std::map<int64_t, uint64_t> model;
  auto key_of = [&rng]() -> int64_t {
    switch (rng() % 8) {
      case 0: return INT64_MIN;
      case 1: return INT64_MAX - static_cast<int64_t>(rng() % 3);
      default: return static_cast<int64_t>(rng() % 2000) - 1000;
    }
  };
  auto row_of = [&rng]() -> uint64_t {
    return rng() % 16 == 0 ? (uint64_t{1} << 32) + rng() % 5 - 2 : rng() % 100000;
  };
  for (int step = 0; step < 60000; ++step) {
    const int64_t key = key_of();
    switch (rng() % 4) {
      case 0: {
        const uint64_t row = row_of();
        const bool fresh = !model.contains(key);
        EXPECT_EQ(table.try_emplace(key, row), fresh) << key;
        if (fresh) model[key] = row;
        break;
      }
      case 1: {
        const uint64_t row = row_of();
        table.insert_or_assign(key, row);
        model[key] = row;
        break;
      }
      case 2:
        table.erase(key);
        model.erase(key);
        break;
      default: {
        auto it = model.find(key);
        EXPECT_EQ(table.find(key), it == model.end() ? std::nullopt : std::optional<uint64_t>(it->second)) << key;
      }
    }
    ASSERT_EQ(table.size(), model.size());
  }
  const IntegerKeyTable copy = table;
  table.erase(model.begin()->first);
  for (const auto& [key, row] : model) EXPECT_EQ(copy.find(key), row) << key;
  for (int64_t key = -1100; key < 1100; ++key) {
    if (!model.contains(key)) {
      EXPECT_EQ(copy.find(key), std::nullopt) << key;
    }
  }
  // Room asked for up front is kept across growth of the key count.
  IntegerKeyTable sized(1000);
  for (int64_t key = 0; key < 5000; ++key) ASSERT_TRUE(sized.try_emplace(key * 7919, static_cast<uint64_t>(key)));
  sized.reserve(100);
  for (int64_t key = 0; key < 5000; ++key) ASSERT_EQ(sized.find(key * 7919), static_cast<uint64_t>(key));
  EXPECT_EQ(sized.find(1), std::nullopt);
}

TEST(IntegerKeyTable, AssigningAllAtOnceMatchesAssigningOneByOne) {
  // Batches below and above the size taken in slot order, over a table
  // that holds keys already: repeated keys (the last row wins), INT64_MIN
  // and rows too wide for the arrays.
  std::mt19937_64 rng(5);
  for (size_t n : {size_t{100}, size_t{20000}}) {
    SCOPED_TRACE(n);
    IntegerKeyTable batched;
    std::map<int64_t, uint64_t> model;
    for (int64_t key = 0; key < 50; ++key) {
      batched.insert_or_assign(key * 3, 7);
      model[key * 3] = 7;
    }
    std::vector<std::pair<int64_t, uint64_t>> pairs;
    for (size_t i = 0; i < n; ++i) {
      const int64_t key = i % 997 == 0 ? INT64_MIN : static_cast<int64_t>(rng() % (n / 2)) - 20;
      const uint64_t row = i % 13 == 0 ? (uint64_t{1} << 32) + i : i;
      pairs.emplace_back(key, row);
      model[key] = row;
    }
    batched.assign_all(pairs);
    ASSERT_EQ(batched.size(), model.size());
    for (const auto& [key, row] : model) EXPECT_EQ(batched.find(key), row) << key;
    EXPECT_EQ(batched.find(-21), std::nullopt);
  }
}

// Consecutive keys at consecutive rows are answered from a run without a
// probe: every change to a key of the run (erased, given another row, its
// neighbours erased and entered again) must leave the answers a map gives.
// The run forms from inserts into an empty table (also beside INT64_MIN),
// from a batch assigned at once (below and above the size taken in slot
// order), and never across the largest key.
TEST(IntegerKeyTable, RunsOfConsecutiveKeysAnswerAsAMapUnderChanges) {
  constexpr int64_t kFirst = 1000;
  for (int start = 0; start < 4; ++start) {
    SCOPED_TRACE(start);
    const size_t n = start == 3 ? 6000 : 300;
    IntegerKeyTable table;
    std::map<int64_t, uint64_t> model;
    if (start == 1) {
      table.try_emplace(INT64_MIN, 9);
      model[INT64_MIN] = 9;
    }
    std::vector<std::pair<int64_t, uint64_t>> pairs;
    for (size_t i = 0; i < n; ++i) {
      pairs.emplace_back(kFirst + static_cast<int64_t>(i), 50 + i);
      model[kFirst + static_cast<int64_t>(i)] = 50 + i;
    }
    if (start <= 1) {
      for (const auto& [key, row] : pairs) ASSERT_TRUE(table.try_emplace(key, row));
    } else {
      table.assign_all(pairs);
    }
    std::mt19937_64 rng(static_cast<uint64_t>(start) + 3);
    for (int step = 0; step < 4000; ++step) {
      const int64_t key = kFirst - 5 + static_cast<int64_t>(rng() % (n + 10));
      // Half the rows are the ones a run through the key would give.
      const uint64_t row = rng() % 2 == 0 ? 50 + static_cast<uint64_t>(key - kFirst) : rng() % 100000;
      switch (rng() % 4) {
        case 0: {
          const bool fresh = !model.contains(key);
          ASSERT_EQ(table.try_emplace(key, row), fresh) << key;
          if (fresh) model[key] = row;
          break;
        }
        case 1:
          table.insert_or_assign(key, row);
          model[key] = row;
          break;
        case 2:
          table.erase(key);
          model.erase(key);
          break;
        default: {
          auto it = model.find(key);
          ASSERT_EQ(table.find(key), it == model.end() ? std::nullopt : std::optional<uint64_t>(it->second)) << key;
        }
      }
      ASSERT_EQ(table.size(), model.size());
    }
    const IntegerKeyTable copy = table;
    for (int64_t key = kFirst - 10; key < kFirst + static_cast<int64_t>(n) + 10; ++key) {
      auto it = model.find(key);
      const std::optional<uint64_t> want = it == model.end() ? std::nullopt : std::optional<uint64_t>(it->second);
      EXPECT_EQ(table.find(key), want) << key;
      EXPECT_EQ(copy.find(key), want) << key;
    }
  }
  // Consecutive up to the largest key: INT64_MIN after it is not in a run.
  IntegerKeyTable top;
  top.assign_all(std::vector<std::pair<int64_t, uint64_t>>{{INT64_MAX - 1, 0}, {INT64_MAX, 1}, {INT64_MIN, 2}});
  top.erase(INT64_MIN);
  EXPECT_EQ(top.find(INT64_MIN), std::nullopt);
  EXPECT_EQ(top.find(INT64_MAX), 1u);
  EXPECT_EQ(top.find(INT64_MIN + 1), std::nullopt);
  ASSERT_TRUE(top.try_emplace(INT64_MIN, 5));
  EXPECT_EQ(top.find(INT64_MIN), 5u);
}

// The text side keeps its keys' bytes in blocks of its own: it must answer
// as a map of strings would under random inserts, overwrites and erases
// (the erases giving back the bytes of erased keys more than once), with
// keys built in a buffer that is overwritten at once, the empty text and
// texts longer than a block among them; copies and moves keep answering
// on their own.
TEST(TextKeyTable, MatchesAMapOfStringsWhileErasedBytesAreGivenBack) {
  std::mt19937_64 rng(23);
  TextKeyTable table(16, 64);
  std::map<std::string, uint64_t> model;
  std::string buffer;
  auto text_of = [&](uint64_t i) -> std::string_view {
    buffer.assign(i % 50 == 0 ? 100000 : (i % 7) * 300 + i % 3, static_cast<char>('a' + i % 26));
    buffer += std::to_string(i);
    if (i % 97 == 0) buffer.clear();
    return buffer;
  };
  bool gave_back = false;
  for (int step = 0; step < 40000; ++step) {
    const uint64_t i = rng() % 3000;
    const uint64_t row = rng() % 100000;
    const std::string_view text = text_of(i);
    const std::string key(text);
    switch (rng() % 4) {
      case 0: {
        const bool fresh = !model.contains(key);
        EXPECT_EQ(table.try_emplace(text, row), fresh);
        if (fresh) model[key] = row;
        break;
      }
      case 1:
        table.insert_or_assign(text, row);
        model[key] = row;
        break;
      case 2: {
        const size_t dead = table.dead_bytes();
        table.erase(text);
        model.erase(key);
        gave_back = gave_back || table.dead_bytes() < dead;
        break;
      }
      default: {
        auto it = model.find(key);
        EXPECT_EQ(table.find(text), it == model.end() ? std::nullopt : std::optional<uint64_t>(it->second));
      }
    }
    buffer.assign(buffer.size(), '#');
    ASSERT_EQ(table.size(), model.size());
  }
  EXPECT_TRUE(gave_back);
  EXPECT_LE(table.dead_bytes(), std::max(table.live_bytes(), TextKeyTable::kCompactMinBytes));
  size_t live = 0;
  for (const auto& [key, row] : model) live += key.size();
  EXPECT_EQ(table.live_bytes(), live);
  TextKeyTable copy = table;
  TextKeyTable moved = std::move(table);
  const auto first = model.begin()->first;
  copy.erase(first);
  EXPECT_EQ(copy.find(first), std::nullopt);
  for (const auto& [key, row] : model) EXPECT_EQ(moved.find(key), row);
  model.erase(first);
  for (const auto& [key, row] : model) EXPECT_EQ(copy.find(key), row);
}

}  // namespace primary_key_map_test
}  // namespace tolv
