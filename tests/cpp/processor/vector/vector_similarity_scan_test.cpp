/*
 * Runs vector similarity searches over a four-row table, once through the table function, whose
 * arguments arrive as bound expression trees, and once through the operator, which takes a ready
 * request. The fixture stores the rows, builds each index from the values it reads back, and then
 * marks the index as settled at the table's change stamp; a later change to the rows leaves the
 * index unsettled until a test settles it again. Tests alter the removed set, the links or the
 * rows in place, then compare the single result chunk with squared distances worked out by hand.
 */
#include "core/processor/vector/vector_similarity_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/vector/hnsw.h"
#include "tests/cpp/bound_tree_fixture.h"

namespace tolv::processor {
namespace vector_similarity_scan_test {

// The inner braces build the literal around its kind and the outer ones the constant around the
// literal, so the helpers below differ only in the kind they pass.
ast::Expression constant(ast::Literal::Kind literal) { return ast::Expression(ast::Expression::Constant{{literal}}); }
ast::Expression integer(int64_t v) { return constant(ast::Literal::Integer{v}); }
ast::Expression real(double v) { return constant(ast::Literal::Float{v}); }
ast::Expression text(std::string v) { return constant(ast::Literal::String{std::move(v)}); }
ast::Expression list(std::vector<ast::Expression> items) { return ast::Expression(ast::Expression::List{std::move(items)}); }
ast::Expression variable(std::string name) { return ast::Expression(ast::Expression::Variable{std::move(name)}); }
// Keeps the sign as an operator node instead of folding it into the literal, so that the code
// under test has to compute it.
ast::Expression negate(ast::Expression operand) {
  return ast::Expression(ast::Expression::UnaryOp{ast::UnaryOperator::Negate, ast::Box<ast::Expression>(std::move(operand))});
}

// Node table "Doc" (id 1): id, a, b (two vector columns), note (STRING).
// Rows 0..3; index "ia" (id 10) over a, "ib" (id 11) over b, ranking the
// rows in opposite orders against the query [1, 0].
class VectorScanTest : public ::testing::Test {
 protected:
  // The rows have to be stored before add_index runs, because it reads its vectors back from the
  // table.
  void SetUp() override {
    registry_.create_node_table(1, "Doc",
                                {{"id", true, 0, static_cast<uint8_t>(LogicalType::Int64)},
                                 {"a", false, 0, static_cast<uint8_t>(LogicalType::List)},
                                 {"b", false, 0, static_cast<uint8_t>(LogicalType::List)},
                                 {"note", false, 0, static_cast<uint8_t>(LogicalType::String)}});
    std::vector<std::vector<Value>> rows;
    for (int64_t r = 0; r < 4; ++r) {
      // Row r holds a = [r, 1] and b = [3 - r, 1]: row 1 has [1, 1] and [2, 1]. The second item is
      // 1 throughout, so against a query [q, 1] only the first item decides the distance.
      const double x = static_cast<double>(r);
      // The note repeats one letter per row, 'a' for row 0 to 'd' for row 3, so a text from the
      // wrong row shows at once.
      rows.push_back({Value::int64(r), vec({x, 1.0}), vec({3.0 - x, 1.0}), Value::string(std::string(300, 'a' + r))});
    }
    ASSERT_TRUE((*registry_.node_table_mut(1))->insert_rows(rows, false, 0).has_value());
    add_index(10, "ia", "a");
    add_index(11, "ib", "b");
  }
  static Value vec(std::vector<double> xs) {
    ValueList items;
    for (double x : xs) items.push_back(Value::float64(x));
    return Value::list(std::move(items));
  }
  // Registers the index, fills its graph with the column's stored vectors under their row numbers,
  // and settles it last, once the graph matches the table.
  void add_index(uint64_t id, std::string name, std::string column) {
    registry_.create_vector_index(id, name, "Doc", column, VectorMetric::SquaredEuclidean, 2);
    auto table = registry_.node_table(1);
    // Any name but "a" is read as column b, at position 2.
    const size_t c = column == "a" ? 1 : 2;
    std::vector<std::vector<double>> vectors;
    // Both results are dereferenced unchecked, so each of the four rows must still hold a list of
    // numbers when an index is added.
    for (uint64_t r = 0; r < 4; ++r) vectors.push_back(*value_to_f64_vector(*(*table)->value_at(r, c)));
    // The vectors are copied out by now, so the table handle is given up before the index is
    // opened for change and the two are not held together.
    table.reset();
    {
      // The inner scope ends this handle before settle asks for the same index again.
      auto record = registry_.vector_index_mut(id);
      for (uint64_t r = 0; r < 4; ++r) vector::hnsw_insert((*record)->index, vectors[r], r);
    }
    settle(id);
  }
  // The index answers for the table's rows as they are now.
  void settle(uint64_t id) {
    // The stamp goes into a local first: the table handle is a temporary that ends with this
    // statement, before the index is opened.
    const uint64_t stamp = (*registry_.node_table(1))->change_stamp();
    (*registry_.vector_index_mut(id))->settled_stamp = stamp;
  }
  std::expected<std::vector<DataChunk>, ExecutionError> call(std::vector<ast::Expression> args) {
    return vector_similarity_scan_call(&registry_, tolv::testing::bound_trees(args));
  }
  // A call that succeeds gives a marker text, so a missing error shows up as a plain mismatch
  // instead of a read of an error that is not there.
  std::string call_error(std::vector<ast::Expression> args) {
    auto out = call(std::move(args));
    return out ? std::string("(no error)") : out.error().text();
  }
  // Column c of the one result chunk.
  static std::vector<Value> column(const std::vector<DataChunk>& chunks, size_t c) {
    // An empty result throws at chunks.at(0) even when c is valid. A cell without a value is
    // turned into Null, so callers cannot tell it from a stored Null.
    std::vector<Value> out;
    for (uint64_t r = 0; r < chunks.at(0).num_rows(); ++r) out.push_back(chunks[0].get_value(c, r).value_or(Value::null()));
    return out;
  }

