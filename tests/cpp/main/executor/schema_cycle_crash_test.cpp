// The schema crash workload (tests/python/workloads/ddl_crash_writer.py:
// COPY, CREATE/ALTER/DROP TABLE, full-text and vector indexes, SET, DETACH
// DELETE, a transaction, CHECKPOINT) with a crash before any file operation
// it makes: the directory as the crash leaves it opens exactly as it was
// before the statement or as it is after it. Two cycles, so that the second
// runs beside the files of the first and of its dropped tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "tests/cpp/main/executor/crash_images.h"
#include "tests/cpp/main/executor/executor_session.h"

namespace tolv::test {
namespace schema_cycle_crash_test {

namespace fs = std::filesystem;

// The statements of cycle `c` over `n` rows, by step (the transaction's
// statements are one step).
std::vector<std::vector<std::string>> steps(int c, int n, const std::string& nodes, const std::string& edges) {
  return {
      {fmt::format("CREATE NODE TABLE P{0}(id INT64, name STRING, v INT64, emb FLOAT[], PRIMARY KEY(id))", c)},
      {fmt::format("COPY P{} FROM '{}'", c, nodes)},
      {fmt::format("CREATE REL TABLE R{0}(FROM P{0} TO P{0}, w INT64)", c)},
      {fmt::format("COPY R{} FROM '{}'", c, edges)},
      {fmt::format("ALTER TABLE P{} ADD tags STRING[]", c)},
      {fmt::format("ALTER TABLE P{} ADD s STRUCT(a INT64, b STRING)", c)},
      {fmt::format("MATCH (p:P{}) SET p.emb = [float(p.id * 37 % 101), float(p.id * 53 % 97)], "
                   "p.s = {{a: p.id, b: concat('b', string(p.id))}}",
                   c)},
      {fmt::format("CREATE FTS INDEX f{0} ON (P{0}.name)", c)},
      {fmt::format("CREATE VECTOR INDEX x{0} ON (P{0}.emb) WITH (metric = l2, dims = 2)", c)},
      {fmt::format("MATCH (p:P{}) WHERE p.id % 3 = 0 SET p.tags = ['u', 'v', string(p.id)], p.name = 'changed words'",
                   c)},
      {"BEGIN TRANSACTION", fmt::format("MATCH (p:P{}) WHERE p.id % 4 = 1 SET p.v = -p.v", c),
       fmt::format("MATCH (p:P{}) WHERE p.id = 2 DETACH DELETE p", c),
       fmt::format("CREATE (:P{} {{id: {}, name: 'late word', v: {}}})", c, n, n), "COMMIT"},
      {fmt::format("MATCH (p:P{}) WHERE p.id % 5 = 0 DETACH DELETE p", c)},
      {"CHECKPOINT"},
      {fmt::format("ALTER TABLE P{} DROP v", c)},
      {fmt::format("ALTER TABLE R{0} RENAME TO Q{0}", c)},
      {fmt::format("DROP TABLE Q{}", c)},
  };
}

void write_inputs(const fs::path& nodes, const fs::path& edges, int n) {
  std::ofstream node_file(nodes), edge_file(edges);
  node_file << "id,name,v,emb\n";
  edge_file << "from,to,w\n";
  for (int i = 0; i < n; ++i) {
    node_file << fmt::format("{},word{} common,{},\n", i, i % 7, i);
    edge_file << fmt::format("{},{},{}\n", i, (i + 1) % n, i);
  }
}

TEST(SchemaCycleCrash, CrashBeforeAnyFileOperationOpensBeforeOrAfter) {
  constexpr int kRows = 300;  // two pages of an integer column
  ExecutorSession s;
  const fs::path dir = s.dir().db();
  const fs::path image = s.dir().path() / "image";
  size_t checked = 0;
  for (int c = 0; c < 2; ++c) {
    const fs::path nodes = s.dir().path() / fmt::format("n{}.csv", c);
    const fs::path edges = s.dir().path() / fmt::format("e{}.csv", c);
    write_inputs(nodes, edges, kRows);
    for (const auto& step : steps(c, kRows, nodes.string(), edges.string())) {
      copy_database_files(dir, image);
      const std::string before = describe_database(image);
      const fs::path images_dir = s.dir().path() / "images";
      {
        CrashImages images(dir, images_dir);
        for (const std::string& text : step) {
          const auto ran = s.run(text);
          ASSERT_TRUE(ran.has_value()) << text << ": " << ran.error();
        }
        images.stop();
        copy_database_files(dir, image);
        const std::string after = describe_database(image);
        for (size_t i = 0; i < images.points().size(); ++i) {
          const std::string state = describe_database(images.image(i));
          ASSERT_TRUE(state == before || state == after)
              << step.back() << ", crash #" << i << " before " << images.points()[i] << ":\n"
              << state.substr(0, 2000) << "\nbefore:\n"
              << before.substr(0, 1000) << "\nafter:\n"
              << after.substr(0, 1000);
          ++checked;
        }
      }
      fs::remove_all(images_dir);
    }
  }
  EXPECT_GE(checked, 200u);
}

}  // namespace schema_cycle_crash_test
}  // namespace tolv::test
