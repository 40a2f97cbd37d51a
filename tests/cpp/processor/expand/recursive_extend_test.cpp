#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <arrow/api.h>
#include <fmt/format.h>

#include "core/common/task_system.h"

#include "core/processor/expand/recursive_extend.h"
#include "core/storage/undo_log.h"
#include "tests/cpp/processor/graph_fixture.h"

namespace tolv::processor::testing {
namespace recursive_extend_test {

using planner::ExtendDirection;
using planner::PathSemantic;

class RecursiveExtendTest : public GraphTest {
 protected:
  uint64_t person_ = 0;
  uint64_t knows_ = 0;

  // Person 0..4; Knows: 0->1, 1->2, 2->0 (a cycle), 2->3, 3->3 (self-loop).
  void SetUp() override {
    person_ = node_table("Person", {{Value::string("p0")}, {Value::string("p1")}, {Value::string("p2")},
                                    {Value::string("p3")}, {Value::string("p4")}});
    knows_ = rel_table("Knows", person_, person_, {}, {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 3}});
  }

  planner::LogicalRecursiveExtend settings(uint64_t lower, uint64_t upper,
                                           PathSemantic semantic = PathSemantic::Walk) const {
    planner::LogicalRecursiveExtend s;
    s.source_var = "a";
    s.source_table_id = person_;
    s.edge_var = "e";
    s.target_var = "b";
    s.rel_table_ids = {knows_};
    s.lower_bound = lower;
    s.upper_bound = upper;
    s.semantic = semantic;
    return s;
  }

  std::vector<DataChunk> run(const planner::LogicalRecursiveExtend& s, std::vector<Value> sources) {
    std::vector<DataChunk> input;
    if (!sources.empty()) input.push_back(chunk_of({sources}, {"a._id"}));
    auto out = recursive_extend(s, tables_, std::move(input));
    if (!out) {
      ADD_FAILURE() << out.error().to_string();
      return {};
    }
    return std::move(*out);
  }

