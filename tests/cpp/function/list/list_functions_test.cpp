/*
 * Calls list functions by category and index and pins down their results and error texts, from
 * building and positional reading through membership, sorting, ranges, reductions and joining to
 * the entries that need a lambda. Most tests hand a table of rows to expect_cases, which evaluates
 * a row and compares the exact value or message. The long-list test builds its inputs in loops
 * before filling such a table. The mixed sort uses call directly, because no single order is
 * expected there. The tests share only constants, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tests/cpp/function/function_test_support.h"

namespace tolv {
namespace list_functions_test {

using namespace tolv::testing;

// The category is half of a function's address and the number after it in a row is the other half,
// so renumbering a builtin breaks these rows. For example L, 1 is extract and L, 31 is the
// subscript.
constexpr auto L = FunctionCategory::List;
const Value kTrue = Value::boolean(true);
const Value kFalse = Value::boolean(false);
// A default-constructed Value is the null value, which a list may hold as an element like any
// other.
const Value kNull;
// The ends of Int64 are where index + 1, sums, products and range steps overflow. This one has no
// positive counterpart in Int64, so a negative step of this size cannot simply be negated.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Positions for extract and slice count from 1, while the error text names the index counted from
// 0: position 4 in three elements reports index 3. A slice includes its end, so 2 to 3 of a, b, c,
// d gives b, c. Bounds outside the list are errors and are not clamped.
TEST(ListFunctionsTest, BuildReadAndSlice) {
  const Value abcd = list({str("a"), str("b"), str("c"), str("d")});
  // The elements differ from their positions, so returning the position instead of the element
  // would fail the row.
  const Value tens = list({i64(10), i64(20), i64(30)});
  // Rows with two wrong arguments fix the order of checks: a subscript of text by text reports the
  // missing list, not the index. Concat opens a list argument by one level and adds anything else,
  // null included, as one element, so [1] with [[2]] gives [1, [2]].
  expect_cases({
      {"creation", L, 0, {i64(1), kNull}, list({i64(1), kNull})},
      {"creation of nothing", L, 0, {}, list({})},
      {"extract first", L, 1, {tens, i64(1)}, i64(10)},
      {"extract last", L, 1, {tens, i64(3)}, i64(30)},
      {"extract past end", L, 1, {tens, i64(4)}, err("Index 3 out of bounds")},
      {"extract at 0", L, 1, {tens, i64(0)}, err("List index must be >= 1")},
      {"extract at -1", L, 1, {tens, i64(-1)}, err("List index must be >= 1")},
      {"extract at 1.0", L, 1, {tens, f64(1.0)}, err("Index must be integer")},
      // The least position is what the subscript of the greatest index
      // passes (index + 1 wraps): past the end, named by that index.
      {"extract at min", L, 1, {tens, i64(kMin)}, err("Index 9223372036854775807 out of bounds")},
      {"extract at min + 1", L, 1, {tens, i64(kMin + 1)}, err("List index must be >= 1")},
      {"extract at max", L, 1, {tens, i64(kMax)}, err("Index 9223372036854775806 out of bounds")},
      {"extract of text", L, 1, {str("abc"), i64(1)}, err("Expected list")},
      {"extract one argument", L, 1, {tens}, err("list_extract requires 2 arguments")},
      // The subscript l[k] counts from 0 and reads k + 1 as `+` adds it.
      {"subscript first", L, 31, {tens, i64(0)}, i64(10)},
      {"subscript by narrow integer", L, 31, {tens, Value::int32(2)}, i64(30)},
      {"subscript past end", L, 31, {tens, i64(3)}, err("Index 3 out of bounds")},
      {"subscript before first", L, 31, {tens, i64(-1)}, err("List index must be >= 1")},
      {"subscript at max", L, 31, {tens, i64(kMax)}, err("Index 9223372036854775807 out of bounds")},
      {"subscript by text", L, 31, {tens, str("a")}, err("Index must be integer")},
      {"subscript by Boolean", L, 31, {tens, kTrue}, err("Index must be integer")},
      {"subscript by Double", L, 31, {tens, f64(0.0)}, err("Index must be integer")},
      {"subscript of text by text", L, 31, {str("abc"), str("a")}, err("Expected list")},
      {"concat", L, 2, {list({i64(1)}), i64(2), kNull}, list({i64(1), i64(2), kNull})},
      {"concat nested", L, 2, {list({i64(1)}), list({list({i64(2)})})}, list({i64(1), list({i64(2)})})},
      {"concat of nothing", L, 2, {}, list({})},
      {"len", L, 3, {tens}, i64(3)},
      {"len of text", L, 3, {str("abc")}, err("Expected list")},
      {"len of null", L, 3, {kNull}, err("Expected list")},
      {"reverse", L, 5, {tens}, list({i64(30), i64(20), i64(10)})},
      {"append", L, 7, {tens, kNull}, list({i64(10), i64(20), i64(30), kNull})},
      {"prepend", L, 8, {list({}), i64(1)}, list({i64(1)})},
      {"any_value", L, 15, {list({kNull, i64(2), i64(3)})}, i64(2)},
      {"any_value of nulls", L, 15, {list({kNull})}, kNull},
      {"slice", L, 9, {abcd, i64(2), i64(3)}, list({str("b"), str("c")})},
      {"slice to end", L, 9, {abcd, i64(2)}, list({str("b"), str("c"), str("d")})},
      {"slice one element", L, 9, {abcd, i64(4), i64(4)}, list({str("d")})},
      {"slice end before start", L, 9, {abcd, i64(3), i64(2)}, err("Slice end index out of bounds")},
      {"slice end past length", L, 9, {abcd, i64(1), i64(5)}, err("Slice end index out of bounds")},
      {"slice end 0", L, 9, {abcd, i64(1), i64(0)}, err("Slice end index must be >= 1")},
      {"slice end text", L, 9, {abcd, i64(1), str("2")}, err("Slice end must be integer")},
      {"slice start 0", L, 9, {abcd, i64(0)}, err("Slice start index must be >= 1")},
      {"slice start past length", L, 9, {abcd, i64(5)}, err("Slice start index out of bounds")},
      {"slice start double", L, 9, {abcd, f64(1)}, err("Slice start must be integer")},
      {"slice of empty list", L, 9, {list({}), i64(1)}, err("Slice start index out of bounds")},
  });
}

// Membership is structural: no conversion between kinds, floats by IEEE.
TEST(ListFunctionsTest, MembershipIsStructural) {
  // The repeated 2 serves both searches: position returns the first match counted from 1, here 2,
  // and count returns how many there are, also 2. A search without a match gives position 0.
  const Value nums = list({i64(1), i64(2), i64(2), f64(0.0)});
  // Null is handled in two ways: contains and has_any match it with a null element, while has_all
  // leaves it out of the wanted values, so [1] has all of [null, 1]. With nothing wanted, has_all
  // is true and has_any is false.
  expect_cases({
      {"contains", L, 6, {nums, i64(2)}, kTrue},
      {"contains no int-double match", L, 6, {nums, f64(2.0)}, kFalse},
      {"contains -0.0 equals 0.0", L, 6, {nums, f64(-0.0)}, kTrue},
      {"contains NaN never", L, 6, {list({f64(NAN)}), f64(NAN)}, kFalse},
      {"contains null", L, 6, {list({kNull}), kNull}, kTrue},
      {"position", L, 17, {nums, i64(2)}, i64(2)},
      {"position none", L, 17, {nums, i64(9)}, i64(0)},
      {"count", L, 24, {nums, i64(2)}, i64(2)},
      {"has_all ignores nulls", L, 18, {list({i64(1)}), list({kNull, i64(1)})}, kTrue},
      {"has_all of empty", L, 18, {list({}), list({})}, kTrue},
      {"has_all missing", L, 18, {list({i64(1)}), list({i64(2)})}, kFalse},
      {"has_all second not list", L, 18, {list({}), i64(1)}, err("Expected list")},
      {"has_any null matches null", L, 27, {list({i64(1), kNull}), list({kNull})}, kTrue},
      {"has_any of empty", L, 27, {list({i64(1)}), list({})}, kFalse},
      {"has_any second not list", L, 27, {list({}), i64(1)}, err("Expected list for second argument")},
      {"has_any first not list", L, 27, {i64(1), list({})}, err("Expected list")},
  });
}

// Long lists are matched through a hash index; it must give the answers
// of element-by-element comparison (0.0 matches -0.0, NaN matches nothing,
// Int64 never matches Double).
TEST(ListFunctionsTest, MembershipOfLongLists) {
  // Ends up with 53 elements: fifty pairs such as [7, "7"], then 0.0, NaN and null. The pairs make
  // the index deal with nested values and not just plain numbers.
  ValueList items;
  for (int i = 0; i < 50; ++i) items.push_back(list({i64(i), str(std::to_string(i))}));
  items.push_back(f64(0.0));
  items.push_back(f64(NAN));
  items.push_back(kNull);
  // Pairs 40 to 59 overlap the items only in their first half: 40 to 49 are present and 50 to 59
  // are not. So has_any is true, has_all is false, and has_all of the first ten is true.
  ValueList wanted;
  for (int i = 40; i < 60; ++i) wanted.push_back(list({i64(i), str(std::to_string(i))}));
  // Copies the items and does not move them, because rows below still read items[0] and items[3].
  const Value many = list(items);
  // Wanted lists long enough (with 53 items) to take the indexed path.
  auto padded = [](ValueList head, const Value& filler) {
    while (head.size() < 10) head.push_back(filler);
    // The head now has at least ten entries. The filler must not decide the answer: use a value
    // that is present, or a null, where has_all should be true, and an absent one where has_any
    // should depend on the head alone.
    return list(std::move(head));
  };
  // In the NaN row the head also holds Int64 0 while the list has only the Double 0.0, so either a
  // NaN match or a match across kinds would turn the expected false into true.
  expect_cases({
      {"has_any overlap", L, 27, {many, list(wanted)}, kTrue},
      {"has_all partly missing", L, 18, {many, list(wanted)}, kFalse},
      {"has_all of a prefix", L, 18, {many, list(ValueList(wanted.begin(), wanted.begin() + 10))}, kTrue},
      {"-0.0 matches 0.0", L, 18, {many, padded({f64(-0.0), kNull}, items[3])}, kTrue},
      {"NaN matches nothing", L, 27, {many, padded({f64(NAN), i64(0)}, f64(1.0))}, kFalse},
      {"null matches null", L, 27, {many, padded({kNull}, str("x"))}, kTrue},
      {"has_all skips nulls", L, 18, {many, padded({items[0]}, kNull)}, kTrue},
  });
}

// Null orders below the numbers and NaN above them, so a null makes min null, and the reverse sort
// moves null to the end. Int64 and Double compare by value, and equal elements keep their input
// order: [1.0, 1, 0.5] becomes [0.5, 1.0, 1]. A pair that cannot be compared stays as it was.
TEST(ListFunctionsTest, SortMinMax) {
  // Because the kind counts in the comparison, a result shows which of two equal elements was
  // kept: max of Int64 2 and Double 2.0 must be the Int64, which comes first.
  expect_cases({
      {"sort puts null first", L, 4, {list({i64(3), kNull, i64(1)})}, list({kNull, i64(1), i64(3)})},
      {"sort of incomparable pair", L, 4, {list({i64(2), str("a")})}, list({i64(2), str("a")})},
      {"sort int and double by value", L, 4, {list({f64(2.5), i64(1), i64(3)})}, list({i64(1), f64(2.5), i64(3)})},
      {"sort is stable for equals", L, 4, {list({f64(1.0), i64(1), f64(0.5)})}, list({f64(0.5), f64(1.0), i64(1)})},
      {"sort NaN last", L, 4, {list({f64(NAN), f64(1)})}, list({f64(1), f64(NAN)})},
      {"reverse sort", L, 19, {list({i64(1), i64(3), i64(2)})}, list({i64(3), i64(2), i64(1)})},
      {"reverse sort puts null last", L, 19, {list({kNull, i64(1), i64(2)})}, list({i64(2), i64(1), kNull})},
      {"sort of empty", L, 4, {list({})}, list({})},
      {"min", L, 25, {list({i64(3), i64(1), i64(2)})}, i64(1)},
      {"min with null", L, 25, {list({i64(3), kNull})}, kNull},
      {"max skips incomparable", L, 26, {list({i64(1), str("a"), i64(2)})}, i64(2)},
      {"max of empty", L, 26, {list({})}, kNull},
      {"max keeps first of equals", L, 26, {list({i64(2), f64(2.0)})}, i64(2)},
  });
}

// Comparisons that fail between some pairs are no strict weak order; the
// sort must still return every element once, deterministically.
TEST(ListFunctionsTest, SortOfMixedListIsAPermutation) {
  ValueList items;
  // Indexes divisible by 3 give a one-letter text and the others an Int64 from 0 to 100. Some
  // numbers repeat, such as 74 for i = 2 and i = 103, so a lost or doubled duplicate can be
  // noticed.
  for (int i = 0; i < 200; ++i) {
    items.push_back(i % 3 == 0 ? str(std::string(1, static_cast<char>('a' + i % 26))) : i64((i * 37) % 101));
  }
  const auto sorted = call(L, 4, {list(items)});
  // Stops the test on an error result, since the lines below read the list inside it.
  ASSERT_TRUE(sorted.has_value());
  ASSERT_EQ(sorted->as_list().size(), items.size());
  // Makes a form of the list that ignores order: the debug text of its elements, sorted. Debug
  // text names the kind, as in Int64(5), so a number and a text with the same digits stay apart,
  // and strings do have a strict order to sort by.
  auto key = [](const ValueList& v) {
    std::vector<std::string> k;
    for (const Value& e : v) k.push_back(e.to_debug_string());
    std::sort(k.begin(), k.end());
    return k;
  };
  EXPECT_EQ(key(sorted->as_list()), key(items));
  // A second run on the same input must give the same order. Which order that is stays open,
  // because incomparable pairs leave no single right one.
  EXPECT_EQ(*sorted, *call(L, 4, {list(items)}));
}

// The end is included, so the single argument 5 gives six values from 0 to 5. Without a step the
// step is 1 whatever the direction, so 5 to 1 is empty and not a countdown.
TEST(ListFunctionsTest, Range) {
  // Counting must include both ends: 0 to 10000000 is 10000001 values, one over the limit. The
  // whole Int64 span has 2^64 values, one more than a uint64_t can hold. Stepping must also stop
  // before it overflows: from kMin by kMax the values are kMin, -1 and kMax - 1, and one more step
  // would leave Int64.
  expect_cases({
      {"one argument", L, 10, {i64(5)}, list({i64(0), i64(1), i64(2), i64(3), i64(4), i64(5)})},
      {"step reaches end", L, 10, {i64(1), i64(10), i64(3)}, list({i64(1), i64(4), i64(7), i64(10)})},
      {"step passes end", L, 10, {i64(1), i64(10), i64(4)}, list({i64(1), i64(5), i64(9)})},
      {"wrong direction", L, 10, {i64(5), i64(1)}, list({})},
      {"negative step", L, 10, {i64(5), i64(1), i64(-2)}, list({i64(5), i64(3), i64(1)})},
      {"start equals end", L, 10, {i64(4), i64(4), i64(-3)}, list({i64(4)})},
      {"non-integer step", L, 10, {i64(1), i64(3), f64(2)}, err("RANGE requires integer arguments")},
      {"at the top of Int64", L, 10, {i64(kMax - 1), i64(kMax)}, list({i64(kMax - 1), i64(kMax)})},
      {"minimum step", L, 10, {i64(0), i64(kMin), i64(kMin)}, list({i64(0), i64(kMin)})},
      {"full span by max step", L, 10, {i64(kMin), i64(kMax), i64(kMax)},
       list({i64(kMin), i64(-1), i64(kMax - 1)})},
      {"step 0", L, 10, {i64(1), i64(2), i64(0)}, err("Step of range cannot be 0")},
      {"double end", L, 10, {f64(5)}, err("RANGE requires integer arguments")},
      {"text start", L, 10, {str("1"), i64(5)}, err("RANGE requires integer arguments")},
      {"trillion values", L, 10, {i64(0), i64(1000000000000)},
       err("RANGE from 0 to 1000000000000 by 1 exceeds the limit of 10000000 values")},
      {"whole Int64 span", L, 10, {i64(kMin), i64(kMax)},
       err("RANGE from -9223372036854775808 to 9223372036854775807 by 1 exceeds the limit of 10000000 values")},
      {"one past the limit", L, 10, {i64(0), i64(10000000)},
       err("RANGE from 0 to 10000000 by 1 exceeds the limit of 10000000 values")},
  });
}

TEST(ListFunctionsTest, Reductions) {
  // Int64 1 and Double 1.0 have different debug texts, so both survive distinct. The second 1, the
  // null and the second "a" drop out, which leaves three elements.
  const Value mixed = list({i64(1), f64(1.0), i64(1), kNull, str("a"), str("a")});
  // Int64 arithmetic wraps modulo 2^64: kMax + kMax is 2^64 - 2, read back as -2. A Double element
  // makes the sum a Double, but a pure Int64 sum must not pass through double, which would round
  // kMax - 1. On an empty list any, all and none give false, false and true.
  expect_cases({
      {"distinct by debug text", L, 11, {mixed}, list({i64(1), f64(1.0), str("a")})},
      {"unique", L, 12, {mixed}, i64(3)},
      {"unique of nulls", L, 12, {list({kNull, kNull})}, i64(0)},
      {"sum of empty", L, 13, {list({})}, i64(0)},
      {"sum of ints", L, 13, {list({i64(1), kNull, i64(2)})}, i64(3)},
      {"sum with double", L, 13, {list({i64(1), f64(2.5)})}, f64(3.5)},
      {"sum wraps", L, 13, {list({i64(kMax), i64(kMax)})}, i64(-2)},
      {"sum exact past 2^53", L, 13, {list({i64(kMax), i64(-1)})}, i64(kMax - 1)},
      {"product wraps", L, 14, {list({i64(kMax), i64(2)})}, i64(-2)},
      {"sum of int32", L, 13, {list({Value::int32(1)})}, err("LIST_SUM requires numeric list")},
      {"product of empty", L, 14, {list({})}, i64(1)},
      {"product", L, 14, {list({i64(2), i64(-3)})}, i64(-6)},
      {"product of text", L, 14, {list({str("2")})}, err("LIST_PRODUCT requires numeric list")},
      {"any", L, 20, {list({kNull, i64(0), f64(0.0), kFalse})}, kFalse},
      {"any of empty", L, 20, {list({})}, kFalse},
      {"all of empty", L, 21, {list({})}, kFalse},
      {"all truthy", L, 21, {list({kTrue, i64(1), f64(2.5)})}, kTrue},
      {"all with text", L, 21, {list({kTrue, str("x")})}, kFalse},
      {"all with int32", L, 21, {list({Value::int32(1)})}, kFalse},
      {"none of empty", L, 22, {list({})}, kTrue},
      {"none", L, 22, {list({kTrue})}, kFalse},
      {"single counts NaN", L, 23, {list({i64(0), f64(NAN)})}, kTrue},
      {"single of two", L, 23, {list({i64(1), i64(2)})}, kFalse},
  });
}

// Elements are joined by their display text, as the cast to text gives it.
TEST(ListFunctionsTest, ListToString) {
  // A null element goes together with its delimiter, so [null, 2] joins to "2". A null delimiter
  // is read as the text NULL, but an Int64 one is an error even for an empty list, where nothing
  // would be joined.
  expect_cases({
      {"display text", L, 16, {str("-"), list({str("a"), i64(1), kNull, str("b")})}, str("a-1-b")},
      {"floats and bools", L, 16, {str(", "), list({f64(1.5), kTrue})}, str("1.5, true")},
      {"leading nulls", L, 16, {str(","), list({kNull, i64(2)})}, str("2")},
      {"empty list", L, 16, {str(","), list({})}, str("")},
      {"null delimiter", L, 16, {kNull, list({i64(1), i64(2)})}, str("1NULL2")},
      {"int delimiter", L, 16, {i64(1), list({})}, err("Expected string, got Int64")},
      {"not a list", L, 16, {str(","), str("ab")}, err("Expected list")},
      {"one argument", L, 16, {str(",")}, err("list_to_string requires delimiter and list arguments")},
  });
}

// The message does not depend on the arguments: filter gets none and reduce gets a plain Int64.
// Index 32 follows the subscript at 31, so a new list function placed there needs the last row
// moved.
TEST(ListFunctionsTest, LambdaEntriesNeedALambda) {
  expect_cases({
      {"transform", L, 28, {list({})}, err("list_transform requires a lambda expression \u2014 use in a query context")},
      {"filter", L, 29, {}, err("list_filter requires a lambda expression \u2014 use in a query context")},
      {"reduce", L, 30, {i64(1)}, err("list_reduce requires a lambda expression \u2014 use in a query context")},
      {"unknown index", L, 32, {}, err("Unknown List function index 32")},
  });
}

}  // namespace list_functions_test
}  // namespace tolv
