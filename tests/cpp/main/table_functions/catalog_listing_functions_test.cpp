/*
 * Checks the CALL functions that list catalog contents, by comparing their rows, rendered as text,
 * with a catalog of known entries. The fixture builds the registry first and fills the catalog
 * afterwards, so each expected row also shows that a listing reads the catalog when it is called.
 * The tests only read that shared setup, and they look at order, exact name matching and the
 * errors for unsuitable names or arguments.
 */
#include "core/main/table_functions/catalog_listing_functions.h"

#include <gtest/gtest.h>

#include "tests/cpp/main/table_functions/table_function_test_support.h"

namespace tolv::test {
namespace catalog_listing_functions_test {

// One of each catalog kind: T(id INT64 PK, name STRING) with a hash index,
// U without an index, R from T to a dropped id, a vector index, a sequence
// and two macros.
class CatalogListings : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_ok(":memory:");
    ASSERT_TRUE(db_);
    registry_ = build_table_function_registry(db_, nullptr);
    // The lock is held until SetUp returns, so all entries are made under it and it is free again
    // when a test calls a function.
    std::lock_guard lock(db_->catalog()->mutex);
    Catalog& catalog = db_->catalog()->catalog;
    // The id of T is kept as the source of R, while 999 belongs to no table made here. The order
    // of the creations below is the id order that show_tables is expected to follow.
    const uint64_t t = catalog.create_node_table(
        "T", {column("id", LogicalType::Int64, true), column("name", LogicalType::String)}).table_id();
    ASSERT_TRUE(catalog.create_index("T", "", IndexType::Hash, "id"));
    catalog.create_node_table("U", {column("k", LogicalType::Int64, true), column("tags", LogicalType::List)});
    catalog.create_rel_table("R", t, 999, {column("since", LogicalType::Int64)});
    catalog.create_vector_index("V", "T", "name", "cosine", 3);
    catalog.create_sequence("s", 5, 1, 1, 100, false);
    catalog.create_macro("m", {"x"}, {}, "x + 1");
    // The 300-character default is there to reveal any shortening of long cell texts.
    catalog.create_macro("long_m", {}, {{"a", "1"}, {"b", std::string(300, 'z')}}, "a");
  }
  std::shared_ptr<EngineDatabase> db_;
  std::shared_ptr<TableFunctionRegistry> registry_;
};

// The expected rows follow creation order across all kinds, neither sorted by name nor grouped by
// kind. A new database gives no rows, so nothing built in is listed.
TEST_F(CatalogListings, ShowTablesListsEveryEntryWithItsKindInIdOrder) {
  EXPECT_EQ(call(*registry_, "show_tables").value(),
            (TextRows{{"T", "NODE"}, {"U", "NODE"}, {"R", "REL"}, {"V", "VECTOR_INDEX"}, {"s", "SEQUENCE"},
                      {"m", "MACRO"}, {"long_m", "MACRO"}}));
  auto empty_db = open_ok(":memory:");
  EXPECT_EQ(call(*build_table_function_registry(empty_db, nullptr), "show_tables").value(), TextRows{});
}

TEST_F(CatalogListings, TableInfoListsColumnsOfTablesOnlyAndMatchesNamesExactly) {
  EXPECT_EQ(call(*registry_, "table_info", {str("T")}).value(),
            (TextRows{{"T", "id", "Int64", "NO"}, {"T", "name", "String", "YES"}}));
  EXPECT_EQ(call(*registry_, "table_info", {str("U"), integer(9)}).value(),
            (TextRows{{"U", "k", "Int64", "NO"}, {"U", "tags", "List", "YES"}}))
      << "surplus arguments are ignored";
  // A sequence is a known entry without columns and gives no rows, whereas a name the catalog does
  // not hold, such as t in lower case, is an error.
  EXPECT_EQ(call(*registry_, "table_info", {str("s")}).value(), TextRows{});
  EXPECT_EQ(call_error(*registry_, "table_info", {str("t")}), "Table 't' not found");
  EXPECT_EQ(call_error(*registry_, "table_info"), "Missing argument at index 0 (0 provided)");
  EXPECT_EQ(call_error(*registry_, "table_info", {integer(5)}), "Argument 0 expected a string literal, got Integer(5)");
}

TEST_F(CatalogListings, ShowFunctionsIsSortedByNameAndListsTheRegistrysTableFunctions) {
  auto rows = call(*registry_, "show_functions").value();
  ASSERT_FALSE(rows.empty());
  // Neighbours are compared with less-or-equal, so the same name may appear more than once.
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_LE(rows[i - 1][0], rows[i][0]);
  // Looks for the whole row, so a right name with a wrong kind does not count as found.
  auto has = [&](std::string_view name, std::string_view kind) {
    return std::find(rows.begin(), rows.end(), std::vector<std::string>{std::string(name), std::string(kind)}) !=
           rows.end();
  };
  EXPECT_TRUE(has("list_tables", "TABLE"));
  EXPECT_TRUE(has("vector_similarity_scan", "TABLE"));
  EXPECT_TRUE(has("lower", "SCALAR"));
  EXPECT_TRUE(has("count", "AGGREGATE"));
  // show_tables can be called, yet it is not among the functions listed here.
  EXPECT_FALSE(has("show_tables", "TABLE"));
}

// The index made as Hash on T is shown as ART. U has a key column but no index was created for it,
// and so it adds no row.
TEST_F(CatalogListings, ShowIndexesShowsKeyIndexesAsArtAndVectorIndexesAsHnsw) {
  EXPECT_EQ(call(*registry_, "show_indexes").value(),
            (TextRows{{"", "T", "ART", "id"}, {"V", "T", "HNSW", "name"}}));
}

TEST_F(CatalogListings, SequencesAndMacrosShowTheirValuesInFull) {
  EXPECT_EQ(call(*registry_, "show_sequences").value(), (TextRows{{"s", "5"}}));
  EXPECT_EQ(call(*registry_, "show_macros").value(),
            (TextRows{{"m", ""}, {"long_m", "a=1, b=" + std::string(300, 'z')}}));
}

// T resolves to its name, while 999 matches no table and is printed as a number. A node table is
// accepted and answers with its kind and NULL; a vector index and a sequence are refused as not
// found even though the catalog holds both.
TEST_F(CatalogListings, ShowConnectionNamesEndpointsOrShowsUnknownIds) {
  EXPECT_EQ(call(*registry_, "show_connection", {str("R")}).value(), (TextRows{{"R", "T", "999"}}));
  EXPECT_EQ(call(*registry_, "show_connection", {str("T")}).value(), (TextRows{{"T", "NODE", "NULL"}}));
  EXPECT_EQ(call_error(*registry_, "show_connection", {str("V")}), "Table 'V' not found");
  EXPECT_EQ(call_error(*registry_, "show_connection", {str("s")}), "Table 's' not found");
}

}  // namespace catalog_listing_functions_test
}  // namespace tolv::test