  // "target:hops" per row, sorted.
  static std::vector<std::string> reached(const std::vector<DataChunk>& out) {
    auto targets = named_column(out, "b._id");
    auto hops = named_column(out, "e._hops");
    std::vector<std::string> r;
    for (size_t i = 0; i < targets.size(); ++i) {
      r.push_back(std::to_string(targets[i].as_int64()) + ":" + std::to_string(hops[i].as_int64()));
    }
    std::sort(r.begin(), r.end());
    return r;
  }
};

TEST_F(RecursiveExtendTest, BreadthFirstBounds) {
  struct Case {
    uint64_t lower, upper;
    ExtendDirection dir;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {1, 1, ExtendDirection::Fwd, {"1:1"}},
      {1, 3, ExtendDirection::Fwd, {"1:1", "2:2", "3:3"}},
      {2, 3, ExtendDirection::Fwd, {"2:2", "3:3"}},
      {0, 0, ExtendDirection::Fwd, {"0:0"}},
      {0, 1, ExtendDirection::Bwd, {"0:0", "2:1"}},
      {1, 1, ExtendDirection::Both, {"1:1", "2:1"}},
      {2, 1, ExtendDirection::Fwd, {}},  // an inverted range matches nothing
  };
  for (const auto& c : cases) {
    auto s = settings(c.lower, c.upper);
    s.direction = c.dir;
    EXPECT_EQ(reached(run(s, ints({0}))), c.want) << c.lower << ".." << c.upper;
  }
}

TEST_F(RecursiveExtendTest, PathColumnsAndSourceRow) {
  auto out = run(settings(0, 3), ints({0}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].field_names(),
            (std::vector<std::string>{"a._id", "b._id", "e._hops", "e._nodes", "e._rels"}));
  // Discovery order: the source, then by hop count.
  EXPECT_EQ(texts(named_column(out, "e._nodes")),
            "List([Int64(0)]), List([Int64(0), Int64(1)]), List([Int64(0), Int64(1), Int64(2)]), "
            "List([Int64(0), Int64(1), Int64(2), Int64(3)])");
  EXPECT_EQ(texts(named_column(out, "e._rels")), "List([]), List([Int64(0)]), List([Int64(0), Int64(1)]), "
                                                  "List([Int64(0), Int64(1), Int64(3)])");
  // Both path columns are well-formed list arrays (an empty path included).
  for (const char* name : {"e._nodes", "e._rels"}) {
    const auto at = out[0].find_field(name);
    ASSERT_TRUE(at) << name;
    const auto status = out[0].column(*at)->ValidateFull();
    EXPECT_TRUE(status.ok()) << name << ": " << status.ToString();
  }
}

TEST_F(RecursiveExtendTest, SourcesFromEveryChunkByIdColumn) {
  // The id column is not column 0, the second chunk is read too, and a null
  // or non-Int64 cell is no source (never node 0).
  std::vector<DataChunk> input{
      chunk_of({{Value::string("x"), Value::string("y")}, {Value::int64(1), Value()}}, {"a.name", "a._id"}),
      chunk_of({{Value::string("z"), Value::string("w")}, {Value::string("0"), Value::int64(2)}},
               {"a.name", "a._id"})};
  auto out = recursive_extend(settings(1, 1), tables_, std::move(input));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ(reached(*out), (std::vector<std::string>{"0:1", "2:1", "3:1"}));
  // The source row's columns travel with it.
  EXPECT_EQ(texts(named_column(*out, "a.name")), "String(\"x\"), String(\"w\"), String(\"w\")");
}

TEST_F(RecursiveExtendTest, NoInputColumnsSearchesEveryNodeWithAnEdge) {
  auto out = recursive_extend(settings(0, 0), tables_, {DataChunk::without_columns(1)});
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(texts(named_column(*out, "a._id")), "Int64(0), Int64(1), Int64(2), Int64(3)");
  // A source without edges reaches only itself.
  EXPECT_EQ(reached(run(settings(0, 2), ints({4}))), (std::vector<std::string>{"4:0"}));
}

TEST_F(RecursiveExtendTest, InputWithoutRowsSearchesNothingAndKeepsColumns) {
  // An earlier operator that found nothing is no start of a plan: no chunk,
  // or chunks without rows, give the output columns without rows.
  auto none = run(settings(0, 2), {});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].num_rows(), 0u);
  EXPECT_TRUE(none[0].find_field("b._id").has_value());
  std::vector<DataChunk> input{DataChunk(), chunk_of({{}, {}}, {"a.name", "a._id"})};
  auto out = recursive_extend(settings(1, 2), tables_, std::move(input));
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].num_rows(), 0u);
  for (const char* name : {"a._id", "b._id", "e._hops", "e._nodes", "e._rels", "a.name"}) {
    EXPECT_TRUE((*out)[0].find_field(name).has_value()) << name;
  }
}

TEST_F(RecursiveExtendTest, TrailEndsOnCyclesAndSelfLoops) {
  for (auto dir : {ExtendDirection::Fwd, ExtendDirection::Both}) {
    auto s = settings(1, UINT64_MAX, PathSemantic::Trail);
    s.direction = dir;
    auto out = run(s, ints({0}));
    // Every node of the component is reached (the source through the cycle).
    auto targets = named_column(out, "b._id");
    std::vector<int64_t> ids;
    for (const auto& v : targets) ids.push_back(v.as_int64());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(ids, (std::vector<int64_t>{0, 1, 2, 3}));
  }
  // A self-loop: Trail takes it once (its node becomes its own predecessor
  // and the walk still ends); Walk never re-enters a recorded node.
  EXPECT_EQ(reached(run(settings(1, 10, PathSemantic::Trail), ints({3}))), (std::vector<std::string>{"3:1"}));
  EXPECT_EQ(reached(run(settings(1, 10), ints({3}))), (std::vector<std::string>{}));
}

