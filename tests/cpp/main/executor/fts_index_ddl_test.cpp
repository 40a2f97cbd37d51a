// CREATE FTS INDEX through EngineConnection::query: the registration, the
// three tables (catalog and storage under one id each) and the build.
#include <gtest/gtest.h>

#include "tests/cpp/main/executor/executor_session.h"

namespace tolv::test {
namespace fts_index_ddl_test {

// Names expected for an index called i; a test that names its index differently needs its own
// list. The first two are looked up as node tables, the last as a rel table.
const char* const kIndexTables[] = {"fts_i_docs", "fts_i_terms", "fts_i_appears_in"};

// The rows are chosen for the exact terms and documents checked below: Doc 1 has no body, and cat
// occurs in two forms. Cites supplies a string property that belongs to a rel table, for the
// refusal test.
void make_docs(ExecutorSession& s) {
  s.message("CREATE NODE TABLE Doc(id INT64, body STRING, PRIMARY KEY(id))");
  s.message("CREATE REL TABLE Cites(FROM Doc TO Doc, note STRING)");
  s.message("CREATE (:Doc {id: 0, body: 'The cat sat'})");
  s.message("CREATE (:Doc {id: 1})");
  s.message("CREATE (:Doc {id: 2, body: 'Cats and dogs'})");
}

TEST(FtsIndexDdl, BuildRegistersTheIndexAndItsTablesUnderOneIdEach) {
  ExecutorSession s;
  make_docs(s);
  auto result = s.run("CREATE FTS INDEX i ON (Doc.body)");
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(result->chunks.size(), 1u);
  EXPECT_EQ(result->chunks[0].field_names(), std::vector<std::string>{"result"});
  EXPECT_EQ(result->chunks[0].get_value(0, 0), Value::string("FTS index 'i' built successfully."));

  TableRegistry& registry = *s.db().storage()->registry();
  {
    // The entry pointers are read only while the catalog mutex is held; the block ends the lock
    // before the session is used again.
    std::lock_guard lock(s.db().catalog()->mutex);
    const Catalog& catalog = s.db().catalog()->catalog;
    ASSERT_TRUE(catalog.fts_indexes().contains("i"));
    for (const char* name : kIndexTables) {
      const CatalogEntry* entry = catalog.get_entry(name);
      ASSERT_NE(entry, nullptr) << name;
      // Node and rel tables have separate id lookups, so the suffix picks one: fts_i_appears_in
      // goes to rel_table_id, the other two to node_table_id.
      const auto stored = std::string_view(name).ends_with("appears_in") ? registry.rel_table_id(name)
                                                                         : registry.node_table_id(name);
      EXPECT_EQ(stored, entry->id()) << name;
    }
  }
  // Doc 0 gives cat and sat; Doc 2 adds only dog, since Cats folds into the existing cat. The
  // words The and and get no row.
  EXPECT_EQ(s.column_values("fts_i_terms", 1),
            (std::vector<Value>{Value::string("cat"), Value::string("sat"), Value::string("dog")}));
  // The missing body of Doc 1 is stored as an empty string, so three source rows still give three
  // documents.
  EXPECT_EQ(s.column_values("fts_i_docs", 1),
            (std::vector<Value>{Value::string("The cat sat"), Value::string(""), Value::string("Cats and dogs")}));

  // The catalog change reached catalog.json: the index is known after a reopen.
  s.reopen();
  std::lock_guard lock(s.db().catalog()->mutex);
  EXPECT_TRUE(s.db().catalog()->catalog.fts_indexes().contains("i"));
}

TEST(FtsIndexDdl, RelTableSourceIsRefusedBeforeAnythingIsRegistered) {
  ExecutorSession s;
  make_docs(s);
  EXPECT_EQ(s.error("CREATE FTS INDEX i ON (Cites.note)"), "Execute error: Table 'Cites' not found");
  {
    std::lock_guard lock(s.db().catalog()->mutex);
    const Catalog& catalog = s.db().catalog()->catalog;
    EXPECT_TRUE(catalog.fts_indexes().empty());
    for (const char* name : kIndexTables) EXPECT_EQ(catalog.get_entry(name), nullptr) << name;
  }
  for (const char* name : kIndexTables) {
    // Both lookups are tried for each name, so a table left behind under either kind fails the
    // test.
    EXPECT_FALSE(s.db().storage()->registry()->node_table_id(name)) << name;
    EXPECT_FALSE(s.db().storage()->registry()->rel_table_id(name)) << name;
  }
  // The name stays free for a proper source.
  EXPECT_EQ(s.scalar("CREATE FTS INDEX i ON (Doc.body)"), Value::string("FTS index 'i' built successfully."));
}

TEST(FtsIndexDdl, ExistingIndexChangesNothing) {
  ExecutorSession s;
  make_docs(s);
  // The result is not checked here, but the error expected next can only arise once this statement
  // has registered i.
  s.run("CREATE FTS INDEX i ON (Doc.body)");
  EXPECT_EQ(s.error("CREATE FTS INDEX i ON (Doc.body)"),
            "Bind error: Failed to register FTS index: invalid operation: FTS index 'i' already exists");
  EXPECT_EQ(s.scalar("CREATE FTS INDEX IF NOT EXISTS i ON (Doc.body)"), Value::string("FTS index 'i' already exists"));
  // Not built a second time: still one document per source row.
  EXPECT_EQ(s.column_values("fts_i_docs", 0).size(), 3u);
}

}  // namespace fts_index_ddl_test
}  // namespace tolv::test
