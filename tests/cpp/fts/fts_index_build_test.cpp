/*
 * Tests build_fts_index, which reads a text column of a source table and fills a documents table,
 * a terms table and a posting table linking terms to documents. The catalog entries of the three
 * tables must exist before the build, which enter_index takes care of; the build then creates the
 * stored tables under those ids. Results are compared as strings: documents as "id|text", terms as
 * "id|term|number of documents", and postings as "term->document:occurrences".
 */
#include <gtest/gtest.h>

#include "core/common/task_system.h"
#include "tests/cpp/fts/fts_test_support.h"

namespace tolv::fts_test {
namespace fts_index_build_test {

using Strings = std::vector<std::string>;

class FtsIndexBuild : public FtsFixture {};

TEST_F(FtsIndexBuild, WritesDocumentsTermsAndPostingsUnderTheCatalogIds) {
  // The null text still takes document id 1 and shows as an empty text below, so the third text
  // keeps id 2.
  add_docs({"The cat sat", std::nullopt, "Cats and dogs"});
  const Index index = enter_index("i");
  auto built = build_fts_index(index.tables(), *registry_, *catalog_, cache_);
  ASSERT_TRUE(built) << built.error().to_string();

  ASSERT_EQ(built->size(), 1u);
  const DataChunk& chunk = built->front();
  EXPECT_EQ(chunk.field_names(), Strings{"result"});
  EXPECT_EQ(chunk.column_types(), std::vector<PhysicalType>{PhysicalType::String});
  ASSERT_EQ(chunk.num_rows(), 1u);
  EXPECT_EQ(chunk.get_value(0, 0)->as_string(), "FTS index 'i' built successfully.");

  EXPECT_EQ(rows(index.docs), (Strings{"0|The cat sat", "1|", "2|Cats and dogs"}));
  // Term ids follow first appearance. "cat" and "Cats" share one stem found in documents 0 and 2,
  // hence the 2; "the" and "and" are stop words and get no row.
  EXPECT_EQ(rows(index.terms), (Strings{"0|cat|2", "1|sat|1", "2|dog|1"}));
  EXPECT_EQ(edges(index.posting), (Strings{"0->0:1", "1->0:1", "0->2:1", "2->2:1"}));

  // Registered under the binder's entries, not drawn from the registry's
  // own counter (which would have handed out different ids).
  for (const std::string& name : {index.docs, index.terms}) {
    EXPECT_EQ(registry_->node_table_id(name), catalog_id(name)) << name;
  }
  EXPECT_EQ(registry_->rel_table_id(index.posting), catalog_id(index.posting));
  auto posting = registry_->rel_table_by_name(index.posting);
  // Postings run from term to document, so the terms table is the source and the documents table
  // the destination.
  EXPECT_EQ((*posting)->src_table_id(), catalog_id(index.terms));
  EXPECT_EQ((*posting)->dst_table_id(), catalog_id(index.docs));
}

TEST_F(FtsIndexBuild, CountsRepeatsAndKeepsDocIdsAlignedWithRowOffsets) {
  // The first text has three forms of one stem. The others yield no terms: one is about to be
  // deleted, one holds stop words, one punctuation, and one is empty.
  add_docs({"run running runs", "gone", "the and of", "?!", ""});
  ASSERT_TRUE((*registry_->node_table_by_name_mut("Doc"))->delete_row(1, false, 0));
  // "late" lands at offset 5 because the deleted row 1 keeps its place. Document ids equal source
  // row offsets, so closing the gap would point postings at the wrong rows.
  const Index index = build({"late"});
  // The deleted row and the texts without terms still get documents rows.
  EXPECT_EQ(rows(index.docs), (Strings{"0|run running runs", "1|", "2|the and of", "3|?!", "4|", "5|late"}));
  // The number in a terms row counts documents and the one on an edge counts occurrences: "run" is
  // in 1 document but 3 times in it.
  EXPECT_EQ(rows(index.terms), (Strings{"0|run|1", "1|late|1"}));
  EXPECT_EQ(edges(index.posting), (Strings{"0->0:3", "1->5:1"}));
}

TEST_F(FtsIndexBuild, WorkerPoolGivesTheSameTablesAsOneThread) {
  // Enough documents for several blocks and three node groups of the
  // source, with words shared across blocks so that term ids depend on the
  // order blocks are consumed in.
  std::vector<std::optional<std::string>> texts;
  for (int d = 0; d < 9000; ++d) {
    // The mix has words unique to a document, words shared by many and one common to all. Text 0
    // is "word0 shared0 common w0 w0", so repeats within a document occur too.
    texts.push_back(fmt::format("word{} shared{} common w{} w{}", d, d % 7, (d * 31) % 997, d % 5));
  }
  add_docs(texts);
  // Both indexes read the same source rows and differ in their names, which keeps their tables
  // apart, and in whether a pool is passed.
  const Index serial = enter_index("serial");
  ASSERT_TRUE(build_fts_index(serial.tables(), *registry_, *catalog_, cache_));
  const Index parallel = enter_index("parallel");
  WorkerPool pool(4);
  ASSERT_TRUE(build_fts_index(parallel.tables(), *registry_, *catalog_, cache_, &pool));
  const Strings docs = rows(serial.docs);
  // Asserted first, since the loop below indexes up to the last row.
  ASSERT_EQ(docs.size(), texts.size());
  // The first and last rows and those on both sides of 4096 and 8192 are checked, where a shifted
  // or swapped group of rows would show.
  for (const size_t d : {0, 4095, 4096, 8191, 8192, 8999}) {
    EXPECT_EQ(docs[d], fmt::format("{}|{}", d, *texts[d])) << d;
  }
  EXPECT_EQ(rows(parallel.docs), docs);
  // The strings contain the term ids, so equal words under different numbering would not pass.
  EXPECT_EQ(rows(parallel.terms), rows(serial.terms));
  EXPECT_EQ(edges(parallel.posting), edges(serial.posting));
}

TEST_F(FtsIndexBuild, EmptySourceGivesEmptyTablesAndTheMessage) {
  // No texts were added, so the source exists but has no rows; that is a successful build, not an
  // error.
  const Index index = enter_index("e");
  auto built = build_fts_index(index.tables(), *registry_, *catalog_, cache_);
  ASSERT_TRUE(built) << built.error().to_string();
  EXPECT_EQ(built->front().get_value(0, 0)->as_string(), "FTS index 'e' built successfully.");
  EXPECT_EQ(rows(index.docs), Strings{});
  EXPECT_EQ(rows(index.terms), Strings{});
  EXPECT_EQ(edges(index.posting), Strings{});
}

TEST_F(FtsIndexBuild, LongIndexNameIsReportedWhole) {
  // At 300 characters, any shortening of the name in the message would be noticed.
  const std::string name(300, 'n');
  const Index index = enter_index(name);
  auto built = build_fts_index(index.tables(), *registry_, *catalog_, cache_);
  ASSERT_TRUE(built) << built.error().to_string();
  EXPECT_EQ(built->front().get_value(0, 0)->as_string(), "FTS index '" + name + "' built successfully.");
}

TEST_F(FtsIndexBuild, RefusesMissingSourcesBeforeCreatingAnything) {
  add_docs({"some text"});
  const uint64_t doc_table = catalog_id("Doc");
  {
    // The catalog's mutex is held while the relationship table is entered, and the id it hands out
    // is the one used in the storage registry, so both know the table under the same id.
    std::lock_guard lock(catalog_->mutex);
    const std::vector<CatalogColumn> columns{column("note", LogicalType::String)};
    const DdlOutcome rel = catalog_->catalog.create_rel_table("Cites", doc_table, doc_table, columns);
    registry_->create_rel_table(rel.table_id(), "Cites", doc_table, doc_table, storage_columns(columns));
  }
  struct Case {
    const char* table;
    const char* column;
    const char* error;
  };
  const Case cases[] = {
      {"Nope", "body", "Table 'Nope' not found"},
      {"Cites", "note", "Table 'Cites' not found"},  // a rel table is no source
      {"Doc", "Body", "Column 'Body' not found in 'Doc'"},
      {"Doc", "missing", "Column 'missing' not found in 'Doc'"},
  };
  const Index index = enter_index("x");
  for (const Case& c : cases) {
    // Each attempt keeps valid target tables and changes only the source, so the error can come
    // from nothing else. "Body" fails where "body" exists because column names are matched with
    // case.
    Index attempt = index;
    attempt.table = c.table;
    attempt.column = c.column;
    auto built = build_fts_index(attempt.tables(), *registry_, *catalog_, cache_);
    ASSERT_FALSE(built) << c.table;
    EXPECT_EQ(built.error(), ExecutionError::execution(c.error));
    // Checked after each case, so a table left behind is traced to the attempt that made it.
    EXPECT_FALSE(registry_->node_table_id(index.docs)) << c.table;
    EXPECT_FALSE(registry_->node_table_id(index.terms)) << c.table;
    EXPECT_FALSE(registry_->rel_table_id(index.posting)) << c.table;
  }
}

TEST_F(FtsIndexBuild, MissingCatalogEntryFailsBeforeAnyTableIsCreated) {
  add_docs({"text"});
  // The index is filled in by hand instead of through enter_index, so its names have no catalog
  // entries. The documents table is the first one reported missing.
  const Index index{"m", "Doc", "body", "fts_m_docs", "fts_m_terms", "fts_m_appears_in"};
  auto built = build_fts_index(index.tables(), *registry_, *catalog_, cache_);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().text(), "Table 'fts_m_docs' not found");
  EXPECT_FALSE(registry_->node_table_id(index.docs));
  EXPECT_FALSE(registry_->node_table_id(index.terms));
}

TEST_F(FtsIndexBuild, DuplicateDocIdInAnExistingTableFailsAtTheFirstRow) {
  add_docs({"alpha", "beta"});
  const Index index = enter_index("d");
  // The documents table is created ahead of the build and given a row with id 0. The build accepts
  // the existing table, but its first row, "alpha", also needs id 0 and meets the duplicate key.
  registry_->create_node_table(catalog_id(index.docs), index.docs, fts_docs_columns());
  ASSERT_TRUE(
      (*registry_->node_table_by_name_mut(index.docs))->insert_row({Value::int64(0), Value::string("old")}, false, 0));
  auto built = build_fts_index(index.tables(), *registry_, *catalog_, cache_);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().text(), "storage: index: Duplicate primary key value: '0' in table 'fts_d_docs'");
  // The old row is untouched and "beta" is not inserted either, although its id 1 would have been
  // free.
  EXPECT_EQ(rows(index.docs), Strings{"0|old"});
  EXPECT_EQ(rows(index.terms), Strings{}) << "created empty in step 4, nothing inserted";
}

}  // namespace fts_index_build_test
}  // namespace tolv::fts_test