TEST_F(RecursiveExtendTest, EdgesAndNodesOfDifferentTablesStayApart) {
  // City 0 shares offset 0 with Person 0; Lives: person 1 -> city 0.
  const uint64_t city = node_table("City", {{Value::string("c0")}});
  const uint64_t lives = rel_table("Lives", person_, city, {}, {{1, 0}});
  auto s = settings(1, 5);
  s.rel_table_ids = {knows_, lives};
  auto out = run(s, ints({1}));
  // Person 1 reaches person 2, person 0, person 3 and city 0 (offset 0 again,
  // hop 1); person 0 and city 0 are different nodes.
  EXPECT_EQ(reached(out), (std::vector<std::string>{"0:1", "0:2", "2:1", "3:2"}));
}

TEST_F(RecursiveExtendTest, EachRunSeesTheTablesAsTheyAreNow) {
  // Adjacency is read in place per run: a new edge shows on the next run,
  // and rolling it back (the undo log deletes it) or deleting an edge
  // takes it out again; undoing that delete restores it.
  const auto from_four = [&] { return reached(run(settings(1, 2), ints({4}))); };
  EXPECT_EQ(from_four(), (std::vector<std::string>{}));
  uint64_t edge = 0;
  {
    auto t = tables_->rel_table_mut(knows_);
    edge = (*t)->num_edges();
    ASSERT_TRUE((*t)->insert_edge(4, 0, {}).has_value());
  }
  EXPECT_EQ(from_four(), (std::vector<std::string>{"0:1", "1:2"}));
  UndoEntry undo;
  undo.table_id = knows_;
  undo.row = edge;
  undo.kind = UndoKind::Insert;
  ASSERT_TRUE(apply_undo_log(*tables_, std::span(&undo, 1)).has_value());
  EXPECT_EQ(from_four(), (std::vector<std::string>{}));

  // Edge 0 is 0->1: deleted, node 0 reaches nothing; restored, it is back.
  ASSERT_TRUE((*tables_->rel_table_mut(knows_))->delete_edge(0).has_value());
  EXPECT_EQ(reached(run(settings(1, 1), ints({0}))), (std::vector<std::string>{}));
  ASSERT_TRUE((*tables_->rel_table_mut(knows_))->restore_edge(0, 0, 1, {}).has_value());
  EXPECT_EQ(reached(run(settings(1, 1), ints({0}))), (std::vector<std::string>{"1:1"}));
}

class WeightedTest : public RecursiveExtendTest {
 protected:
  uint64_t weighted(std::vector<Value> weights, std::vector<std::pair<uint64_t, uint64_t>> edges) {
    std::vector<std::vector<Value>> props;
    for (auto& w : weights) props.push_back({w});
    return rel_table("Road", person_, person_, {storage_column("w", LogicalType::Double)}, edges, props);
  }
  std::vector<Value> costs(uint64_t road, std::vector<Value> sources, uint64_t lower = 1) {
    auto s = settings(lower, 10);
    s.rel_table_ids = {road};
    s.weight_property = "w";
    auto out = run(s, std::move(sources));
    return named_column(out, "e._cost");
  }
};

TEST_F(WeightedTest, CostsAreSumsOfRecordedDistances) {
  EXPECT_EQ(texts(costs(weighted({Value::float64(0.4), Value::float64(0.6)}, {{0, 1}, {1, 2}}), ints({0}))),
            "Double(0.4), Double(1.0)");
  // No re-basing on a rounded key: 0.0004 + 0.0004 stays 0.0008.
  auto tiny = costs(weighted({Value::float64(0.0004), Value::float64(0.0004)}, {{0, 1}, {1, 2}}), ints({0}));
  ASSERT_EQ(tiny.size(), 2u);
  EXPECT_DOUBLE_EQ(tiny[1].as_double(), 0.0008);
  // The cheaper two-hop path wins over the direct edge; a text weighs 1.0.
  EXPECT_EQ(texts(costs(weighted({Value::float64(5.0), Value::float64(1.0), Value::string("x")},
                                 {{0, 2}, {0, 1}, {1, 2}}),
                        ints({0}))),
            "Double(2.0), Double(1.0)");
}

