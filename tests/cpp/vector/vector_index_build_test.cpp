/*
 * Builds vector indexes over a small node table and checks what ends up in the registry. Each
 * fixture test fills the table through make_table, calls build_vector_index on the storage
 * manager, then reads the record back from the registry that both share. The last test calls the
 * value conversion directly, where a bad value is an error; during a build such a row is left out
 * instead.
 */
#include "core/vector/vector_index_build.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/vector/hnsw.h"

namespace tolv::vector {
namespace vector_index_build_test {

namespace fs = std::filesystem;

Value list_of(std::initializer_list<Value> items) { return Value::list(ValueList(items)); }

class VectorIndexBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Test name and process id keep parallel runs out of each other's directory; leftovers under
    // the same name are removed first.
    dir_ = fs::path(::testing::TempDir()) /
           fmt::format("vector_index_build_{}_{}", ::testing::UnitTest::GetInstance()->current_test_info()->name(), ::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    registry_ = std::make_shared<TableRegistry>();
    storage_ = std::make_unique<StorageManager>(dir_, std::make_shared<Wal>(dir_ / "wal.log"), registry_);
  }
  void TearDown() override {
    // The manager goes before its directory does, so it is not left working on deleted files.
    storage_.reset();
    fs::remove_all(dir_);
  }

  // Node table "Doc" (id 3) with columns id, emb, other.
  void make_table(const std::vector<std::vector<Value>>& rows) {
    registry_->create_node_table(3, "Doc", {{"id", true}, {"emb"}, {"other"}});
    auto table = registry_->node_table_mut(3);
    ASSERT_TRUE(table.has_value());
    ASSERT_TRUE((*table)->insert_rows(rows, false, 0).has_value());
  }

  // Returns a copy, so the caller holds nothing inside the registry's record. A missing record
  // fails the test and yields an empty index instead of being dereferenced.
  HnswIndex index_copy(uint64_t id) {
    auto record = registry_->vector_index(id);
    EXPECT_TRUE(record.has_value());
    return record ? (*record)->index : HnswIndex{};
  }

  fs::path dir_;
  std::shared_ptr<TableRegistry> registry_;
  std::unique_ptr<StorageManager> storage_;
};

TEST_F(VectorIndexBuildTest, BackfillsConvertibleRowsInRowOrder) {
  // Rows 0, 2 and 3 become nodes. Int64, int32, float32 and float64 elements convert and may be
  // mixed, but int16 does not, so row 5 is left out like the nulls, the string element, the nested
  // list and the plain string.
  make_table({
      {Value::int64(0), list_of({Value::float64(1.0), Value::float64(0.0)}), Value::null()},
      {Value::int64(1), Value::null(), Value::null()},
      {Value::int64(2), list_of({Value::int64(3), Value::int32(4)}), Value::null()},
      {Value::int64(3), list_of({Value::float32(0.5f), Value::float64(2.0), Value::float64(9.0)}), Value::null()},
      {Value::int64(4), list_of({Value::float64(1.0), Value::string("x")}), Value::null()},
      {Value::int64(5), list_of({Value::int16(1), Value::int16(2)}), Value::null()},
      {Value::int64(6), list_of({list_of({Value::float64(1.0)})}), Value::null()},
      {Value::int64(7), Value::string("not a list"), Value::null()},
  });
  // Names with sizes reveal a new file as well as one that grew. Sorting is needed because
  // directory iteration has no fixed order.
  const auto listing = [this] {
    std::vector<std::pair<std::string, uintmax_t>> files;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      files.emplace_back(entry.path().filename().string(), entry.is_regular_file() ? entry.file_size() : 0);
    }
    std::sort(files.begin(), files.end());
    return files;
  };
  // Taken after the rows are inserted, so files made by the setup belong to the baseline.
  const auto before = listing();
  build_vector_index(*storage_, 9, "idx", "Doc", "emb", VectorMetric::Euclidean, 2);
  EXPECT_EQ(listing(), before) << "the index file is registered, never written";

