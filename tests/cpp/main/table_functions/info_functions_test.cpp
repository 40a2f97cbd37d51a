// The settings, storage, extension, warning and projected-graph functions.
#include <gtest/gtest.h>

#include <fstream>

#include "core/main/table_functions/storage_info_functions.h"
#include "tests/cpp/main/table_functions/table_function_test_support.h"

namespace tolv::test {
namespace info_functions_test {

// An in-memory database and a registry without a query runner, enough for functions that only
// report on the database. The catalog starts without entries, and tests that need some add them.
class InfoFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_ok(":memory:");
    ASSERT_TRUE(db_);
    registry_ = build_table_function_registry(db_, nullptr);
  }
  std::shared_ptr<EngineDatabase> db_;
  std::shared_ptr<TableFunctionRegistry> registry_;
};

// One table creation moves the catalog version from 0 to 1. The second reading uses the same
// registry, so the number is not fixed when the registry is built.
TEST_F(InfoFunctions, VersionsIgnoreArgumentsAndCatalogVersionFollowsTheCatalog) {
  EXPECT_EQ(call(*registry_, "db_version", {str("x")}).value(), (TextRows{{"0.1.14"}}));
  EXPECT_EQ(call(*registry_, "storage_version").value(), (TextRows{{"1"}}));
  EXPECT_EQ(call(*registry_, "catalog_version").value(), (TextRows{{"0"}}));
  {
    // The inner block ends the lock before the next function is called; the other tests that
    // change the catalog do the same.
    std::lock_guard lock(db_->catalog()->mutex);
    db_->catalog()->catalog.create_node_table("T", {column("id", LogicalType::Int64, true)});
  }
  EXPECT_EQ(call(*registry_, "catalog_version").value(), (TextRows{{"1"}}));
}

// A known setting is answered under its lower-case name, while an unknown one comes back as it was
// typed, so Nope keeps its capital. A missing or non-string argument gives an UNKNOWN row where
// functions such as stats_info give an error.
TEST_F(InfoFunctions, CurrentSettingMatchesLowerCasedNamesAndNeverFails) {
  struct Case {
    std::vector<ast::Expression> args;
    std::vector<std::string> row;
  };
  std::vector<Case> cases;
  cases.push_back({{str("READ_ONLY")}, {"read_only", "false"}});
  cases.push_back({{str("checkpoint_threshold")}, {"checkpoint_threshold", "-1"}});
  cases.push_back({{str("Concurrent_Writes")}, {"concurrent_writes", "true"}});
  cases.push_back({{str("spill_threshold")}, {"spill_threshold", "0"}});
  cases.push_back({{str("buffer_pool_size")}, {"buffer_pool_size", "0"}});
  cases.push_back({{str("max_num_threads")}, {"max_num_threads", "0"}});
  cases.push_back({{str("Nope")}, {"Nope", "UNKNOWN"}});
  cases.push_back({{}, {"", "UNKNOWN"}});
  cases.push_back({{integer(5)}, {"", "UNKNOWN"}});
  for (Case& c : cases) {
    // The arguments are moved out of the case, which is why the loop takes it by non-const
    // reference; the expected row stays intact.
    auto rows = call(*registry_, "current_setting", std::move(c.args));
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, TextRows{c.row});
  }
  // The change is made after the registry was built and must still show, so the value is read at
  // call time.
  db_->set_spill_threshold(1000);
  EXPECT_EQ(call(*registry_, "current_setting", {str("spill_threshold")}).value(),
            (TextRows{{"spill_threshold", "1000"}}));
}

// Rows are turned into bytes at 256 each, and units change at powers of 1024. 3 rows are 768
// bytes, still printed whole; 4 rows are 1024 bytes, or 1.0 KB; 10 rows are 2560 bytes, or 2.5 KB.
TEST(EstimatedSizeText, UnitsAndOneDecimal) {
  struct Case {
    uint64_t rows;
    std::string_view text;
  };
  for (const Case& c : {Case{0, "0 B"}, Case{3, "768 B"}, Case{4, "1.0 KB"}, Case{10, "2.5 KB"},
                        Case{4096, "1.0 MB"}, Case{4194304, "1.0 GB"}}) {
    EXPECT_EQ(estimated_size_text(c.rows * 256), c.text) << c.rows;
  }
}

