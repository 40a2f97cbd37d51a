// EXPORT DATABASE and IMPORT DATABASE, and the pieces they are made of.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/main/executor/csv_result_writer.h"
#include "core/main/executor/import_script.h"
#include "tests/cpp/main/executor/executor_session.h"

namespace tolv::test {
namespace export_import_test {

// Exports a small graph to a folder, imports it into a second database and compares the two table
// by table. fill_source builds the graph, table_rows turns a table into sorted texts that can be
// compared across databases, and read_file fetches the written files for exact comparison. Further
// tests move the folder, remove a data file or use odd names, and check what a failed import
// leaves behind. The script splitter and the CSV writer are also tested directly, without a
// database.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every live row of a node table as display texts, and every edge of a rel
// table as (source key, destination key, properties...).
std::vector<std::string> table_rows(EngineDatabase& db, const std::string& name) {
  std::vector<std::string> rows;
  TableRegistry& registry = *db.storage()->registry();
  // Node tables are tried first, then rel tables. A name found in neither gives an empty list, so
  // two missing tables would compare as equal; the round trip test therefore also checks that the
  // lists are not empty.
  if (auto t = registry.node_table_by_name(name)) {
    for (uint64_t r = 0; r < (*t)->num_rows(); ++r) {
      std::string row;
      for (size_t c = 0; c < (*t)->columns().size(); ++c) row += fmt::format("{}|", (*t)->value_at(r, c)->to_display_string());
      rows.push_back(row);
    }
  } else if (auto rel = registry.rel_table_by_name(name)) {
    auto src = registry.node_table((*rel)->src_table_id());
    auto dst = registry.node_table((*rel)->dst_table_id());
    for (uint64_t e = 0; e < (*rel)->num_edges(); ++e) {
      const auto [s, d] = (*rel)->edges()[e];
      // Edges store row numbers, so the key is read from column 0 of both endpoint tables. An edge
      // from Ann to Bob reads 0>1|2001.
      std::string row =
          fmt::format("{}>{}", (*src)->value_at(s, 0)->to_display_string(), (*dst)->value_at(d, 0)->to_display_string());
      for (const Value& v : (*rel)->edge_properties(e)) row += fmt::format("|{}", v.to_display_string());
      rows.push_back(row);
    }
  }
  // Sorting makes the comparison independent of the order in which rows were loaded.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void fill_source(ExecutorSession& s) {
  s.message("CREATE NODE TABLE Person(id SERIAL, name STRING, PRIMARY KEY(id))");
  s.message("CREATE NODE TABLE City(name STRING, pop INT64, PRIMARY KEY(name))");
  s.message("CREATE REL TABLE Knows(FROM Person TO Person, since INT64)");
  s.message("CREATE REL TABLE LivesIn(FROM Person TO City)");
  // The serial key gives Ann 0 and Bob 1. Her name holds a comma and quotes, so a CSV export has
  // to quote it.
  s.message("CREATE (a:Person {name: 'Ann, \"A\"'})-[:Knows {since: 2001}]->(b:Person {name: 'Bob'})");
  s.message("CREATE (c:City {name: 'Oslo', pop: 700})");
  // Both nodes exist already, Ann found by name and Oslo by its key, so this statement adds just
  // the edge.
  s.message("MERGE (p:Person {name: 'Ann, \"A\"'})-[:LivesIn]->(c:City {name: 'Oslo'})");
}

// The parameter is the export format, put into the FORMAT option as text.
class ExportImport : public ::testing::TestWithParam<const char*> {};

TEST_P(ExportImport, RoundTripKeepsEveryRowAndSerialContinues) {
  const std::string format = GetParam();
  ExecutorSession source;
  fill_source(source);
  const std::string dir = (source.dir().path() / "export").string();
  EXPECT_EQ(source.message(fmt::format("EXPORT DATABASE '{}' (FORMAT='{}')", dir, format)),
            fmt::format("Database exported to '{}'", dir));
  const std::string schema = read_file(std::filesystem::path(dir) / "schema.cypher");
  // The sequence comes first in the script because the Person table depends on it. It starts at 2
  // since 0 and 1 are taken.
  EXPECT_EQ(schema.find("CREATE SEQUENCE Person_id_serial START 2 INCREMENT 1"), 0u) << schema;
  EXPECT_NE(schema.find("CREATE REL TABLE LivesIn (FROM Person TO City);\n\n"), std::string::npos) << schema;

  ExecutorSession target;
  EXPECT_EQ(target.message(fmt::format("IMPORT DATABASE '{}'", dir)), fmt::format("Database imported from '{}'", dir));
  for (const char* table : {"Person", "City", "Knows", "LivesIn"}) {
    EXPECT_EQ(table_rows(target.db(), table), table_rows(source.db(), table)) << table;
    EXPECT_FALSE(table_rows(target.db(), table).empty()) << table;
  }
  target.message("CREATE (:Person {name: 'Cy'})");
  // Cy takes 2 before the reopen and Di takes 3 after it, so the imported sequence both continues
  // from the source and is saved in the target.
  target.reopen();
  target.message("CREATE (:Person {name: 'Di'})");
  EXPECT_EQ(table_rows(target.db(), "Person"),
            (std::vector<std::string>{"0|Ann, \"A\"|", "1|Bob|", "2|Cy|", "3|Di|"}));
}

INSTANTIATE_TEST_SUITE_P(Formats, ExportImport, ::testing::Values("csv", "parquet"));

TEST(ExportImportFiles, CsvFilesCarryEndpointKeysAndQuoting) {
  ExecutorSession s;
  fill_source(s);
  const std::filesystem::path dir = s.dir().path() / "csv";
  s.message(fmt::format("EXPORT DATABASE '{}'", dir.string()));
  // Quotes inside a quoted field are doubled, and Bob needs no quotes. No FORMAT is given here, so
  // CSV is the default.
  EXPECT_EQ(read_file(dir / "Person.csv"), "id,name\n0,\"Ann, \"\"A\"\"\"\n1,Bob\n");
  // An edge line holds the endpoints' keys, person 0 and city Oslo, so it does not depend on row
  // numbers in the importing database.
  EXPECT_EQ(read_file(dir / "LivesIn.csv"), "from,to\n0,Oslo\n");
  // Node tables are copied before rel tables, because an edge can only be attached to endpoints
  // that are already loaded.
  EXPECT_EQ(read_file(dir / "copy.cypher"),
            "COPY Person FROM 'Person.csv';\nCOPY City FROM 'City.csv';\n"
            "COPY Knows FROM 'Knows.csv';\nCOPY LivesIn FROM 'LivesIn.csv';\n");
}

// The data files are named relative to the export folder: a folder that
// was moved imports from its new place, whatever the working directory; an
// export whose paths are relative to the exporting process's working
// directory still imports from there.
TEST(ExportImportFiles, MovedFolderImportsAndOldPathsStillRead) {
  ExecutorSession source;
  fill_source(source);
  const std::filesystem::path first = source.dir().path() / "first";
  source.message(fmt::format("EXPORT DATABASE '{}'", first.string()));
  const std::filesystem::path moved = source.dir().path() / "elsewhere" / "moved";
  std::filesystem::create_directories(moved.parent_path());
  // The rename takes the export away from its first place, so a path that still pointed there
  // would fail. The parent folder has to exist beforehand.
  std::filesystem::rename(first, moved);
  ExecutorSession target;
  EXPECT_EQ(target.message(fmt::format("IMPORT DATABASE '{}'", moved.string())),
            fmt::format("Database imported from '{}'", moved.string()));
  for (const char* table : {"Person", "City", "Knows", "LivesIn"}) {
    EXPECT_EQ(table_rows(target.db(), table), table_rows(source.db(), table)) << table;
  }
  // A path the folder does not hold is read as written.
  std::ofstream(moved / "copy.cypher") << fmt::format("COPY Person FROM '{}';\n", (moved / "Person.csv").string());
  // The rewritten copy script loads Person alone, so that is the one table compared.
  ExecutorSession absolute;
  absolute.message(fmt::format("IMPORT DATABASE '{}'", moved.string()));
  EXPECT_EQ(table_rows(absolute.db(), "Person"), table_rows(source.db(), "Person"));
}

// An import that fails part-way (a data file gone) leaves the database as
// it was: the tables, their rows and the sequences it made are taken back,
// and the import runs again once the file is back.
TEST(ExportImportFiles, FailedImportTakesBackWhatItMade) {
  ExecutorSession source;
  fill_source(source);
  const std::filesystem::path dir = source.dir().path() / "export";
  source.message(fmt::format("EXPORT DATABASE '{}'", dir.string()));
  // Knows comes after Person and City in copy.cypher, so the import fails when tables and rows are
  // already in place and there is something to take back.
  std::filesystem::rename(dir / "Knows.csv", dir / "Knows.kept");
  ExecutorSession target;
  // A table of the user's own, with a row in it, shows that taking the import back does not touch
  // what was there before.
  target.message("CREATE NODE TABLE Mine(id INT64, PRIMARY KEY(id))");
  target.message("CREATE (:Mine {id: 1})");
  const std::string failed = target.error(fmt::format("IMPORT DATABASE '{}'", dir.string()));
  EXPECT_NE(failed.find("Knows.csv"), std::string::npos) << failed;
  {
    std::lock_guard lock(target.db().catalog()->mutex);
    std::vector<std::string> names;
    // The walk covers sequences as well as tables, so a forgotten Person_id_serial would show up
    // here too.
    for (const auto& [id, entry] : target.db().catalog()->catalog.entries()) names.push_back(entry.name());
    EXPECT_EQ(names, (std::vector<std::string>{"Mine"}));
  }
  EXPECT_EQ(table_rows(target.db(), "Mine"), (std::vector<std::string>{"1|"}));
  std::filesystem::rename(dir / "Knows.kept", dir / "Knows.csv");
  // A table or sequence left over from the first attempt would make this import fail on its name.
  target.message(fmt::format("IMPORT DATABASE '{}'", dir.string()));
  for (const char* table : {"Person", "City", "Knows", "LivesIn"}) {
    EXPECT_EQ(table_rows(target.db(), table), table_rows(source.db(), table)) << table;
  }
  target.reopen();
  EXPECT_EQ(table_rows(target.db(), "Knows"), table_rows(source.db(), "Knows"));
}

// Names written between backticks keep them (the parser stores them so),
// which keeps every generated statement text well-formed.
TEST(ExportImportFiles, BacktickedNamesRoundTrip) {
  ExecutorSession s;
  // The column name holds a closing parenthesis and a comment sign, which would break the
  // generated statements if written without backticks.
  s.message("CREATE NODE TABLE `odd t`(id INT64, `x) RETURN 1 //` STRING, PRIMARY KEY(id))");
  s.message("CREATE (:`odd t` {id: 1, `x) RETURN 1 //`: 'v'})");
  const std::filesystem::path dir = s.dir().path() / "odd";
  s.message(fmt::format("EXPORT DATABASE '{}'", dir.string()));
  EXPECT_EQ(read_file(dir / "schema.cypher"),
            "CREATE NODE TABLE `odd t` (\n  id INT64,\n  `x) RETURN 1 //` STRING,\n  PRIMARY KEY (id)\n);\n\n");
  EXPECT_EQ(read_file(dir / "`odd t`.csv"), "id,`x) RETURN 1 //`\n1,v\n");
  ExecutorSession target;
  target.message(fmt::format("IMPORT DATABASE '{}'", dir.string()));
  // The backticks are part of the stored name, so the lookup has to include them.
  EXPECT_EQ(table_rows(target.db(), "`odd t`"), (std::vector<std::string>{"1|v|"}));
}

TEST(ExportImportFiles, ImportStopsAtTheFirstFailingStatement) {
  ExecutorSession s;
  const std::filesystem::path dir = s.dir().path() / "bad";
  std::filesystem::create_directories(dir);
  // The second statement names a table that does not exist. A is made before the failure and B
  // would come after it.
  std::ofstream(dir / "schema.cypher") << "CREATE NODE TABLE A(id INT64, PRIMARY KEY(id));\nCREATE REL TABLE R(FROM "
                                          "Nope TO A);\nCREATE NODE TABLE B(id INT64, PRIMARY KEY(id));\n";
  EXPECT_EQ(s.error(fmt::format("IMPORT DATABASE '{}'", dir.string())), "Bind error: Source table 'Nope' not found");
  // What the import made before the failure is taken back.
  std::lock_guard lock(s.db().catalog()->mutex);
  EXPECT_EQ(s.db().catalog()->catalog.get_entry("A"), nullptr);
  EXPECT_EQ(s.db().catalog()->catalog.get_entry("B"), nullptr);
}

TEST(ImportScript, SplitsOnSemicolonsInCodeAndDropsLeadingComments) {
  // A semicolon splits only in code, not within quotes or a comment. An escaped quote does not end
  // its string, and an apostrophe in a comment does not open one. Comments before a statement are
  // dropped while those inside it stay, and empty pieces yield no statement.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"CREATE NODE TABLE A(id INT64);\n\nCOPY A FROM 'a.csv';\n", {"CREATE NODE TABLE A(id INT64)", "COPY A FROM 'a.csv'"}},
      {"COPY A FROM 'dir;x/a.csv';", {"COPY A FROM 'dir;x/a.csv'"}},
      {"RETURN \"a;b\"", {"RETURN \"a;b\""}},
      {"RETURN 'a\\';b'; RETURN 2", {"RETURN 'a\\';b'", "RETURN 2"}},
      {"RETURN 1 // it's;\n; RETURN 2", {"RETURN 1 // it's;", "RETURN 2"}},
      {"// only\n\n// comments;", {}},
      {"// head\nRETURN 1\n// mid\nRETURN 2;", {"RETURN 1\n// mid\nRETURN 2"}},
      {"RETURN 1;\r\nRETURN 2\r\n", {"RETURN 1", "RETURN 2"}},
      {"RETURN 1; ;  ; RETURN 2", {"RETURN 1", "RETURN 2"}},
  };
  for (const auto& [script, expected] : cases) EXPECT_EQ(split_import_script(script), expected) << script;
}

TEST(CsvResultWriter, QuotesOnlyWhereNeededAndRefusesRaggedRecords) {
  CsvResultWriter writer;
  ASSERT_TRUE(writer.write_record(std::vector<std::string>{"a", "b,c", "d\"e"}));
  // A line break forces quotes, while empty fields among others stay bare.
  ASSERT_TRUE(writer.write_record(std::vector<std::string>{"", "x\ny", ""}));
  EXPECT_EQ(writer.text(), "a,\"b,c\",\"d\"\"e\"\n,\"x\ny\",\n");
  // The first record fixes the width at 3, and records are counted from 1, so this is record 3.
  EXPECT_EQ(writer.write_record(std::vector<std::string>{"1"}).error(), "CSV write error: record 3 has 1 fields, expected 3");
  CsvResultWriter single;
  // A lone empty field is written as a pair of quotes; otherwise the record would be a blank line.
  ASSERT_TRUE(single.write_record(std::vector<std::string>{""}));
  EXPECT_EQ(single.text(), "\"\"\n");
}

TEST(CsvResultWriter, FailedSaveKeepsThePreviousFile) {
  TempDir dir;
  const std::string path = (dir.path() / "out.csv").string();
  std::ofstream(path) << "old\n";
  // The temporary sibling cannot be created: a directory stands in its way.
  std::filesystem::create_directory(path + ".tmp");
  CsvResultWriter writer;
  ASSERT_TRUE(writer.write_record(std::vector<std::string>{"new"}));
  // Saving goes through the temporary file first, so when that cannot be opened the target has not
  // been touched.
  EXPECT_FALSE(writer.save(path).has_value());
  EXPECT_EQ(read_file(path), "old\n");
}

}  // namespace export_import_test
}  // namespace tolv::test
