/*
 * Pins down the functions on maps, structs, unions, paths and graph records, which are nearly all
 * carried by struct values with field names of fixed meaning. The tests build sample structs
 * through fields, then let expect_cases compare exact results or error texts. The long-list test
 * calls the evaluator directly on variants of one base list. What matters throughout is how a
 * function finds its field: by name, by position or through a fallback. The tests share no
 * changing state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/cpp/function/function_test_support.h"

namespace tolv {
namespace nested_functions_test {

using namespace tolv::testing;

constexpr auto MAP = FunctionCategory::Map;
constexpr auto ST = FunctionCategory::Struct;
constexpr auto UN = FunctionCategory::Union;
constexpr auto P = FunctionCategory::Path;
constexpr auto IN = FunctionCategory::Internal;
const Value kTrue = Value::boolean(true);
const Value kFalse = Value::boolean(false);
const Value kNull;

// Field order and repeated names must survive in the struct, because rows below depend on both.
Value fields(ValueStruct f) { return Value::struct_value(std::move(f)); }

// Map creation here yields a struct value with the keys as field names, so it equals what struct
// creation gives for the same pairs. That is why keys must be text.
TEST(NestedFunctionsTest, MapsAndStructs) {
  const Value ab = fields({{"a", i64(1)}, {"b", i64(2)}});
  // Creation keeps both fields named a, and extraction returns the first, 1.
  const Value twice_a = fields({{"a", i64(1)}, {"a", i64(2)}});
  // With two wrong arguments the order of checks shows: map extract complains about the key first,
  // has key about the container first. A null key is refused on creation, where its kind is called
  // Any, but extract reads it as the text NULL.
  expect_cases({
      {"map creation", MAP, 0, {str("a"), i64(1), str("b"), i64(2)}, ab},
      {"map keeps duplicates", MAP, 0, {str("a"), i64(1), str("a"), i64(2)}, twice_a},
      {"empty map", MAP, 0, {}, fields({})},
      {"map int key", MAP, 0, {i64(1), i64(2)}, err("Map key must be a string, got Int64")},
      {"map null key", MAP, 0, {kNull, i64(2)}, err("Map key must be a string, got Any")},
      {"map odd count", MAP, 0, {str("a")},
       err("Map creation requires an even number of arguments (key-value pairs)")},
      {"extract", MAP, 1, {ab, str("b")}, i64(2)},
      {"extract first of duplicates", MAP, 1, {twice_a, str("a")}, i64(1)},
      {"extract missing", MAP, 1, {ab, str("c")}, err("Key 'c' not found in map")},
      {"extract null key reads NULL", MAP, 1, {fields({{"NULL", i64(7)}}), kNull}, i64(7)},
      {"extract key before struct", MAP, 1, {i64(5), i64(1)}, err("Expected string, got Int64")},
      {"extract from non-struct", MAP, 1, {i64(5), str("a")}, err("Expected map/struct")},
      {"extract is case-sensitive", MAP, 1, {ab, str("A")}, err("Key 'A' not found in map")},
      {"keys", MAP, 3, {ab}, list({str("a"), str("b")})},
      {"values", MAP, 4, {ab}, list({i64(1), i64(2)})},
      {"keys of list", MAP, 3, {list({})}, err("Expected map/struct")},
      {"has key", MAP, 5, {ab, str("b")}, kTrue},
      {"has no key", MAP, 5, {ab, str("z")}, kFalse},
      {"has key struct checked first", MAP, 5, {i64(1), i64(1)}, err("Expected map/struct")},
      {"struct creation", ST, 0, {str("a"), i64(1), str("b"), i64(2)}, ab},
      {"struct any other index creates", ST, 7, {str("a"), i64(1), str("b"), i64(2)}, ab},
      {"struct name kind", ST, 0, {f64(1), i64(1)}, err("Struct field name must be a string, got Double")},
      {"struct odd count", ST, 0, {str("a"), i64(1), str("b")},
       err("Struct creation requires an even number of arguments (field-value pairs)")},
      {"struct extract", ST, 1, {ab, str("a")}, i64(1)},
      {"struct extract missing", ST, 1, {ab, str("missing")}, err("Key 'missing' not found in struct")},
      {"struct extract of int", ST, 1, {i64(5), str("a")}, err("Expected struct")},
      {"struct extract one argument", ST, 1, {ab}, err("struct_extract requires 2 arguments")},
  });
}

TEST(NestedFunctionsTest, MapFromEntries) {
  const Value kv = fields({{"k", str("x")}, {"v", i64(1)}});
  // Neither name is a known key or value name, so the first field is taken as the key and the
  // second as the value.
  const Value positional = fields({{"name", str("y")}, {"val", i64(2)}});
  // Both spellings of the key and of the value are present, and the later one wins: the entry
  // becomes b = 2, not a = 1.
  const Value last_wins = fields({{"k", str("a")}, {"key", str("b")}, {"v", i64(1)}, {"value", i64(2)}});
  const Value value_first = fields({{"v", i64(3)}, {"k", str("z")}});
  // One bad entry rejects the whole list, even after a good one, and the failures share one
  // message whether the key is a number, a field is lacking or the argument is no list.
  expect_cases({
      {"named and positional", MAP, 2, {list({kv, positional})}, fields({{"x", i64(1)}, {"y", i64(2)}})},
      {"last key and value field count", MAP, 2, {list({last_wins})}, fields({{"b", i64(2)}})},
      {"named fields in any order", MAP, 2, {list({value_first})}, fields({{"z", i64(3)}})},
      {"empty list", MAP, 2, {list({})}, fields({})},
      {"int key", MAP, 2, {list({fields({{"k", i64(1)}, {"v", i64(2)}})})},
       err("MapFromEntries requires a list of structs")},
      {"one field", MAP, 2, {list({fields({{"a", str("x")}})})}, err("MapFromEntries requires a list of structs")},
      {"not a struct", MAP, 2, {list({kv, i64(1)})}, err("MapFromEntries requires a list of structs")},
      {"not a list", MAP, 2, {kv}, err("MapFromEntries requires a list of structs")},
  });
}

TEST(NestedFunctionsTest, Unions) {
  // A union is a struct whose first field holds a UInt16 tag. Tag t selects field t + 1, since
  // field 0 is the tag itself, so tag 0 selects _val.
  const Value made = fields({{"tag", Value::uint16(0)}, {"_val", i64(5)}});
  // Tag 7 would need a field at position 8, but there are only three, so the lookup must report
  // the range error.
  const Value three = fields({{"tag", Value::uint16(7)}, {"a", i64(1)}, {"b", i64(2)}});
  expect_cases({
      {"union_value", UN, 0, {i64(5)}, made},
      {"other index makes a union", UN, 9, {i64(5)}, made},
      {"tag", UN, 1, {made}, str("_val")},
      {"tag picks field t + 1", UN, 1, {fields({{"tag", Value::uint16(1)}, {"a", i64(1)}, {"b", i64(2)}})}, str("b")},
      {"tag out of range", UN, 1, {three}, err("Union tag index 7 out of range")},
      {"no tag field", UN, 1, {fields({{"a", i64(1)}})}, err("Union has no tag field")},
      {"tag not UInt16", UN, 1, {fields({{"tag", i64(0)}, {"a", i64(1)}})}, err("Invalid tag field type")},
      {"tag of null", UN, 1, {kNull}, err("UNION_TAG requires a union argument")},
      {"extract", UN, 2, {made, str("_val")}, i64(5)},
      {"extract missing", UN, 2, {made, str("x")}, err("Key 'x' not found in union")},
      {"extract of list", UN, 2, {list({}), str("x")}, err("UNION_EXTRACT requires a union argument")},
  });
}

TEST(NestedFunctionsTest, Paths) {
  const Value path = fields({{"_nodes", list({i64(1), i64(2)})}, {"_rels", list({str("r")})}});
  // Has neither _nodes nor _rels, so nodes falls back to the first field and rels to the second.
  // Length has no such fallback and gives 0.
  const Value pair = fields({{"a", i64(1)}, {"b", i64(2)}});
  // The properties of a node leave out _src, _dst, _rels and _nodes but keep _id and _label, so
  // three of these seven fields remain.
  const Value node = fields({{"_id", Value::internal_id(1, 2)}, {"_label", str("P")}, {"_src", i64(1)},
                             {"_dst", i64(2)}, {"_rels", list({})}, {"_nodes", list({})}, {"age", i64(3)}});
  const Value cycle = fields({{"_nodes", list({i64(1), i64(2), i64(1)})}});
  // Properties of a list are keyed by position from 0. The repeat tests look at the elements of a
  // list or at the matching path field, and answer true where there is nothing to compare, as for
  // an Int64 or a struct without _rels.
  expect_cases({
      {"nodes of list", P, 0, {list({i64(1)})}, list({i64(1)})},
      {"nodes field", P, 0, {path}, list({i64(1), i64(2)})},
      {"nodes falls back to first field", P, 0, {pair}, i64(1)},
      {"nodes of empty struct", P, 0, {fields({})}, kNull},
      {"nodes of int", P, 0, {i64(5)}, err("NODES() requires a path/recursive rel, got Int64(5)")},
      {"rels field", P, 1, {path}, list({str("r")})},
      {"rels falls back to second field", P, 1, {pair}, i64(2)},
      {"rels of one field", P, 1, {fields({{"a", i64(1)}})}, kNull},
      {"rels of list", P, 1, {list({})}, err("RELS() requires a path/recursive rel, got List([])")},
      {"length of list", P, 2, {list({i64(1), i64(2)})}, i64(2)},
      {"length counts rels", P, 2, {path}, i64(1)},
      {"length without rels", P, 2, {pair}, i64(0)},
      {"length of text", P, 2, {str("p")}, err("LENGTH() requires a path/recursive rel, got String(\"p\")")},
      {"properties of list", P, 3, {list({str("x"), str("y")})},
       Value::map({{i64(0), str("x")}, {i64(1), str("y")}})},
      {"properties of node", P, 3, {node},
       Value::map({{str("_id"), Value::internal_id(1, 2)}, {str("_label"), str("P")}, {str("age"), i64(3)}})},
      {"properties of int", P, 3, {i64(1)}, err("PROPERTIES() requires a path, got Int64(1)")},
      {"is_trail of repeating list", P, 4, {list({i64(1), i64(2), i64(1)})}, kFalse},
      {"is_trail of int", P, 4, {i64(5)}, kTrue},
      {"is_trail without rels", P, 4, {pair}, kTrue},
      {"is_acyclic of repeating nodes", P, 5, {cycle}, kFalse},
      {"is_acyclic of distinct nodes", P, 5, {path}, kTrue},
      {"is_trail -0.0 repeats 0.0", P, 4, {list({f64(0.0), f64(-0.0)})}, kFalse},
      {"is_trail NaN never repeats", P, 4, {list({f64(NAN), f64(NAN)})}, kTrue},
      {"no argument", P, 4, {}, err("is_trail requires 1 argument")},
  });
}

// Long lists take the hashed path; it must agree with pairwise comparison,
// also where hashing by representation would not (0.0 and -0.0).
TEST(NestedFunctionsTest, RepeatTestOnLongLists) {
  // Odd slots hold an Int64 and even slots a pair of text and Double, so the hundred elements
  // differ from one another and cover plain and nested values.
  ValueList distinct;
  for (int i = 0; i < 100; ++i) distinct.push_back(i % 2 ? i64(i) : list({str(std::to_string(i)), f64(i)}));
  EXPECT_EQ(*call(P, 4, {list(distinct)}), kTrue);

  // The two zeros sit inside lists, so equality of 0.0 and -0.0 must also hold for nested values
  // and for their hashes. Slots 10 and 90 replace elements, which leaves the length at 100.
  ValueList zeros = distinct;
  zeros[10] = list({f64(0.0)});
  zeros[90] = list({f64(-0.0)});
  EXPECT_EQ(*call(P, 4, {list(zeros)}), kFalse);

  // NaN equals nothing, itself included, so two of them are no repeat even though their
  // representation is the same.
  ValueList nans = distinct;
  nans[10] = f64(NAN);
  nans[90] = f64(NAN);
  EXPECT_EQ(*call(P, 4, {list(nans)}), kTrue);

  // The repeat pairs the first slot with the last, so a test that stopped early would miss it.
  ValueList repeat = distinct;
  repeat[99] = distinct[0];
  EXPECT_EQ(*call(P, 4, {list(repeat)}), kFalse);
}

TEST(NestedFunctionsTest, Internal) {
  // Table 2, offset 9: the label becomes "Table(2)", offset gives Int64 9 and rowid gives the same
  // number as UInt64.
  const Value id = Value::internal_id(2, 9);
  const Value node = fields({{"_id", Value::internal_id(3, 4)}, {"cost", f64(2.5)}});
  // Has no _id, so offset and id fail on it, while start, end and label read their own fields.
  const Value rel = fields({{"_src", i64(1)}, {"_dst", i64(2)}, {"_label", str("KNOWS")}});
  // The field named id comes first but holds text, so rowid must pass over it and take offset 6
  // from _id.
  const Value by_id = fields({{"id", str("x")}, {"_id", Value::internal_id(1, 6)}});
  // Label prefers _label and otherwise derives the table name from _id, so the node gives
  // "Table(3)". Cost and rowid fall back to zero for a text, where offset and id report an error.
  expect_cases({
      {"offset of id", IN, 0, {id}, i64(9)},
      {"offset of node", IN, 0, {node}, i64(4)},
      {"offset without _id", IN, 0, {rel}, err("OFFSET: argument struct has no _id field")},
      {"offset of text", IN, 0, {str("n")}, err("OFFSET requires a node/rel value, got String")},
      {"id of id", IN, 1, {id}, id},
      {"id of node", IN, 1, {node}, Value::internal_id(3, 4)},
      {"id without _id", IN, 1, {rel}, err("ID: argument struct has no _id field")},
      {"id of null", IN, 1, {kNull}, err("ID requires a node/rel value, got Any")},
      {"start", IN, 2, {rel}, i64(1)},
      {"start of node", IN, 2, {node}, err("START_NODE: rel struct has no _src field")},
      {"start of id", IN, 2, {id}, err("START_NODE requires a relationship value, got InternalID")},
      {"end", IN, 3, {rel}, i64(2)},
      {"end of node", IN, 3, {node}, err("END_NODE: rel struct has no _dst field")},
      {"end of int", IN, 3, {i64(1)}, err("END_NODE requires a relationship value, got Int64")},
      {"label of id", IN, 4, {id}, str("Table(2)")},
      {"label field", IN, 4, {rel}, str("KNOWS")},
      {"label from _id", IN, 4, {node}, str("Table(3)")},
      {"label of text", IN, 4, {str("L")}, str("L")},
      {"label missing", IN, 4, {fields({})}, err("LABEL: argument struct has no _label field")},
      {"label of list", IN, 4, {list({})}, err("LABEL requires a node/rel/string value, got List")},
      {"cost of id", IN, 5, {id}, f64(0.0)},
      {"cost field", IN, 5, {node}, f64(2.5)},
      {"cost of text", IN, 5, {str("x")}, f64(0.0)},
      {"rowid of id", IN, 6, {id}, u64(9)},
      {"rowid skips non-id field", IN, 6, {by_id}, u64(6)},
      {"rowid of text", IN, 6, {str("x")}, u64(0)},
      {"no argument", IN, 2, {}, err("Schema function StartNode requires an argument")},
  });
}

}  // namespace nested_functions_test
}  // namespace tolv
