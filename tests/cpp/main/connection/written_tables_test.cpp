/*
 * Checks which table ids a bound statement is reported to write, without running it. The fixture
 * creates three key tables in memory and keeps their ids in creation order. Its helper parses a
 * text, binds it against that catalog and passes the bound statement to collect_written_tables, so
 * expectations rest on the clauses alone.
 */
#include "core/main/connection/written_tables.h"

#include <gtest/gtest.h>

#include "core/binder/bind_statement.h"
#include "core/parser/parse_query.h"
#include "tests/cpp/main/main_test_support.h"

namespace tolv::test {
namespace written_tables_test {

class WrittenTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_ok(":memory:");
    for (const char* name : {"A", "B", "C"}) ids_.push_back(create_key_table(*db_, name));
  }
  // A text that fails to parse or bind records a test failure before the empty list is returned,
  // so it can't pass as a statement that writes nothing.
  std::vector<uint64_t> written(const char* text) {
    auto parsed = parser::parse_query(text);
    EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error().message);
    if (!parsed) return {};
    auto bound = binder::bind_statement(binder::BinderContext{db_->catalog()}, std::move(*parsed));
    EXPECT_TRUE(bound) << text << ": " << (bound ? "" : bound.error().to_string());
    return bound ? collect_written_tables(*bound) : std::vector<uint64_t>{};
  }

  std::shared_ptr<EngineDatabase> db_;
  std::vector<uint64_t> ids_;
};

TEST_F(WrittenTablesTest, ClausesOfEveryWritingKindAreListedSortedOnce) {
  const uint64_t a = ids_[0], b = ids_[1], c = ids_[2];
  EXPECT_EQ(written("MATCH (x:A) RETURN x"), (std::vector<uint64_t>{}));
  // The pattern names B first, and B is written by both SET and DELETE; the result still lists a
  // before b, each once.
  EXPECT_EQ(written("MATCH (y:B), (x:A) SET y.v = 'q', x.v = 'p' DELETE y"), (std::vector<uint64_t>{a, b}));
  EXPECT_EQ(written("CREATE (:C {id: 1})"), (std::vector<uint64_t>{c}));
  // A MERGE clause among others and a FOREACH body write too.
  EXPECT_EQ(written("MATCH (x:A) MERGE (y:B {id: 1}) RETURN y"), (std::vector<uint64_t>{b}));
  EXPECT_EQ(written("UNWIND [1] AS x FOREACH (i IN [1] | CREATE (:C {id: i}))"), (std::vector<uint64_t>{c}));
}

}  // namespace written_tables_test
}  // namespace tolv::test