TEST_F(WeightedTest, NegativeWeightIsRefused) {
  auto road = weighted({Value::float64(1.0), Value::float64(-1.0), Value::float64(2.0)}, {{0, 1}, {1, 0}, {3, 4}});
  auto s = settings(1, 10);
  s.rel_table_ids = {road};
  s.weight_property = "w";
  auto out = recursive_extend(s, tables_, {chunk_of({ints({0})}, {"a._id"})});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "RecursiveExtend weight must be a non-negative number, got -1");
  // A search that never steps over the negative edge is answered.
  auto apart = recursive_extend(s, tables_, {chunk_of({ints({3})}, {"a._id"})});
  ASSERT_TRUE(apart) << apart.error().to_string();
  EXPECT_EQ(texts(named_column(*apart, "e._cost")), "Double(2.0)");
}

TEST_F(WeightedTest, CostsFollowTheSnapshot) {
  // 0->1 (1), 1->2 (1), 0->2 (5), 2->3 (1); transaction 7 inserted 0->3
  // (0.5), deleted 1->2 and set 0->2 to 0.1, as the write path records them.
  const uint64_t road = weighted({Value::float64(1), Value::float64(1), Value::float64(5), Value::float64(1)},
                                 {{0, 1}, {1, 2}, {0, 2}, {2, 3}});
  {
    RelTable& rel = **tables_->rel_table_mut(road);
    ASSERT_TRUE(rel.insert_edge(0, 3, {Value::float64(0.5)}).has_value());
    rel.mutable_edge_versions().record_insert(4, 7);
    ASSERT_TRUE(rel.delete_edge(1).has_value());
    rel.mutable_edge_versions().record_delete(1, 7, 1, 2);
    rel.mutable_edge_versions().record_before(1, 0, 7, Value::float64(1));
    ASSERT_TRUE(rel.update_edge_property(2, 0, Value::float64(0.1)).has_value());
    rel.mutable_edge_versions().record_before(2, 0, 7, Value::float64(5));
  }
  auto s = settings(1, 10);
  s.rel_table_ids = {road};
  s.weight_property = "w";
  const CommitView none;  // counts no transaction
  const auto costs_seen = [&](std::optional<uint64_t> txn) {
    const Snapshot snapshot{&none, txn};
    auto out = recursive_extend(s, tables_, {chunk_of({ints({0})}, {"a._id"})}, nullptr, nullptr, &snapshot);
    EXPECT_TRUE(out) << out.error().to_string();
    std::vector<std::string> r;
    if (!out) return r;
    const auto targets = named_column(*out, "b._id");
    const auto cost = named_column(*out, "e._cost");
    const auto nodes = named_column(*out, "e._nodes");
    for (size_t i = 0; i < targets.size(); ++i) {
      r.push_back(std::to_string(targets[i].as_int64()) + ":" + fmt::format("{}", cost[i].as_double()) + " " +
                  nodes[i].to_debug_string());
    }
    std::sort(r.begin(), r.end());
    return r;
  };
  const auto path = [](std::vector<int64_t> nodes) {
    std::vector<Value> items;
    for (int64_t n : nodes) items.push_back(Value::int64(n));
    return Value::list(std::move(items)).to_debug_string();
  };
  EXPECT_EQ(costs_seen(std::nullopt), (std::vector<std::string>{"1:1 " + path({0, 1}), "2:2 " + path({0, 1, 2}),
                                                                "3:3 " + path({0, 1, 2, 3})}));
  EXPECT_EQ(costs_seen(7),
            (std::vector<std::string>{"1:1 " + path({0, 1}), "2:0.1 " + path({0, 2}), "3:0.5 " + path({0, 3})}));
}

// Many sources on a pool: blocks of rows searched on other threads give the
// rows, paths, carried columns and errors of the one-thread run.
class ParallelSourcesTest : public RecursiveExtendTest {
 protected:
  uint64_t nodes_ = 0;
  uint64_t road_ = 0;