// Person has an analysed count of 10, so its size is 10 times 256 bytes, shown as 2.5 KB. Other
// exists but has no count, which is reported as 0 rows and 0 B, not as an error.
TEST_F(InfoFunctions, StatsInfoReadsAnalysedRowCountsByExactName) {
  uint64_t table = 0;
  {
    std::lock_guard lock(db_->catalog()->mutex);
    table = db_->catalog()->catalog.create_node_table("Person", {column("id", LogicalType::Int64, true)}).table_id();
    db_->catalog()->catalog.create_node_table("Other", {column("id", LogicalType::Int64, true)});
  }
  TableFunctionServices services;
  // The id is captured by value, so the table has to be created before this function is made.
  services.analyzed_row_count = [table](uint64_t id) -> std::optional<uint64_t> {
    if (id == table) return 10;
    return std::nullopt;
  };
  // The services are handed over when a registry is built, so the test needs its own registry in
  // place of the fixture's.
  auto registry = build_table_function_registry(db_, nullptr, services);
  EXPECT_EQ(call(*registry, "stats_info", {str("Person")}).value(), (TextRows{{"Person", "10", "2.5 KB"}}));
  EXPECT_EQ(call(*registry, "stats_info", {str("Other")}).value(), (TextRows{{"Other", "0", "0 B"}}));
  // Table names match by exact case, so person does not find Person.
  EXPECT_EQ(call_error(*registry, "stats_info", {str("person")}), "Table 'person' not found");
  EXPECT_EQ(call_error(*registry, "stats_info"), "Missing argument at index 0 (0 provided)");
}

TEST(StorageInfoFunctions, FreshDirectoryReportsTheLogAndNoDataPages) {
  TempDir dir;
  auto db = open_ok(dir.db());
  ASSERT_TRUE(db);
  auto registry = build_table_function_registry(db, nullptr);
  // The log may not exist before the first commit; then it counts 0.
  std::error_code ec;
  // The error_code form does not throw when the file is missing. Its return value is then no real
  // size, so ec must be checked before the number is used.
  const uint64_t log_size = std::filesystem::file_size(dir.path() / "db" / "wal.log", ec);
  const std::string log_bytes = std::to_string(ec ? 0 : log_size);
  // The cells are total bytes, data pages and log bytes. Without data files the total equals the
  // log size.
  const TextRows disk{{log_bytes, "0", log_bytes}};
  EXPECT_EQ(call(*registry, "file_info").value(), disk);
  EXPECT_EQ(call(*registry, "disk_size_info").value(), disk);

  // Every data file counts, whatever its name: two pages of a column file.
  { std::ofstream(dir.path() / "db" / "col_1_0", std::ios::binary) << std::string(16384, 'x'); }
  // 16384 bytes are two pages of 8192, the page size that storage_info reports below. The log is
  // part of the total but adds nothing to the page count.
  const std::string total = std::to_string(16384 + std::stoull(log_bytes));
  EXPECT_EQ(call(*registry, "file_info").value(), (TextRows{{total, "2", log_bytes}}));

  // The first cell is the database path exactly as it was passed to open.
  EXPECT_EQ(call(*registry, "storage_info").value(), (TextRows{{dir.db(), "8192", "0", "0"}}));
  EXPECT_EQ(call(*registry, "free_space_info").value(), (TextRows{{"0", "0"}}));
  EXPECT_EQ(call(*registry, "bm_info").value(), (TextRows{{"buffer_pool", "0", "0", "0"}}));
  EXPECT_EQ(call(*registry, "show_attached_databases").value(), (TextRows{{"main", "local"}}));
}

