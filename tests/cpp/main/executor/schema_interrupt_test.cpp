// A stop request seen by CREATE FTS INDEX or CREATE VECTOR INDEX takes back
// everything the statement made: the statement fails "Interrupted", the
// index is gone (a reopen does not bring it back) and the same statement
// runs again.
#include <gtest/gtest.h>

#include "core/binder/schema/fts_tables.h"
#include "core/common/interrupt.h"
#include "core/main/executor/fts_index_ddl.h"
#include "core/main/executor/table_ddl.h"
#include "tests/cpp/main/executor/executor_session.h"

namespace tolv::test {
namespace schema_interrupt_test {

// The tests raise the stop flag before the index build begins, then call the DDL executor directly
// with a hand-built statement and check that it fails with "Interrupted". They look for leftovers
// in the catalog, under its mutex, and for the FTS index also in the storage registry. After
// reopening the database they send the matching CREATE statement as text through the session,
// which must succeed because the leftovers would otherwise collide with it.
binder::BoundStatement::CreateFtsIndex fts_statement() {
  const binder::FtsTableNames tables = binder::fts_table_names("f");
  return {"f", "Doc", "s", tables.docs, tables.terms, tables.postings, false};
}

bool has_entry(EngineDatabase& db, const std::string& name) {
  std::lock_guard lock(db.catalog()->mutex);
  return db.catalog()->catalog.get_entry(name) != nullptr;
}

void fill(ExecutorSession& s) {
  s.message("CREATE NODE TABLE Doc(id INT64, s STRING, v FLOAT[], PRIMARY KEY(id))");
  s.message("UNWIND range(1, 3000) AS i CREATE (:Doc {id: i, s: 'word ' + cast_string(i), v: [1.0, 2.0]})");
}

TEST(SchemaInterrupt, StoppedFtsBuildLeavesNothing) {
  ExecutorSession s;
  fill(s);
  Interrupt interrupt;
  interrupt.request();
  const ExecutorOutcome stopped = execute_create_fts_index(s.db(), fts_statement(), &interrupt);
  ASSERT_TRUE(stopped.is_failed());
  EXPECT_EQ(stopped.error, "Interrupted");
  for (const char* name : {"fts_f_docs", "fts_f_terms", "fts_f_appears_in"}) EXPECT_FALSE(has_entry(s.db(), name));
  EXPECT_FALSE(s.db().storage()->registry()->node_table_by_name("fts_f_docs"));
  {
    // The guard lives in its own block so that it is released before reopen() lets go of this
    // database.
    std::lock_guard lock(s.db().catalog()->mutex);
    EXPECT_FALSE(s.db().catalog()->catalog.fts_indexes().contains("f"));
  }
  s.reopen();
  ASSERT_TRUE(s.run("CREATE FTS INDEX f ON (Doc.s)"));
  // Row i holds 'word i', so the term 2999 occurs only in the row with id 2999. Finding it shows
  // that the second build reached the end of the 3000 rows.
  EXPECT_EQ(s.scalar("MATCH (d:Doc) USING FTS INDEX f('2999') RETURN d.id").as_int64(), 2999);
}

TEST(SchemaInterrupt, StoppedVectorIndexLeavesNothing) {
  ExecutorSession s;
  fill(s);
  Interrupt interrupt;
  interrupt.request();
  const ExecutorOutcome stopped =
      execute_create_vector_index(s.db(), {"vi", "Doc", "v", "cosine", 2}, &interrupt);
  ASSERT_TRUE(stopped.is_failed());
  EXPECT_EQ(stopped.error, "Interrupted");
  EXPECT_FALSE(has_entry(s.db(), "vi"));
  s.reopen();
  EXPECT_FALSE(has_entry(s.db(), "vi"));
  EXPECT_EQ(s.message("CREATE VECTOR INDEX vi ON (Doc.v) WITH (metric = cosine, dims = 2)"), "Vector index 'vi' created");
}

}  // namespace schema_interrupt_test
}  // namespace tolv::test