  void SetUp() override {
    constexpr uint64_t kNodes = 300;
    std::vector<std::vector<Value>> rows;
    for (uint64_t i = 0; i < kNodes; ++i) rows.push_back({Value::string(fmt::format("n{}", i))});
    nodes_ = node_table("Node", rows);
    std::mt19937_64 rng(46);
    std::vector<std::pair<uint64_t, uint64_t>> edges{{3, 3}, {3, 4}, {3, 4}};  // a self-loop, a parallel pair
    std::vector<std::vector<Value>> weights{{Value::float64(1)}, {Value::float64(2)}, {Value::float64(0.5)}};
    for (int i = 0; i < 900; ++i) {
      edges.emplace_back(rng() % kNodes, rng() % kNodes);
      weights.push_back({Value::float64(static_cast<double>(rng() % 7) / 2)});
    }
    road_ = rel_table("Link", nodes_, nodes_, {storage_column("w", LogicalType::Double)}, edges, weights);
  }

  // `n` source rows (repeats and nulls among them) with a carried column.
  DataChunk sources(int n = 200) const {
    std::vector<Value> ids, names;
    std::mt19937_64 rng(7);
    for (int i = 0; i < n; ++i) {
      ids.push_back(i % 37 == 5 ? Value() : Value::int64(static_cast<int64_t>(rng() % 300)));
      names.push_back(Value::string(fmt::format("row{}", i)));
    }
    return chunk_of({names, ids}, {"a.name", "a._id"});
  }

  planner::LogicalRecursiveExtend over_links(uint64_t lower, uint64_t upper) const {
    auto s = settings(lower, upper);
    s.source_table_id = nodes_;
    s.rel_table_ids = {road_};
    return s;
  }

  // Every column of the result as text, by name.
  static std::vector<std::string> dump(const ExecResult<std::vector<DataChunk>>& out) {
    if (!out) return {"error: " + out.error().text()};
    std::vector<std::string> lines;
    for (const DataChunk& chunk : *out) {
      for (const std::string& name : chunk.field_names()) lines.push_back(name + ": " + texts(named_column({chunk}, name)));
    }
    return lines;
  }
};

TEST_F(ParallelSourcesTest, PoolGivesTheOneThreadRows) {
  WorkerPool pool(4);
  struct Case {
    const char* name;
    planner::LogicalRecursiveExtend s;
  };
  std::vector<Case> cases{{"walk 1..3", over_links(1, 3)}, {"both 0..2", over_links(0, 2)}};
  cases.back().s.direction = ExtendDirection::Both;
  cases.push_back({"trail 1..3", over_links(1, 3)});
  cases.back().s.semantic = PathSemantic::Trail;
  cases.push_back({"weighted 1..4", over_links(1, 4)});
  cases.back().s.weight_property = "w";
  for (const Case& c : cases) {
    const auto one = recursive_extend(c.s, tables_, {sources()});
    const auto many = recursive_extend(c.s, tables_, {sources()}, nullptr, nullptr, nullptr, &pool);
    ASSERT_TRUE(one) << c.name << ": " << one.error().to_string();
    EXPECT_GT(one->front().num_rows(), 1000u) << c.name;
    EXPECT_EQ(dump(many), dump(one)) << c.name;
  }
}

TEST_F(ParallelSourcesTest, FirstFailingSourceGivesTheError) {
  // Negative weights out of two nodes: the first source row that reaches
  // one decides the text, whichever block fails first in time.
  std::vector<std::pair<uint64_t, uint64_t>> edges;
  std::vector<std::vector<Value>> weights;
  for (uint64_t v = 0; v + 1 < 300; ++v) {
    edges.emplace_back(v, v + 1);
    weights.push_back({Value::float64(v == 250 ? -2.5 : v == 40 ? -1.5 : 1.0)});
  }
  auto s = over_links(1, 3);
  s.rel_table_ids = {rel_table("Chain", nodes_, nodes_, {storage_column("w", LogicalType::Double)}, edges, weights)};
  s.weight_property = "w";
  std::vector<Value> ids;
  for (int64_t i = 299; i >= 0; --i) ids.push_back(Value::int64(i));  // meets 250 before 40
  WorkerPool pool(4);
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), &pool}) {
    auto out = recursive_extend(s, tables_, {chunk_of({ids}, {"a._id"})}, nullptr, nullptr, nullptr, p);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "RecursiveExtend weight must be a non-negative number, got -2.5");
  }
}

