// Every statement of the statement-test files (tests/statements), parsed
// the way the engine parses (no failure records first, the memo and the
// shortcuts on) and the plain way (Memoisation::off: every rule entered
// and tracked): the pair trees, token counts and failure reports must be
// the same.  Then each statement's syntax tree (its debug text, or the
// builder's or the grammar's message) against the digest of that text kept
// in tests/data/parser/statement_trees.txt under the digest of the
// statement, so a change to the builders that alters a tree shows the
// statement it altered.  Statements added to the files since the reference
// was written are not in it and are passed over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/parser/parse_query.h"
#include "tests/cpp/parser/parse_helpers.h"

namespace tolv::parser {
namespace statement_files_test {

namespace fs = std::filesystem;

const fs::path kData = TOLV_TEST_DATA_DIR;

struct Statement {
  std::string where;  // file (relative to tests/statements) and line
  std::string text;
};

bool starts_case(const std::string& line) {
  return line.starts_with("statement ") || line.starts_with("query ");
}

// The statements of one file: the lines after a directive (and an optional
// "params:" line) up to "----" or a blank line.
void read_file(const fs::path& path, const std::string& name, std::vector<Statement>& out) {
  std::ifstream in(path);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!starts_case(line)) continue;
    Statement s;
    s.where = name + ":" + std::to_string(number);
    while (std::getline(in, line)) {
      ++number;
      if (line.empty() || line == "----") break;
      if (s.text.empty() && line.starts_with("params:")) continue;
      if (!s.text.empty()) s.text += '\n';
      s.text += line;
    }
    if (!s.text.empty()) out.push_back(std::move(s));
  }
}

std::vector<Statement> statements() {
  const fs::path root = kData.parent_path() / "statements";
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".test") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<Statement> out;
  for (const auto& f : files) read_file(f, fs::relative(f, root).generic_string(), out);
  return out;
}

std::string tree_text(const std::string& text) {
  const auto statement = parse_query(text);
  return statement ? statement->debug_string() : "error: " + statement.error().message;
}

std::string digest(const std::string& text) {
  std::uint64_t h = 14695981039346656037u;
  for (const unsigned char c : text) {
    h ^= c;
    h *= 1099511628211u;
  }
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(h));
  return buffer;
}

TEST(StatementFiles, FirstParseYieldsThePlainParse) {
  const auto all = statements();
  ASSERT_GT(all.size(), 1000u);
  for (const auto& s : all) {
    EXPECT_EQ(testing::outcome(s.text, Memoisation::on), testing::outcome(s.text, Memoisation::off)) << s.where;
  }
}

// The reference holds "<statement digest> <tree digest>" per statement.  Run with
// TOLV_WRITE_STATEMENT_TREES=1 to write it anew (only when a change to the
// trees is meant).
TEST(StatementFiles, SyntaxTreesKeepTheirDebugText) {
  const fs::path reference = kData / "parser" / "statement_trees.txt";
  const auto all = statements();
  if (std::getenv("TOLV_WRITE_STATEMENT_TREES") != nullptr) {
    fs::create_directories(reference.parent_path());
    std::ofstream out(reference);
    for (const auto& s : all) out << digest(s.text) << ' ' << digest(tree_text(s.text)) << '\n';
    GTEST_SKIP() << "wrote " << reference;
  }
  std::map<std::string, std::string> expected;
  std::ifstream in(reference);
  ASSERT_TRUE(in) << reference;
  std::string key;
  std::string hash;
  while (in >> key >> hash) expected[key] = hash;
  ASSERT_GT(expected.size(), 1000u);
  std::size_t compared = 0;
  for (const auto& s : all) {
    const auto found = expected.find(digest(s.text));
    if (found == expected.end()) continue;
    ++compared;
    const std::string text = tree_text(s.text);
    EXPECT_EQ(digest(text), found->second) << s.where << "\n" << s.text << "\n" << text;
  }
  EXPECT_GT(compared, 1000u);
}

}  // namespace statement_files_test
}  // namespace tolv::parser