  // Each test gets a fresh fixture and with it a fresh registry, so the changes a test makes to
  // rows, links or removed nodes do not reach the next one.
  TableRegistry registry_;
};

TEST_F(VectorScanTest, ArgumentChecksInOrder) {
  const std::vector<double> unused;
  struct Case {
    std::vector<ast::Expression> args;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({{text("Doc"), text("a"), list({integer(1)})},
                   "vector_similarity_scan requires 4 arguments: table_name, column_name, query_vector, top_k"});
  // The query list is empty here and in the next case, yet the error speaks of the earlier
  // argument.
  cases.push_back({{integer(1), text("a"), list({}), integer(1)},
                   "First argument to vector_similarity_scan must be a table name string"});
  cases.push_back({{text("Doc"), variable("x"), list({}), integer(1)},
                   "Second argument to vector_similarity_scan must be a column name string"});
  // A text that looks like a list is not parsed into one here; the argument has to be a list
  // expression.
  cases.push_back({{text("Doc"), text("a"), text("[1]"), integer(1)},
                   "Third argument to vector_similarity_scan must be a list of numbers"});
  cases.push_back({{text("Doc"), text("a"), list({integer(1), text("a")}), integer(1)},
                   "query_vector must be a list of numbers"});
  // 2.0 is a whole number but a Float literal, and top_k takes no conversion.
  cases.push_back({{text("Doc"), text("a"), list({integer(1)}), real(2.0)},
                   "Fourth argument to vector_similarity_scan must be a positive integer"});
  // Zero is refused by the table function, while the operator takes a top_k of 0 and answers with
  // a blank chunk.
  cases.push_back({{text("Doc"), text("a"), list({integer(1)}), integer(0)},
                   "Fourth argument to vector_similarity_scan must be a positive integer"});
  cases.push_back({{text("Nope"), text("a"), list({integer(1)}), integer(1)}, "No vector index found on table 'Nope'"});
  // The table has an index, but none over the column "c"; the message still names the table alone.
  cases.push_back({{text("Doc"), text("c"), list({integer(1)}), integer(1)}, "No vector index found on table 'Doc'"});
  // The arguments are moved out of the case, which is why the loop takes it by mutable reference
  // and why a case can run only once.
  for (Case& c : cases) EXPECT_EQ(call_error(std::move(c.args)), c.error);

  std::vector<ast::Expression> ok{text("Doc"), text("a"), list({integer(1)}), integer(1)};
  // The arguments are those of a valid call, so the absent registry is the one thing left to
  // report. The operator below reports it under its own name.
  auto no_registry = vector_similarity_scan_call(nullptr, tolv::testing::bound_trees(ok));
  EXPECT_EQ(no_registry.error().text(), "No table catalog available for vector_similarity_scan");
  auto op = run_vector_similarity_scan(VectorScanRequest{"ia", unused, "Doc", 1, nullptr});
  EXPECT_EQ(op.error().text(), "No table catalog available for VectorSimilarityScan");
}

TEST_F(VectorScanTest, TheNamedColumnChoosesTheIndexAndRowsComeWhole) {
  // Query [0, 1]: by a the rows rank 0, 1, 2, 3; by b 3, 2, 1, 0.
  auto by_a = call({text("Doc"), text("a"), list({integer(0), real(1.0)}), integer(4)});
  // Against [0, 1] the distance by b is (3 - r) squared: row 3 holds [0, 1] and gives 0, row 0
  // holds [3, 1] and gives 9.
  auto by_b = call({text("Doc"), text("b"), list({integer(0), real(1.0)}), integer(4)});
  ASSERT_TRUE(by_a && by_b);
  ASSERT_EQ(by_a->size(), 1u);
  // The four table columns come first, in table order, and the distance follows as column 4.
  ASSERT_EQ((*by_a)[0].num_columns(), 5u);
  EXPECT_EQ(column(*by_a, 0), (std::vector<Value>{Value::int64(0), Value::int64(1), Value::int64(2), Value::int64(3)}));
  EXPECT_EQ(column(*by_b, 0), (std::vector<Value>{Value::int64(3), Value::int64(2), Value::int64(1), Value::int64(0)}));
  // Distances stay squared: row 3 is 3 away from the query and reports 9.0, not 3.0.
  EXPECT_EQ(column(*by_a, 4), (std::vector<Value>{Value::float64(0.0), Value::float64(1.0), Value::float64(4.0),
                                                  Value::float64(9.0)}));
  // A 300-byte text is not cut to a fixed-width slot.
  EXPECT_EQ(column(*by_a, 3)[1], Value::string(std::string(300, 'b')));
  EXPECT_EQ((*by_a)[0].column_type(4), PhysicalType::Double);
  // The chunk carries no names, so whoever reads it must go by position.
  EXPECT_TRUE((*by_a)[0].field_names().empty());
}

TEST_F(VectorScanTest, QueryListItemsAreComputedOrRefused) {
  // An item that reads a row is no number of the query: the call fails
  // rather than rank by a shorter vector.
  auto refused = call({text("Doc"), text("a"), list({variable("x"), integer(0), integer(1)}), integer(2)});
  // Leaving out x would have left [0, 1], a query of the right length that ranks without
  // complaint, so only a refusal shows the mistake.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "query_vector must be a list of numbers");
  // Arithmetic and signs over constants are computed as everywhere else.
  auto out = call({text("Doc"), text("a"),
                   list({ast::make_binary(ast::BinaryOperator::Subtract, integer(1), integer(1)), integer(1)}),
                   integer(2)});
  ASSERT_TRUE(out) << out.error().to_string();
  // 1 - 1 gives 0, so the query is [0, 1] and the nearest two are rows 0 and 1, at distances 0 and
  // 1.
  EXPECT_EQ(column(*out, 0), (std::vector<Value>{Value::int64(0), Value::int64(1)}));
}

// An expression that cannot be computed gives no value at all, but inside a list it leaves a Null
// in its place. The list keeps its length that way, and a caller can still see that an item was
// bad.
TEST(CallArgumentToValue, ConstantExpressionsAreComputed) {
  struct Case {
    ast::Expression expression;
    std::optional<Value> value;
  };
  std::vector<Case> cases;
  cases.push_back({negate(real(2.5)), Value::float64(-2.5)});
  cases.push_back({negate(integer(3)), Value::int64(-3)});
  // The inner sign is computed first: 3 becomes -3 and then 3 again, still an Int64.
  cases.push_back({negate(negate(integer(3))), Value::int64(3)});
  cases.push_back({negate(text("a")), std::nullopt});
  cases.push_back({negate(variable("x")), std::nullopt});
  cases.push_back({list({negate(real(0.5)), integer(1), negate(variable("x"))}),
                   Value::list(ValueList{Value::float64(-0.5), Value::int64(1), Value()})});
  for (const Case& c : cases) EXPECT_EQ(call_argument_to_value(*tolv::testing::bound_tree(c.expression)), c.value) << c.expression.debug_string();
}

TEST_F(VectorScanTest, OperatorFindsIndexByTableAndAnswersEmptyAsOneBlankChunk) {
  // Row 3 has a = [3, 1], at distance 0, while by b the nearest would be row 0; the answer
  // therefore tells which index was used.
  const std::vector<double> query{3.0, 1.0};
  auto first = run_vector_similarity_scan(VectorScanRequest{"", query, "Doc", 1, &registry_});
  ASSERT_TRUE(first);
  EXPECT_EQ(column(*first, 0), std::vector<Value>{Value::int64(3)});  // "ia", the lower id

  // The blank chunk has no columns at all, not five columns of no rows, so a reader must check the
  // column count before it touches one.
  auto zero = run_vector_similarity_scan(VectorScanRequest{"ia", query, "Doc", 0, &registry_});
  ASSERT_TRUE(zero);
  ASSERT_EQ(zero->size(), 1u);
  EXPECT_EQ((*zero)[0].num_columns(), 0u);
  EXPECT_EQ((*zero)[0].num_rows(), 0u);

  EXPECT_EQ(run_vector_similarity_scan(VectorScanRequest{"nope", query, "Doc", 1, &registry_}).error().text(),
            "Vector index 'nope' not found");
  EXPECT_EQ(run_vector_similarity_scan(VectorScanRequest{"", query, "Other", 1, &registry_}).error().text(),
            "No vector index found on table 'Other'");
  // The index is found by its name alone, without regard to the table asked for, so it is the
  // table lookup that fails.
  EXPECT_EQ(run_vector_similarity_scan(VectorScanRequest{"ia", query, "Other", 1, &registry_}).error().text(),
            "Node table 'Other' not found");
}

TEST_F(VectorScanTest, RemovedNodesAreNeverReturnedAndDoNotShortenTheAnswer) {
  (*registry_.vector_index_mut(10))->removed = {0, 1};
  auto out = call({text("Doc"), text("a"), list({integer(0), integer(1)}), integer(2)});
  ASSERT_TRUE(out);
  // The two nearest rows, at distances 0 and 1, are the removed ones. Dropping them after picking
  // two would leave nothing; the answer goes on to rows 2 and 3, at 4 and 9.
  EXPECT_EQ(column(*out, 0), (std::vector<Value>{Value::int64(2), Value::int64(3)}));
}

TEST_F(VectorScanTest, RowsComeAsStoredAfterTheIndexWasBuilt) {
  {
    auto table = registry_.node_table_mut(1);
    NodeTable& t = **table;
    ASSERT_TRUE(t.delete_row(1, false, 0));
    // The numbers stay [2, 1] and only the first item's type changes, so the ranking is the same
    // while the output conversion is put to work.
    ASSERT_TRUE(t.set_value(2, 1, Value::list({Value::int64(2), Value::float64(1.0)})));
    ASSERT_TRUE(t.set_value(3, 3, Value::null()));
    // Row 1 is skipped because it is already deleted; with the other three cleared, column b has
    // no value left in any row.
    for (const uint64_t r : {0, 2, 3}) ASSERT_TRUE(t.set_value(r, 2, Value::null()));
  }
  // Until the index is settled to the changed rows, the rows rank
  // themselves: the deleted row is gone.
  auto ranked = call({text("Doc"), text("a"), list({integer(0), integer(1)}), integer(4)});
  ASSERT_TRUE(ranked);
  // Four were asked for, but three rows are live, so three come back.
  EXPECT_EQ(column(*ranked, 0), (std::vector<Value>{Value::int64(0), Value::int64(2), Value::int64(3)}));
  EXPECT_EQ(column(*ranked, 4), (std::vector<Value>{Value::float64(0.0), Value::float64(4.0), Value::float64(9.0)}));
  // Settled, the index keeps its vectors; the rows answer with what they
  // hold now: a deleted row with Nulls, a vector with an integer item as
  // numbers, a cleared text as Null, a column of Nulls only as Nulls.
  settle(10);
  auto out = call({text("Doc"), text("a"), list({integer(0), integer(1)}), integer(4)});
  ASSERT_TRUE(out);
  const Value null = Value::null();
  // Row 1 keeps second place because the index still holds its vector [1, 1], at distance 1; only
  // the cells read from the table turn to Null.
  EXPECT_EQ(column(*out, 0), (std::vector<Value>{Value::int64(0), null, Value::int64(2), Value::int64(3)}));
  EXPECT_EQ(column(*out, 1), (std::vector<Value>{vec({0.0, 1.0}), null, vec({2.0, 1.0}), vec({3.0, 1.0})}));
  EXPECT_EQ(column(*out, 2), (std::vector<Value>{null, null, null, null}));
  EXPECT_EQ(column(*out, 3), (std::vector<Value>{Value::string(std::string(300, 'a')), null,
                                                 Value::string(std::string(300, 'c')), null}));
  EXPECT_EQ(column(*out, 4), (std::vector<Value>{Value::float64(0.0), Value::float64(1.0), Value::float64(4.0),
                                                 Value::float64(9.0)}));
}

// A top_k that covers every live node ranks them all exactly, at the table
// function and the operator alike, even where the graph's links reach
// none of them but the entry node; so does a smaller top_k over a graph no
// larger than the search's least breadth.
TEST_F(VectorScanTest, TopKOfEveryLiveNodeRanksThemAllExactly) {
  {
    auto record = registry_.vector_index_mut(10);
    HnswNodes& nodes = (*record)->index.nodes;
    for (uint32_t slot = 0; slot < nodes.size(); ++slot) {
      // Levels run from 0 up to and including the slot's own level, so the bound is <= and no link
      // is left on any of them.
      for (uint32_t level = 0; level <= nodes.level(slot); ++level) nodes.set_links(slot, level, {});
    }
  }
  // Against [2, 1] rows 0 to 3 lie at 4, 1, 0 and 1. Rows 1 and 3 tie, and the lower row is
  // expected first.
  const std::vector<double> query{2.0, 1.0};
  // The answers of the table function and of the operator.
  const auto both = [&](uint64_t k) {
    std::vector<std::expected<std::vector<DataChunk>, ExecutionError>> out;
    out.push_back(call({text("Doc"), text("a"), list({real(2.0), real(1.0)}), integer(static_cast<int64_t>(k))}));
    out.push_back(run_vector_similarity_scan(VectorScanRequest{"ia", query, "Doc", k, &registry_}));
    return out;
  };
  const std::vector<Value> all{Value::int64(2), Value::int64(1), Value::int64(3), Value::int64(0)};
  // 4 equals the number of live nodes and the other two go past it; the answer stays at four rows
  // in each case.
  for (const uint64_t k : {4u, 5u, 1000u}) {
    for (const auto& out : both(k)) {
      ASSERT_TRUE(out) << k;
      EXPECT_EQ(column(*out, 0), all) << k;
      EXPECT_EQ(column(*out, 4), (std::vector<Value>{Value::float64(0.0), Value::float64(1.0), Value::float64(1.0),
                                                     Value::float64(4.0)}))
          << k;
    }
  }
  for (const auto& out : both(3)) {
    ASSERT_TRUE(out);
    EXPECT_EQ(column(*out, 0), (std::vector<Value>{Value::int64(2), Value::int64(1), Value::int64(3)}))
        << "not the entry node alone";
  }
  // Two removed nodes: two live ones, and a top_k of 2 covers them.
  (*registry_.vector_index_mut(10))->removed = {1, 2};
  // Rows 3 and 0 are left, at distances 1 and 4.
  for (const auto& out : both(2)) {
    ASSERT_TRUE(out);
    EXPECT_EQ(column(*out, 0), (std::vector<Value>{Value::int64(3), Value::int64(0)}));
  }
}

}  // namespace vector_similarity_scan_test
}  // namespace tolv::processor
