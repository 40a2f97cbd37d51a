// Table and index schema operators run through execute_plan: the catalog
// and the storage change together, through the catalog-request handler.
#include "tests/cpp/processor/ddl/ddl_fixture.h"

#include "core/processor/ddl/type_name.h"

namespace tolv::processor::testing {
namespace schema_ops_test {

namespace p = planner;
using A = ast::AlterAction;

TEST_F(DdlTest, CreateNodeTableRegistersUnderTheCatalogIdWithItsKeyIndex) {
  // A sequence takes a catalog id first, so the registry's own counter
  // would hand the table another id than its entry's.
  ASSERT_EQ(reply(p::LogicalCreateSequence{"s", false, false, 0, 1, 0, 100, false, 0}), "Sequence 's' created");
  auto result = run({p::LogicalCreateNodeTable{"T", {column("id", LogicalType::Int64, true)}, "id", 0}});
  ASSERT_EQ(reply_of(result), "Node table 'T' created");
  EXPECT_EQ(result->front().field_names(), std::vector<std::string>{"result"});
  uint64_t catalog_id = 0;
  {
    std::lock_guard lock(db_->catalog()->mutex);
    catalog_id = db_->catalog()->catalog.get_entry("T")->id();
  }
  auto table = registry().node_table_by_name("T");
  ASSERT_TRUE(table);
  EXPECT_EQ((*table)->table_id(), catalog_id);
  ASSERT_NE((*table)->art_index(), nullptr);
  EXPECT_EQ((*table)->art_index()->index_name(), "T_pk_idx");
}

TEST_F(DdlTest, DropColumnKeepsEveryOtherColumnsValues) {
  create_t();
  ASSERT_EQ(reply(create_row(1, 10, "x")), "Created node in 'T'");
  ASSERT_EQ(reply(create_row(2, 20, "y")), "Created node in 'T'");
  ASSERT_EQ(reply(p::LogicalAlterTable{"T", A{A::DropColumn{"a"}}, 0}), "Column 'a' dropped from table 'T'");
  EXPECT_EQ(storage_columns("T"), (std::vector<std::string>{"id", "b"}));
  EXPECT_EQ(catalog_columns("T"), (std::vector<std::string>{"id", "b"}));
  EXPECT_EQ(cell("T", 0, 1), Value::string("x"));
  EXPECT_EQ(cell("T", 1, 1), Value::string("y"));
  EXPECT_EQ(cell("T", 1, 0), Value::int64(2));
}

TEST_F(DdlTest, AlterActionsReachCatalogAndStorage) {
  create_t();
  ASSERT_EQ(reply(create_row(1, 10, "x")), "Created node in 'T'");
  ASSERT_EQ(reply(p::LogicalAlterTable{"T", A{A::AddColumn{"c", " int64 "}}, 0}), "Column 'c' added to table 'T'");
  EXPECT_EQ(cell("T", 0, 3), Value::null());
  EXPECT_EQ(reply(p::LogicalAlterTable{"T", A{A::AddColumn{"d", "INT128"}}, 0}), "Unknown type 'INT128'");
  ASSERT_EQ(reply(p::LogicalAlterTable{"T", A{A::RenameColumn{"b", "name"}}, 0}),
            "Column 'b' renamed to 'name' in table 'T'");
  ASSERT_EQ(reply(p::LogicalAlterTable{"T", A{A::RenameTable{"U"}}, 0}), "Table 'T' renamed to 'U'");
  const std::vector<std::string> want{"id", "a", "name", "c"};
  EXPECT_EQ(catalog_columns("U"), want);
  EXPECT_EQ(storage_columns("U"), want);
  EXPECT_FALSE(registry().node_table_by_name("T"));
  EXPECT_EQ(cell("U", 0, 2), Value::string("x"));
  // Refusals come from the same checks the statement executor makes.
  EXPECT_NE(reply(p::LogicalAlterTable{"U", A{A::DropColumn{"id"}}, 0}).find("primary key"), std::string::npos);
  EXPECT_EQ(reply(p::LogicalDropTable{"T", 0}), "Table 'T' not found");
  EXPECT_EQ(reply(p::LogicalDropTable{"U", 0}), "Table 'U' dropped");
  EXPECT_TRUE(catalog_columns("U").empty());
  EXPECT_FALSE(registry().node_table_by_name("U"));
}

TEST_F(DdlTest, RelTableEndpointsAndIndexStatements) {
  create_t();
  EXPECT_EQ(reply(p::LogicalCreateRelTable{"R", "X", "T", {}, 0}), "From table 'X' not found");
  EXPECT_EQ(reply(p::LogicalCreateRelTable{"R", "T", "X", {}, 0}), "To table 'X' not found");
  EXPECT_EQ(reply(p::LogicalCreateRelTable{"R", "T", "T", {}, 0}), "Rel table 'R' created");
  EXPECT_TRUE(registry().rel_table_by_name("R"));
  EXPECT_EQ(reply(p::LogicalCreateIndex{IndexType::Hash, "ix", "T", "id", 0}), "ART index 'ix' created on table 'T'");
  EXPECT_EQ((*registry().node_table_by_name("T"))->art_index()->index_name(), "ix");
  EXPECT_EQ(reply(p::LogicalDropIndex{"ix", "T", 0}), "Index 'ix' dropped from table 'T'");
  EXPECT_EQ((*registry().node_table_by_name("T"))->art_index(), nullptr);
}

TEST_F(DdlTest, VectorIndexMetrics) {
  ASSERT_EQ(reply(p::LogicalCreateNodeTable{"V", {column("id", LogicalType::Int64, true)}, "id", 0}),
            "Node table 'V' created");
  EXPECT_EQ(reply(p::LogicalCreateVectorIndex{"vi", "V", "emb", "Manhattan", 3, 0}),
            "Unknown vector metric 'manhattan'");
  {
    std::lock_guard lock(db_->catalog()->mutex);
    EXPECT_EQ(db_->catalog()->catalog.get_entry("vi"), nullptr);
  }
  EXPECT_EQ(reply(p::LogicalCreateVectorIndex{"vi", "V", "emb", "L2", 3, 0}), "Vector index 'vi' created on 'V.emb'");
}

TEST_F(DdlTest, SchemaArmsRefuseWithoutTheirHandles) {
  const std::vector<std::pair<LogicalOperator, std::string>> cases = {
      {p::LogicalCreateNodeTable{"T", {}, "", 0}, "CREATE NODE TABLE"},
      {p::LogicalCreateRelTable{"R", "T", "T", {}, 0}, "CREATE REL TABLE"},
      {p::LogicalDropTable{"T", 0}, "DROP TABLE"},
      {p::LogicalAlterTable{"T", A{A::DropColumn{"a"}}, 0}, "ALTER TABLE"},
      {p::LogicalCreateIndex{IndexType::Art, "i", "T", "id", 0}, "CREATE INDEX"},
      {p::LogicalDropIndex{"i", "T", 0}, "DROP INDEX"},
      {p::LogicalCreateVectorIndex{"v", "T", "e", "cosine", 2, 0}, "CREATE VECTOR INDEX"},
  };
  ExecutionContext bare(nullptr, nullptr, nullptr);
  ExecutionContext no_handler(nullptr, db_->storage()->registry(), nullptr);
  for (const auto& [op, statement] : cases) {
    EXPECT_EQ(reply_of(execute_plan(bare, LogicalPlan{op})), statement + " requires a table catalog");
    EXPECT_EQ(reply_of(execute_plan(no_handler, LogicalPlan{op})), statement + " requires schema catalog access");
  }
  EXPECT_EQ(reply_of(execute_plan(bare, LogicalPlan{p::LogicalCreateDml{"T", 0, {}, 0}})),
            "CREATE DML requires a table catalog");
  EXPECT_EQ(reply_of(execute_plan(bare, LogicalPlan{p::LogicalCreateSequence{"s", false, false, 0, 1, 0, 9, false, 0}})),
            "CREATE SEQUENCE requires schema catalog access");
  EXPECT_EQ(reply_of(execute_plan(bare, LogicalPlan{p::LogicalImportDatabase{"d", "", "", 0}})),
            "IMPORT DATABASE requires schema catalog access");
  EXPECT_EQ(reply_of(execute_plan(bare, LogicalPlan{p::LogicalFtsScan{"i", "q", "d", "t", "p", "T", "c"}})),
            "FTS scan requires a table catalog");
  EXPECT_EQ(registry().node_table_entries().size(), 0u);
}

TEST(TypeNameTest, ParsesTrimmedAnyCaseNamesAndQuotesUnknownOnesAsWritten) {
  EXPECT_EQ(parse_type_name(" int64 "), LogicalType::Int64);
  EXPECT_EQ(parse_type_name("Boolean"), LogicalType::Bool);
  EXPECT_EQ(parse_type_name("\u00a0uuid\t"), LogicalType::Uuid);
  for (const char* text : {"INT128", "SERIAL", "list", " Int 64"}) {
    auto parsed = parse_type_name(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().to_string(), fmt::format("Unknown type '{}'", text));
  }
}

}  // namespace schema_ops_test
}  // namespace tolv::processor::testing