// A pipeline's walks: any cut of the input and any piece size give the
// rows, paths and carried columns of one whole run in order. On a pool, a
// window of sources is joined and then cut, no piece over the piece size.
TEST_F(ParallelSourcesTest, StreamOverRandomPiecesGivesTheWholeRun) {
  const auto collect = [](std::vector<DataChunk>& into, uint64_t at_most) {
    return [&into, at_most](DataChunk c) -> ExecResult<void> {
      EXPECT_LE(c.num_rows(), at_most);
      into.push_back(std::move(c));
      return {};
    };
  };
  std::vector<std::pair<const char*, planner::LogicalRecursiveExtend>> cases{{"walk 1..3", over_links(1, 3)},
                                                                             {"trail 1..2", over_links(1, 2)},
                                                                             {"weighted 1..3", over_links(1, 3)}};
  cases[1].second.semantic = PathSemantic::Trail;
  cases[1].second.direction = ExtendDirection::Both;
  cases[2].second.weight_property = "w";
  const DataChunk input = sources(60);
  for (const auto& [name, s] : cases) {
    const auto whole = recursive_extend(s, tables_, {input});
    ASSERT_TRUE(whole) << name << ": " << whole.error().to_string();
    for (const uint64_t piece : {1u, 50u, 1000u}) {
      auto stream = RecursiveExtendStream::open(s, tables_, nullptr, nullptr, nullptr, nullptr, piece);
      ASSERT_TRUE(stream) << stream.error().to_string();
      std::vector<DataChunk> pieces;
      for (const DataChunk& part : random_pieces(input, static_cast<uint32_t>(piece))) {
        // One source's walks are not cut (at most its 300 reached nodes).
        ASSERT_TRUE(stream->run(part, collect(pieces, piece + 300)));
      }
      EXPECT_GT(pieces.size(), piece < 1000 ? 15u : 0u) << name;
      EXPECT_EQ(columns_text(pieces), columns_text(*whole)) << name << ", piece " << piece;
    }
  }
  // Windows of sources on a pool.
  WorkerPool pool(4);
  const DataChunk many = sources(2500);
  const auto s = over_links(1, 2);
  const auto whole = recursive_extend(s, tables_, {many});
  ASSERT_TRUE(whole);
  auto stream = RecursiveExtendStream::open(s, tables_, nullptr, nullptr, nullptr, &pool, 700);
  ASSERT_TRUE(stream);
  std::vector<DataChunk> pieces;
  ASSERT_TRUE(stream->run(many, collect(pieces, 700)));
  EXPECT_GT(pieces.size(), 3u);
  EXPECT_EQ(columns_text(pieces), columns_text(*whole));
}

// From the start of a plan (rows without columns) every node is searched
// once, in pieces, whatever chunks come after.
TEST_F(RecursiveExtendTest, StreamFromEveryNodeOnce) {
  const auto s = settings(1, 3);
  const auto whole = recursive_extend(s, tables_, {DataChunk::without_columns(1)});
  ASSERT_TRUE(whole);
  auto stream = RecursiveExtendStream::open(s, tables_, nullptr, nullptr, nullptr, nullptr, 2);
  ASSERT_TRUE(stream);
  std::vector<DataChunk> pieces;
  const auto keep = [&](DataChunk c) -> ExecResult<void> {
    pieces.push_back(std::move(c));
    return {};
  };
  ASSERT_TRUE(stream->run(DataChunk::without_columns(1), keep));
  ASSERT_TRUE(stream->run(DataChunk::without_columns(3), keep));
  EXPECT_GT(pieces.size(), 2u);
  EXPECT_EQ(columns_text(pieces), columns_text(*whole));
}

TEST_F(RecursiveExtendTest, MissingCatalogAndTables) {
  auto out = recursive_extend(settings(1, 2), nullptr, {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "No table catalog available for RecursiveExtend");
  auto s = settings(1, 2);
  s.rel_table_ids = {999};
  auto empty = run(s, ints({0}));
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].num_rows(), 0u);
  EXPECT_TRUE(empty[0].find_field("b._id").has_value());
}

}  // namespace recursive_extend_test
}  // namespace tolv::processor::testing
