// COPY FROM's file and header checks, EXPORT options and IMPORT's directory
// checks, over files in a temporary directory.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/binder/schema/bind_import.h"
#include "tests/cpp/binder/binder_fixture.h"

namespace tolv::binder {
namespace copy_import_test {

namespace fs = std::filesystem;

// Each test gets a directory of its own, so files of the same name in different tests, or in
// parallel runs, do not meet. The catalog and the bind helpers come from BinderTest.
class CopyImportTest : public testing::BinderTest {
 protected:
  CopyImportTest() {
    // mkdtemp needs a template ending in six X characters and overwrites them in place, so the
    // path has to sit in a writable string. The pointer it returns refers to that buffer, and dir_
    // takes a copy before the buffer goes away.
    std::string pattern = (fs::temp_directory_path() / "binder_test_XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  // The fixture is destroyed after a failed ASSERT as well, so the files are removed then too.
  // remove_all deletes symbolic links themselves and does not follow them.
  ~CopyImportTest() override { fs::remove_all(dir_); }

  // Returns the full path, ready to be pasted into a statement. The name may contain folders,
  // which are created as needed, so write("db/readme", "") also serves to make the folder db.
  std::string write(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the content is on file
    // before the binder reads it. Binary mode keeps carriage returns and raw bytes as given.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  fs::path dir_;
};

TEST_F(CopyImportTest, HeaderFieldCountIsChecked) {
  const std::string three = write("three.csv", "id|name|age|flag\n1|a|2|true\n");
  const std::string two = write("two.csv", "id|name\n");
  // Two endpoint keys and the one property since make three fields. The carriage return before the
  // line feed does not change the count.
  const std::string rel = write("rel.csv", "from,to,since\r\n");
  // Split at each comma this gives four pieces (id, "a, b" and age), which happens to match
  // Person's four columns. Read with its quotes it would be three fields and a mismatch. The
  // missing line feed also shows that a header may end with the file.
  const std::string quoted = write("quoted.csv", "id,\"a,b\",age");
  const std::string empty = write("empty.csv", "");
  // The file has one byte, but its first line is empty, and that is reported in the same way as an
  // empty file.
  const std::string newline = write("newline.csv", "\n");
  struct Case {
    std::string text;
    std::string error;
  };
  // The header is counted only when both HEADER true and DELIM are given, so the two-column file
  // binds as soon as either is missing or written differently. The directory row has no options,
  // which shows that the check for a regular file does not depend on them.
  const Case table[] = {
      {"COPY Person FROM '" + three + "' (HEADER true, DELIM '|')", "<bound>"},
      {"COPY Person FROM '" + two + "' (HEADER true, DELIM '|')",
       "Column count mismatch: CSV header has 2 columns but table 'Person' has 4 columns"},
      // without a DELIM option, or with HEADER written 1, nothing is read
      {"COPY Person FROM '" + two + "' (HEADER true)", "<bound>"},
      {"COPY Person FROM '" + two + "' (HEADER 1, DELIM '|')", "<bound>"},
      // a rel table's file also holds the two endpoint keys
      {"COPY KNOWS FROM '" + rel + "' (HEADER true, DELIM ',')", "<bound>"},
      // quotes are not read: the quoted comma splits a field
      {"COPY Person FROM '" + quoted + "' (HEADER true, DELIM ',')", "<bound>"},
      {"COPY Person FROM '" + empty + "' (HEADER true, DELIM ',')",
       "File '" + empty + "' is empty, cannot validate header"},
      {"COPY Person FROM '" + newline + "' (HEADER true, DELIM ',')",
       "File '" + newline + "' is empty, cannot validate header"},
      {"COPY seq FROM '" + three + "' (HEADER true, DELIM '|')",
       "Column count mismatch: CSV header has 4 columns but table 'seq' has 0 columns"},
      {fmt::format("COPY Person FROM '{}'", dir_.string()), fmt::format("'{}' is not a file", dir_.string())},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error(c.text), c.error);
  }
  auto bound = bind("COPY Person FROM '" + three + "' (HEADER true, DELIM '|')");
  ASSERT_TRUE(bound.has_value());
  const auto* copy = bound->as<BoundStatement::CopyFrom>();
  // The statement names no columns, so the payload lists all four of the table.
  EXPECT_EQ(copy->columns.size(), 4u);
  EXPECT_EQ(copy->table_id, 0u);
  // Option names are stored in lower case: DELIM in the text is found under "delim".
  EXPECT_EQ(copy->options.at("delim"), "|");
}

// The header check used to read up to the first line feed, the whole file
// when there is none. The read now stops after 1 MiB: such a line is a
// mismatch.
TEST_F(CopyImportTest, OverlongHeaderLineIsAMismatch) {
  // Three MiB, that is 3 * 1048576 bytes, without a line feed, so the read reaches its limit
  // before any end of line.
  std::string line(std::size_t{3} << 20, 'x');
  // One delimiter near the start makes two fields, exactly as many as City has columns. The counts
  // agree, so the length alone causes the refusal.
  line[10] = '|';
  const std::string path = write("long.csv", line);
  EXPECT_EQ(error("COPY City FROM '" + path + "' (HEADER true, DELIM '|')"),
            "Column count mismatch: CSV header has 2 columns but table 'City' has 2 columns");
}

TEST_F(CopyImportTest, ExportOptions) {
  auto bound = bind("EXPORT DATABASE '/tmp/x' (FORMAT = 'PARQUET', SCHEMA_ONLY = 'TRUE', OTHER = 1)");
  ASSERT_TRUE(bound.has_value()) << bound.error().to_string();
  const auto* e = bound->as<BoundStatement::ExportDatabase>();
  // The format's value is folded to lower case, so PARQUET and parquet mean the same.
  EXPECT_EQ(e->file_type, "parquet");
  // This value, unlike the format, is compared as written: 'TRUE' leaves the flag off, and 'true'
  // further down turns it on.
  EXPECT_FALSE(e->schema_only);
  // An option the binder does not know, here OTHER, is kept with the rest and not refused.
  EXPECT_EQ(e->options.size(), 3u);
  auto schema = bind("EXPORT DATABASE '/tmp/x' (SCHEMA_ONLY = 'true')");
  ASSERT_TRUE(schema.has_value()) << schema.error().to_string();
  EXPECT_TRUE(schema->as<BoundStatement::ExportDatabase>()->schema_only);
  // Without a FORMAT option the type is csv.
  EXPECT_EQ(schema->as<BoundStatement::ExportDatabase>()->file_type, "csv");
}

TEST_F(CopyImportTest, ImportReadsTheStatementFiles) {
  // Only the schema file is there at first: the import binds without the copy and index files and
  // leaves their text out.
  write("db/schema.cypher", "CREATE NODE TABLE A(id INT64, PRIMARY KEY(id));");
  const std::string db = (dir_ / "db").string();
  auto alone = bind("IMPORT DATABASE '" + db + "'");
  ASSERT_TRUE(alone.has_value()) << alone.error().to_string();
  EXPECT_EQ(alone->as<BoundStatement::ImportDatabase>()->query, "CREATE NODE TABLE A(id INT64, PRIMARY KEY(id));");
  EXPECT_EQ(alone->as<BoundStatement::ImportDatabase>()->index_query, "");

  // The same folder is bound a second time with more files in it; they are read anew during each
  // bind.
  write("db/copy.cypher", "COPY A FROM 'a.csv';");
  write("db/index.cypher", "CREATE ART INDEX i FOR (a:A) ON (a.id);");
  auto all = bind("IMPORT DATABASE '" + db + "'");
  ASSERT_TRUE(all.has_value());
  const auto* i = all->as<BoundStatement::ImportDatabase>();
  // A relative data file is read from the import folder.
  const std::string folder = std::filesystem::canonical(db).string();
  // The schema and copy statements are joined by a line feed into one text, with the data file's
  // path written out in resolved form.
  EXPECT_EQ(i->query, "CREATE NODE TABLE A(id INT64, PRIMARY KEY(id));\nCOPY A FROM '" + folder + "/a.csv';");
  // Index statements are kept apart from the main text, so whoever runs the import has to run
  // both.
  EXPECT_EQ(i->index_query, "CREATE ART INDEX i FOR (a:A) ON (a.id);");
  // The payload keeps the path as the statement gave it, not the resolved folder used above.
  EXPECT_EQ(i->file_path, db);
}

TEST_F(CopyImportTest, ImportDirectoryChecks) {
  // The folder name starts with three dots, so it contains ".." as text without being a parent
  // component, and it has to be accepted.
  write("...dots/schema.cypher", "x");
  write("empty/readme", "");
  write("outside.cypher", "secret");
  write("linked/readme", "");
  // The link has the expected name and sits in the right folder; only resolving it shows that the
  // content lies elsewhere.
  fs::create_symlink(dir_ / "outside.cypher", dir_ / "linked" / "schema.cypher");
  const std::string d = dir_.string();
  struct Case {
    std::string text;
    std::string error;
  };
  // The folder x is never created, yet its row reports the ".." in the path: that check looks at
  // the text and comes before the search for the directory.
  const Case table[] = {
      {"IMPORT DATABASE ''", "IMPORT DATABASE requires a non-empty directory path"},
      {"IMPORT DATABASE '..'", "IMPORT DATABASE path '..' contains '..' \u2014 path traversal is not allowed"},
      {"IMPORT DATABASE '" + d + "/x/..'",
       "IMPORT DATABASE path '" + d + "/x/..' contains '..' \u2014 path traversal is not allowed"},
      {"IMPORT DATABASE '" + d + "/...dots'", "<bound>"},
      {"IMPORT DATABASE '" + d + "/missing'", "Import directory '" + d + "/missing' not found"},
      {"IMPORT DATABASE '" + d + "/outside.cypher'", "'" + d + "/outside.cypher' is not a directory"},
      {"IMPORT DATABASE '" + d + "/empty'", "schema.cypher not found in '" + d + "/empty'"},
      {"IMPORT DATABASE '" + d + "/linked'",
       "'schema.cypher' resolves outside the import directory (" + fs::canonical(dir_ / "outside.cypher").string() +
           ")"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error(c.text), c.error);
  }
  // Dots inside a component do not count; a component has to be exactly ".." to match, wherever it
  // stands in the path.
  EXPECT_FALSE(has_parent_component("a..b/c.."));
  EXPECT_TRUE(has_parent_component("../a"));
  EXPECT_TRUE(has_parent_component("a/.."));
}

// A directory whose name extends the import directory's is not inside it:
// the comparison is by path components, not by text prefix.
TEST_F(CopyImportTest, ImportContainmentIsByComponents) {
  write("db/readme", "");
  write("db2/schema.cypher", "x");
  // The target's path begins with the same characters as the folder db, so a plain prefix test
  // would accept it.
  fs::create_symlink(dir_ / "db2" / "schema.cypher", dir_ / "db" / "schema.cypher");
  // The folder is passed in resolved form, since the temporary directory may itself be reached
  // through a link.
  const std::string db = fs::canonical(dir_ / "db").string();
  auto read = read_import_file(db, "schema.cypher");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().to_string(), "'schema.cypher' resolves outside the import directory (" +
                                          fs::canonical(dir_ / "db2" / "schema.cypher").string() + ")");
  // This file lies inside the folder and passes the containment check, so its content decides: the
  // byte 0xFF cannot occur in UTF-8.
  write("db/bad.cypher", "\xff\xfe");
  EXPECT_EQ(read_import_file(db, "bad.cypher").error().to_string(),
            "Cannot read bad.cypher: stream did not contain valid UTF-8");
}

}  // namespace copy_import_test
}  // namespace tolv::binder
