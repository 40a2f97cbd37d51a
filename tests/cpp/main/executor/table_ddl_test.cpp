// Table schema statements change the catalog and the storage together.
#include <gtest/gtest.h>

#include "tests/cpp/main/executor/executor_session.h"

namespace tolv::test {
namespace table_ddl_test {

// Runs schema statements through a session and compares what the catalog and the storage registry
// hold afterwards. The two helpers list a table's column names from either side, the catalog one
// under the catalog mutex. Both return an empty list for an unknown table, so one expected list
// can be checked against both sides, and an empty catalog list also shows that a dropped table is
// gone.
std::vector<std::string> catalog_columns(ExecutorSession& s, const std::string& table) {
  std::lock_guard lock(s.db().catalog()->mutex);
  std::vector<std::string> out;
  const CatalogEntry* entry = s.db().catalog()->catalog.get_entry(table);
  if (entry != nullptr && entry->columns() != nullptr) {
    for (const auto& c : *entry->columns()) out.push_back(c.name);
  }
  return out;
}

std::vector<std::string> storage_columns(ExecutorSession& s, const std::string& table) {
  std::vector<std::string> out;
  if (auto t = s.db().storage()->registry()->node_table_by_name(table)) {
    for (const auto& c : (*t)->columns()) out.push_back(c.name);
  }
  return out;
}

TEST(TableDdl, NodeTableIsStoredUnderItsCatalogIdWithItsKeyIndex) {
  ExecutorSession s;
  // A sequence takes a catalog id first, so the registry's own counter
  // would hand the table another id than its entry's.
  s.message("CREATE SEQUENCE q");
  EXPECT_EQ(s.message("CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))"), "Node table 'T' created");
  uint64_t catalog_id = 0;
  {
    std::lock_guard lock(s.db().catalog()->mutex);
    catalog_id = s.db().catalog()->catalog.get_entry("T")->id();
  }
  auto table = s.db().storage()->registry()->node_table_by_name("T");
  ASSERT_TRUE(table);
  EXPECT_EQ((*table)->table_id(), catalog_id);
  // ASSERT ends the test on a missing index, since the next line dereferences it.
  ASSERT_NE((*table)->art_index(), nullptr);
  EXPECT_EQ((*table)->art_index()->index_name(), "T_pk_idx");
}

TEST(TableDdl, AlterActionsReachCatalogAndStorage) {
  ExecutorSession s;
  s.message("CREATE NODE TABLE T(id INT64, a INT64, b STRING, PRIMARY KEY(id))");
  // A row is stored before the alterations, so they have data to carry along as well as names.
  s.message("CREATE (:T {id: 1, a: 10, b: 'x'})");
  EXPECT_EQ(s.message("ALTER TABLE T ADD c INT64"), "Column 'c' added to table 'T'");
  EXPECT_EQ(s.message("ALTER TABLE T RENAME b TO name"), "Column 'b' renamed to 'name' in table 'T'");
  EXPECT_EQ(s.message("ALTER TABLE T DROP a"), "Column 'a' dropped from table 'T'");
  EXPECT_EQ(s.message("ALTER TABLE T RENAME TO U"), "Table 'T' renamed to 'U'");
  // Starting from id, a, b, the ADD gives id, a, b, c, the RENAME gives id, a, name, c, and
  // dropping a leaves these three.
  const std::vector<std::string> want{"id", "name", "c"};
  EXPECT_EQ(catalog_columns(s, "U"), want);
  EXPECT_EQ(storage_columns(s, "U"), want);
  EXPECT_FALSE(s.db().storage()->registry()->node_table_by_name("T"));
  // Position 1 held a with the value 10 before the drop. Reading 'x' there shows that the stored
  // values moved up together with the column names.
  EXPECT_EQ(s.column_values("U", 1), std::vector<Value>{Value::string("x")});
  // The refused drop must leave the table usable, as the DROP TABLE that follows still has to find
  // it.
  EXPECT_EQ(s.error("ALTER TABLE U DROP id"), "ALTER DROP: invalid operation: Cannot drop primary key column 'id'");
  EXPECT_EQ(s.message("DROP TABLE U"), "Table 'U' dropped");
  EXPECT_TRUE(catalog_columns(s, "U").empty());
  EXPECT_FALSE(s.db().storage()->registry()->node_table_by_name("U"));
}

}  // namespace table_ddl_test
}  // namespace tolv::test
