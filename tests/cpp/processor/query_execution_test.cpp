// Whole statements through planning and execution.
#include "tests/cpp/processor/executor_fixture.h"

namespace tolv::processor::testing {
namespace query_execution_test {

using Strings = std::vector<std::string>;

// A RETURN with no clause before it evaluates its item once, so the result has one row and not
// none. The expected strings carry the value's kind as well as the value, so a result of the right
// number but the wrong kind fails too.
TEST_F(ExecutorTest, ReturnOfAConstantGivesOneRow) {
  EXPECT_EQ(column("RETURN 1"), Strings{"Int64(1)"});
  EXPECT_EQ(column("RETURN pi() > 3.0"), Strings{"Bool(true)"});
}

// LIMIT counts rows after the sort: cutting 5, 3, 9, 1 to two rows first would give 5 and 3, not 9
// and 5. Null sorts above the numbers, so it comes last ascending and first descending, and
// sorting does not drop it.
TEST_F(ExecutorTest, UnwindOrderLimit) {
  EXPECT_EQ(column("UNWIND [5, 3, 9, 1] AS x RETURN x ORDER BY x DESC LIMIT 2"), (Strings{"Int64(9)", "Int64(5)"}));
  EXPECT_EQ(column("UNWIND [2, NULL, 1] AS x RETURN x ORDER BY x"), (Strings{"Int64(1)", "Int64(2)", "Null"}));
  EXPECT_EQ(column("UNWIND [2, NULL, 1] AS x RETURN x ORDER BY x DESC"), (Strings{"Null", "Int64(2)", "Int64(1)"}));
}

TEST_F(ExecutorTest, UnwindEvaluatesItsExpressionPerRow) {
  EXPECT_EQ(column("UNWIND range(1, 3) AS x RETURN x"), (Strings{"Int64(1)", "Int64(2)", "Int64(3)"}));
  // The second UNWIND evaluates l anew for each row of the first: [1, 2] gives two rows and [3]
  // one more, in order.
  EXPECT_EQ(column("UNWIND [[1, 2], [3]] AS l UNWIND l AS x RETURN x"),
            (Strings{"Int64(1)", "Int64(2)", "Int64(3)"}));
  // An empty list gives no rows at all, not one row of Null.
  EXPECT_EQ(column("UNWIND [] AS x RETURN x"), Strings{});
}

TEST_F(ExecutorTest, MixedKindsKeepEachValue) {
  EXPECT_EQ(column("UNWIND [1, 'a'] AS x RETURN x"), (Strings{"Int64(1)", "String(\"a\")"}));
  // Numbers keep their kinds too: an integer beside a Double stays exact.
  EXPECT_EQ(column("UNWIND [1, 2.5] AS x RETURN x"), (Strings{"Int64(1)", "Double(2.5)"}));
  // 9007199254740993 is 2^53 + 1, the first positive integer a Double cannot hold. Widening the
  // list to Double because of the 0.5 beside it would give 9007199254740992.
  EXPECT_EQ(column("RETURN [9007199254740993, 0.5]"), Strings{"List([Int64(9007199254740993), Double(0.5)])"});
  // The branches give different kinds: x = 1 falls to ELSE and stays an integer, x = 2 gives a
  // string.
  EXPECT_EQ(column("UNWIND [1, 2] AS x RETURN CASE WHEN x > 1 THEN 'big' ELSE x END"),
            (Strings{"Int64(1)", "String(\"big\")"}));
  EXPECT_EQ(column("RETURN 1 AS x UNION RETURN 'a' AS x"), (Strings{"Int64(1)", "String(\"a\")"}));
  EXPECT_EQ(column("UNWIND [[1, 'a']] AS l RETURN l"), Strings{"List([Int64(1), String(\"a\")])"});
}

TEST_F(ExecutorTest, ThreeValuedLogicAndIn) {
  // 3 IN [1, 2, NULL] is Null because nothing matches and the null item leaves the answer unknown,
  // while 2 is found and so is true whatever the null is. An empty list has nothing unknown, so IN
  // gives false. 10 / 4 divides integers and drops the remainder.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"RETURN true OR NULL", "Bool(true)"},    {"RETURN false AND NULL", "Bool(false)"},
      {"RETURN NULL AND true", "Null"},         {"RETURN 3 IN [1, 2, NULL]", "Null"},
      {"RETURN 2 IN [1, 2, NULL]", "Bool(true)"}, {"RETURN 3 NOT IN [1, 2]", "Bool(true)"},
      {"RETURN 1 IN []", "Bool(false)"},        {"RETURN NULL IN [1]", "Null"},
      {"RETURN NOT true", "Bool(false)"},       {"RETURN -(2)", "Int64(-2)"},
      {"RETURN -(2.5)", "Double(-2.5)"},        {"RETURN 10 / 4", "Int64(2)"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(column(text), Strings{want}) << text;
}

TEST_F(ExecutorTest, KernelAndRowPathsAgree) {
  // NaN is equal to NaN and above every number, as the comparison functions
  // order it, whether or not a kernel could run.
  EXPECT_EQ(column("UNWIND [1.0, sqrt(-1.0)] AS x RETURN x = sqrt(-1.0)"), (Strings{"Bool(false)", "Bool(true)"}));
  // Plain IEEE 754 comparison with NaN would give false for both rows; the ordering that puts NaN
  // on top gives true.
  EXPECT_EQ(column("UNWIND [1.0, 2.0] AS x RETURN x < sqrt(-1.0)"), (Strings{"Bool(true)", "Bool(true)"}));
  // A zero float divisor gives infinity (IEEE 754); an integer one fails.
  EXPECT_EQ(column("RETURN 10.0 / 0.0"), Strings{"Double(inf)"});
  // The expected values are those of the first item: 10.0 / 0.0 and 10.0 / 2.0. Those of -1 / d
  // are not compared.
  EXPECT_EQ(column("UNWIND [0.0, 2.0] AS d RETURN 10.0 / d, -1 / d"),
            (Strings{"Double(inf)", "Double(5.0)"}));
  // Both divisors are zero because a row that fails beside one that succeeds becomes Null, and
  // then there would be no error to read.
  EXPECT_EQ(error_of("UNWIND [0, 0] AS d RETURN 10 / d"), "Division by zero");
  // Int64 overflow wraps as the addition function does.
  EXPECT_EQ(column("UNWIND [9223372036854775807] AS x RETURN x + 1"), Strings{"Int64(-9223372036854775808)"});
  // Every operator widens mixed numbers, kernel or not.
  EXPECT_EQ(column("UNWIND [1, 2] AS x RETURN x - 2.5"), (Strings{"Double(-1.5)", "Double(-0.5)"}));
  EXPECT_EQ(column("UNWIND [3.0] AS x RETURN 2 * x"), Strings{"Double(6.0)"});
}

// The subject is matched by equality, and null equals nothing, not even a WHEN NULL, so ELSE is
// taken. With no match and no ELSE the result is Null.
TEST_F(ExecutorTest, SimpleCaseWithNullSubjectTakesElse) {
  EXPECT_EQ(column("RETURN CASE 2 WHEN 1 THEN 'a' WHEN 2 THEN 'b' END"), Strings{"String(\"b\")"});
  EXPECT_EQ(column("RETURN CASE NULL WHEN NULL THEN 'a' ELSE 'e' END"), Strings{"String(\"e\")"});
  EXPECT_EQ(column("RETURN CASE 3 WHEN 1 THEN 'a' END"), Strings{"Null"});
}

// With 0 in both rows, running ELSE over the whole input would fail on every row and so fail the
// statement. A nonzero row among them would turn that failure into a Null.
TEST_F(ExecutorTest, CaseBranchOnlyRunsOnItsRows) {
  // 10 / x fails on x = 0, which the first branch takes.
  EXPECT_EQ(column("UNWIND [0, 0] AS x RETURN CASE WHEN x = 0 THEN 0 ELSE 10 / x END"),
            (Strings{"Int64(0)", "Int64(0)"}));
}

TEST_F(ExecutorTest, LongTextsAndListsSurvive) {
  // 300 characters are more than a one-byte length can count, and the whole text is compared, so a
  // cut value shows.
  const std::string text(300, 'x');
  const std::string quoted = "'" + text + "'";
  const std::string want = "String(\"" + text + "\")";
  EXPECT_EQ(column("UNWIND [" + quoted + "] AS s RETURN s"), Strings{want});
  EXPECT_EQ(column("RETURN CASE WHEN true THEN " + quoted + " END"), Strings{want});
  EXPECT_EQ(column("RETURN " + quoted + " AS s UNION RETURN 'b' AS s"), (Strings{want, "String(\"b\")"}));
  EXPECT_EQ(column("UNWIND [[1, 2]] AS l RETURN l"), Strings{"List([Int64(1), Int64(2)])"});
  EXPECT_EQ(column("RETURN CASE WHEN true THEN [1] END"), Strings{"List([Int64(1)])"});
  EXPECT_EQ(column("RETURN [1] AS l UNION RETURN [2] AS l"), (Strings{"List([Int64(1)])", "List([Int64(2)])"}));
}

// UNION removes repeats within one side as well as between the sides, while UNION ALL keeps 3 + 2
// = 5 rows. In the last statement the two zeros become one row, both NaN rows stay and 1.0 is
// added, which makes 4. Row identity therefore differs from the = operator, for which NaN equals
// NaN.
TEST_F(ExecutorTest, UnionRemovesDuplicatesEvenWhenOneSideIsEmpty) {
  EXPECT_EQ(column("UNWIND [1, 2, 2] AS x RETURN x UNION UNWIND [2, 3] AS x RETURN x"),
            (Strings{"Int64(1)", "Int64(2)", "Int64(3)"}));
  EXPECT_EQ(column("UNWIND [1, 2, 2] AS x RETURN x UNION ALL UNWIND [2, 3] AS x RETURN x").size(), 5u);
  // The right side gives no rows, yet the left side's repeated 1 must still be reduced to one.
  EXPECT_EQ(column("UNWIND [1, 1] AS x RETURN x UNION UNWIND [] AS x RETURN x"), Strings{"Int64(1)"});
  // -0.0 and 0.0 are one row; NaN rows are never duplicates.
  EXPECT_EQ(column("UNWIND [0.0, -0.0, sqrt(-1.0), sqrt(-1.0)] AS x RETURN x UNION RETURN 1.0 AS x").size(), 4u);
}

TEST_F(ExecutorTest, UnknownNamesAndMissingProperties) {
  // A key the map lacks reads as Null and is no error.
  EXPECT_EQ(column("WITH {a: 1} AS m RETURN m.b"), Strings{"Null"});
  EXPECT_EQ(column("WITH {a: 1} AS m RETURN m.a"), Strings{"Int64(1)"});
}

TEST_F(ExecutorTest, ListPredicatesAndLambdasSeeTheOuterRow) {
  // k comes from the enclosing row: for k = 1 the item 2 is greater, for k = 5 neither 2 nor 3 is.
  EXPECT_EQ(column("UNWIND [1, 5] AS k RETURN ANY(x IN [2, 3] WHERE x > k)"), (Strings{"Bool(true)", "Bool(false)"}));
  EXPECT_EQ(column("RETURN ALL(x IN [] WHERE x > 0), NONE(x IN [1] WHERE x > 1), SINGLE(x IN [1, 2] WHERE x > 1)"),
            Strings{"Bool(false)"});
  EXPECT_EQ(column("UNWIND [10] AS k RETURN list_transform([1, 2], x -> x + k)"),
            Strings{"List([Int64(11), Int64(12)])"});
  // The lambda gives a number, not a Bool: x % 2 is 1, 0, 1, and nonzero keeps the item.
  EXPECT_EQ(column("RETURN LIST_FILTER([1, 2, 3], x -> x % 2)"), Strings{"List([Int64(1), Int64(3)])"});
  // The lambda names only the accumulator, so each item adds 1 to the start value 0. The result 3
  // is the number of items, not their sum.
  EXPECT_EQ(column("RETURN list_reduce([1, 2, 3], 0, acc -> acc + 1)"), Strings{"Int64(3)"});
}

// Such a function has no argument column to take a row count from, so it must still give one value
// for each input row. The comparison with 1.0 holds for whatever rand() draws.
TEST_F(ExecutorTest, ZeroArgumentFunctionsRunPerRow) {
  EXPECT_EQ(column("UNWIND [1, 2, 3] AS x RETURN rand() < 1.0"), (Strings{"Bool(true)", "Bool(true)", "Bool(true)"}));
  EXPECT_EQ(column("RETURN gen_random_uuid() IS NOT NULL"), Strings{"Bool(true)"});
}

}  // namespace query_execution_test
}  // namespace tolv::processor::testing

namespace tolv::processor::testing {
namespace query_execution_test {

using Strings = std::vector<std::string>;

TEST_F(ExecutorTest, ExistsAsksTheRunnerOnceForTheEnclosingRows) {
  // This must run before an executor is set below, as it expects the error given when there is
  // none.
  EXPECT_EQ(error_of("UNWIND [1] AS x RETURN EXISTS { MATCH (n:Person) RETURN n }"), "No subquery executor configured");
  // The runner sees the enclosing rows and answers one flag per row.
  context_.subquery_executor = std::make_shared<const BoundStatementRunner>(
      [](const binder::ExistsSubquery&, const DataChunk& outer, SubqueryMemo*,
         const binder::ExistsOuterColumns*) -> std::expected<std::vector<uint8_t>, std::string> {
        auto x = outer.find_field("x");
        if (!x) return std::unexpected(std::string("no outer x"));
        std::vector<uint8_t> flags;
        // The flag is 1 where x is 2, so rows 1, 2, 3 answer 0, 1, 0. The runner ignores the
        // subquery itself, so the result depends only on the outer rows it was handed.
        for (uint64_t r = 0; r < outer.num_rows(); ++r) flags.push_back(outer.get_value(*x, r) == Value::int64(2));
        return flags;
      });
  EXPECT_EQ(column("UNWIND [1, 2, 3] AS x RETURN EXISTS { MATCH (n:Person) RETURN n }"),
            (Strings{"Bool(false)", "Bool(true)", "Bool(false)"}));
  // A runner that answers for the wrong number of rows is an error, not a guess.
  context_.subquery_executor = std::make_shared<const BoundStatementRunner>(
      [](const binder::ExistsSubquery&, const DataChunk&, SubqueryMemo*,
         const binder::ExistsOuterColumns*) -> std::expected<std::vector<uint8_t>, std::string> {
        return std::vector<uint8_t>{1};
      });
  EXPECT_EQ(error_of("UNWIND [1, 2] AS x RETURN EXISTS { RETURN 1 }"),
            "EXISTS subquery answered 1 rows for 2 enclosing rows");
}

TEST_F(ExecutorTest, SequenceFunctionsGoToTheCallback) {
  EXPECT_EQ(error_of("RETURN nextval('seq')"), "No sequence callback configured for 'nextval'");
  // One resolver serves both functions: advance is 1 for nextval, which gives 42 here, and
  // otherwise currval gets 41. Its own error text reaches the caller unchanged, as the unknown
  // name 'other' shows.
  context_.sequence_resolver = std::make_shared<const SequenceResolver>(
      [](std::string_view name, uint8_t advance) -> std::expected<Value, ExecutionError> {
        if (name != "seq") return std::unexpected(ExecutionError::execution("no such sequence"));
        return Value::int64(advance == 1 ? 42 : 41);
      });
  EXPECT_EQ(column("RETURN nextval('seq')"), Strings{"Int64(42)"});
  EXPECT_EQ(column("RETURN currval('seq')"), Strings{"Int64(41)"});
  EXPECT_EQ(error_of("RETURN nextval('other')"), "no such sequence");
  // The message is not the resolver's, so a non-string argument is refused before any name is
  // looked up.
  EXPECT_EQ(error_of("RETURN nextval(1)"), "nextval/currval requires a string argument (sequence name)");
}

TEST_F(ExecutorTest, FunctionErrorPolicy) {
  EXPECT_EQ(error_of("RETURN no_such_function(1)"), "Unknown function: 'no_such_function'");
  EXPECT_EQ(column("RETURN upper(NULL)"), Strings{"Null"});
  // Null arguments do not make every function Null: upper(NULL) is Null, but coalesce must see the
  // null to pass over it.
  EXPECT_EQ(column("RETURN coalesce(NULL, 1)"), Strings{"Int64(1)"});
  // Failing rows are Null while another row succeeds; all failing is an error.
  EXPECT_EQ(column("UNWIND [0, 2] AS d RETURN 4 / d"), (Strings{"Null", "Int64(2)"}));
  EXPECT_EQ(error_of("UNWIND [0, 0] AS d RETURN 4 / d"), "Division by zero");
}

}  // namespace query_execution_test
}  // namespace tolv::processor::testing

namespace tolv::processor::testing {
namespace query_execution_test {

TEST_F(ExecutorTest, MapItemsOfDifferentKindsKeepTheirValues) {
  // A property map mixes kinds; one item kind for the whole column would
  // turn the others into nulls.
  const std::vector<std::string> rows = column("UNWIND [1, 2] AS x RETURN properties({a: x, b: 'y', c: [x]})");
  // The check stops the test here if a row is missing, since rows[1] is read below.
  ASSERT_EQ(rows.size(), 2u);
  // These are the values of the second row, where x = 2. Looking for each part leaves the order
  // and layout of the map's text open.
  for (const char* part : {"Int64(2)", "String(\"y\")", "List([Int64(2)])"}) {
    EXPECT_NE(rows[1].find(part), std::string::npos) << rows[1];
  }
}

TEST_F(ExecutorTest, UnionWithASideThatFindsNothing) {
  // The left side has no value to show what kind its column is, and the right side's integer must
  // still come through intact.
  EXPECT_EQ(column("UNWIND [] AS x RETURN x UNION RETURN 1 AS x"), std::vector<std::string>{"Int64(1)"});
  EXPECT_EQ(column("UNWIND [] AS x RETURN x UNION ALL UNWIND [] AS x RETURN x"), std::vector<std::string>{});
}

}  // namespace query_execution_test
}  // namespace tolv::processor::testing