// The expected names are read from the database itself, under the extensions mutex, so the test
// follows the set that is loaded. It fixes only that VECTOR comes last.
TEST_F(InfoFunctions, ExtensionsAndWarnings) {
  TextRows loaded;
  {
    std::lock_guard lock(db_->extensions_mutex());
    for (const auto& extension : db_->extensions().extensions()) loaded.push_back({extension->name()});
  }
  // Stops the test here if nothing is loaded, since back() on an empty vector is undefined.
  ASSERT_FALSE(loaded.empty());
  EXPECT_EQ(call(*registry_, "show_loaded_extensions").value(), loaded);
  EXPECT_EQ(loaded.back(), std::vector<std::string>{"VECTOR"});

  auto official = call(*registry_, "show_official_extensions").value();
  // The size must hold before the entries are indexed, so this is an assertion that ends the test.
  ASSERT_EQ(official.size(), 14u);
  EXPECT_EQ(official[0], (std::vector<std::string>{"json", "JSON functions"}));
  EXPECT_EQ(official[1], (std::vector<std::string>{"fts", "Full-Text Search"}));
  EXPECT_EQ(official[2], (std::vector<std::string>{"vector", "Vector similarity search"}));

  EXPECT_EQ(call(*registry_, "show_warnings").value(), TextRows{});
  // Calls the registry directly because text rows cannot tell an empty chunk from no chunk at all.
  auto no_chunk = registry_->dispatch_table_function("show_warnings", {});
  ASSERT_TRUE(no_chunk);
  EXPECT_TRUE(no_chunk->empty()) << "no rows, no chunk";
  EXPECT_EQ(call(*registry_, "clear_warnings").value(), (TextRows{{"Warnings cleared"}}));
}

TEST_F(InfoFunctions, ProjectedGraphsAreListedDescribedAndDropped) {
  EXPECT_EQ(call(*registry_, "show_projected_graphs").value(), TextRows{});
  {
    std::lock_guard lock(db_->catalog()->mutex);
    Catalog& catalog = db_->catalog()->catalog;
    ASSERT_TRUE(catalog.create_projected_graph({"mygraph", "NATIVE", std::nullopt}));
    ASSERT_TRUE(catalog.create_projected_graph({"Cy", "CYPHER", std::nullopt}));
    ASSERT_TRUE(catalog.create_projected_graph({"odd", "OTHER", std::nullopt}));
  }
  // The list does not follow creation order: Cy comes first although mygraph was created before
  // it.
  EXPECT_EQ(call(*registry_, "show_projected_graphs").value(),
            (TextRows{{"Cy", "CYPHER"}, {"mygraph", "NATIVE"}, {"odd", "OTHER"}}));
  // Projected graphs are found regardless of case, and the answer shows the stored spelling:
  // MyGraph finds mygraph.
  EXPECT_EQ(call(*registry_, "projected_graph_info", {str("MyGraph")}).value(),
            (TextRows{{"mygraph", "NATIVE", "Node/rel tables defined at creation"}}));
  EXPECT_EQ(call(*registry_, "projected_graph_info", {str("cy")}).value(), (TextRows{{"Cy", "CYPHER", ""}}));
  // The catalog accepts a graph of any of the three types and lists it, but only NATIVE and CYPHER
  // can be described here.
  EXPECT_EQ(call_error(*registry_, "projected_graph_info", {str("odd")}), "Unknown projected graph type: OTHER");
  EXPECT_EQ(call_error(*registry_, "projected_graph_info", {str("Zed")}), "Projected graph 'Zed' not found");
  EXPECT_EQ(call_error(*registry_, "projected_graph_info"), "Missing argument at index 0 (0 provided)");

  uint64_t version = 0;
  {
    std::lock_guard lock(db_->catalog()->mutex);
    ASSERT_TRUE(db_->catalog()->catalog.create_projected_graph({"g", "NATIVE", std::nullopt}));
    // The version is read after the graph is created and under the same lock, so it is the exact
    // starting point for the check at the end.
    version = db_->catalog()->catalog.version();
  }
  EXPECT_EQ(call(*registry_, "drop_projected_graph", {str("g")}).value(), (TextRows{{"Projected graph 'g' dropped"}}));
  EXPECT_EQ(call_error(*registry_, "drop_projected_graph", {str("g")}),
            "not found: Projected graph 'g' not found");
  std::lock_guard lock(db_->catalog()->mutex);
  // The successful drop adds one to the version; the second drop, which failed, adds nothing.
  EXPECT_EQ(db_->catalog()->catalog.version(), version + 1);
}

}  // namespace info_functions_test
}  // namespace tolv::test