  ASSERT_EQ(registry_->vector_index_id("idx"), 9u);
  auto record = registry_->vector_index(9);
  ASSERT_TRUE(record.has_value());
  // The internal name comes from the id, not from the index name.
  EXPECT_EQ((*record)->internal_name, "vi_9");
  EXPECT_EQ((*record)->table_name, "Doc");
  EXPECT_EQ((*record)->column_name, "emb");
  EXPECT_EQ((*record)->dimensions, 2u);
  EXPECT_TRUE((*record)->modified);
  // Refers into the record, so it must not be used once record is reset below.
  const HnswIndex& index = (*record)->index;
  EXPECT_EQ(index.nodes.size(), 3u);
  EXPECT_EQ(index.entry_point, 0u);
  const auto vector_of = [&](uint64_t id) {
    // Node ids are row numbers; find turns one into the slot that vector() expects.
    const auto v = index.nodes.vector(*index.nodes.find(id));
    return std::vector<double>(v.begin(), v.end());
  };
  EXPECT_EQ(index.nodes.level(*index.nodes.find(0)), 32u) << "row 0 is the first node";
  EXPECT_EQ(vector_of(2), (std::vector<double>{3.0, 4.0}));
  EXPECT_EQ(vector_of(3), (std::vector<double>{0.5, 2.0, 9.0})) << "lengths are not checked";
  // The generator starts at 42 and each draw is one multiply-and-add step, wrapping at 64 bits.
  // Three nodes cost two draws because the first node gets its level without one.
  uint64_t state = 42;
  for (int draw = 0; draw < 2; ++draw) state = state * 0x5851f42d4c957f2dULL + 0x14057b7ef767814fULL;
  EXPECT_EQ(index.rng_state, state) << "two draws: rows 2 and 3";
  record.reset();

  EXPECT_EQ(storage_->buffer_manager()->registered_page_count("vi_9"), 0u);
  // Id 9 came from the caller, so the counter has to move past it or a later allocation could hand
  // out 9 again.
  EXPECT_GE(registry_->next_id(), 10u) << "the registry's counter follows the catalog id";
}

// None of the three cases stops the index from being registered. "EMB" differs from the column
// only in case, which shows that names match exactly, and "other" exists but holds only a null.
TEST_F(VectorIndexBuildTest, MissingTableOrColumnLeavesAnEmptyIndex) {
  make_table({{Value::int64(0), list_of({Value::float64(1.0)}), Value::null()}});
  build_vector_index(*storage_, 10, "no_table", "Nope", "emb", VectorMetric::Cosine, 1);
  build_vector_index(*storage_, 11, "no_column", "Doc", "EMB", VectorMetric::Cosine, 1);
  build_vector_index(*storage_, 12, "empty_column", "Doc", "other", VectorMetric::Cosine, 1);
  for (uint64_t id : {10u, 11u, 12u}) {
    const HnswIndex index = index_copy(id);
    EXPECT_TRUE(index.nodes.empty()) << id;
    EXPECT_FALSE(index.entry_point.has_value());
    // Still the starting state: no level was drawn.
    EXPECT_EQ(index.rng_state, 42u);
    EXPECT_EQ(storage_->buffer_manager()->registered_page_count(fmt::format("vi_{}", id)), 0u);
  }
}

TEST(ValueToVector, ConvertsNumericListsAndReportsTypeMismatch) {
  const auto ok = value_to_vector(list_of({Value::int64(2), Value::float32(0.25f)}));
  ASSERT_TRUE(ok.has_value());
  // 0.25 is exact in both float and double, so plain equality holds after widening.
  EXPECT_EQ(*ok, (std::vector<double>{2.0, 0.25}));
  // An empty list is a valid vector of length 0, not an error.
  EXPECT_EQ(value_to_vector(Value::list({}))->size(), 0u);

  const auto not_list = value_to_vector(Value::string("abc"));
  ASSERT_FALSE(not_list.has_value());
  EXPECT_EQ(not_list.error().kind(), StorageError::Kind::TypeMismatch);
  // The conversion's own message fills the "got" part of the outer one, hence the second "got"
  // inside it.
  EXPECT_EQ(not_list.error().to_string(),
            "type mismatch: expected numeric vector, got Expected List value for vector, got String(\"abc\")");
  // One bad element rejects the whole list, and the message names that element rather than the
  // list.
  const auto bad_element = value_to_vector(list_of({Value::float64(1.0), Value::boolean(true)}));
  ASSERT_FALSE(bad_element.has_value());
  EXPECT_EQ(bad_element.error().to_string(),
            "type mismatch: expected numeric vector, got Expected numeric value in vector list, got Bool(true)");
}

}  // namespace vector_index_build_test
}  // namespace tolv::vector
