/*
 * Pins the JSON form of a Catalog from both sides: the exact text `serialize` writes, and which
 * texts `deserialize_catalog` accepts or refuses, down to the wording of the error. Helpers build
 * a catalog or a document, `serialized` and `read_error` reduce the outcome to a string, and the
 * tests compare strings. The writer has one fixed layout while the reader takes a wider set of
 * documents, so the two are tested apart as well as in round trips. The tests share no mutable
 * state and can run in any order.
 */
#include "core/catalog/catalog_json.h"

#include <gtest/gtest.h>

#include <string>

namespace tolv {
namespace catalog_json_test {

// The output goes to a fresh string, so the result can stand directly inside an expectation and
// two calls can be compared.
std::string serialized(const Catalog& c) {
  std::string out;
  c.serialize(out);
  return out;
}

// The failure text of reading `text`, or "ok".
std::string read_error(std::string_view text) {
  // A good result is thrown away, so "ok" says that the text was read, not that the catalog holds
  // the right values. Tests that care about values call `deserialize_catalog` themselves.
  auto c = deserialize_catalog(text);
  return c ? std::string("ok") : c.error().to_string();
}

// Leaves `compression` and `default_value` at the defaults of CatalogColumn, which the layout test
// below expects to see written as "Uncompressed" and null.
CatalogColumn col(std::string name, LogicalType type, bool pk = false) {
  CatalogColumn c;
  c.name = std::move(name);
  c.logical_type = type;
  c.is_primary_key = pk;
  return c;
}

// A document with one node table whose column member list is `members`
// (the text inside the column's braces).
std::string with_column(std::string_view members) {
  // `members` is pasted in unescaped, so it has to bring its own quotes and commas. The rest of
  // the document agrees with itself (id 0 as key, as table_id and in name_to_id, next_id 1), which
  // leaves the column as the cause of an error.
  return std::string(R"({"entries": {"0": {"NodeTable": {"table_id": 0, "name": "T", "columns": [{)") +
         std::string(members) +
         R"(}], "primary_key_column": 0}}}, "name_to_id": {"T": 0}, "next_id": 1, "version": 1,
         "projected_graphs": {}})";
}

// Ends without a comma, so a case can append `, "default_value": ...` or repeat a member after it.
constexpr std::string_view kGoodColumn =
    R"("name": "id", "logical_type": "Int64", "is_primary_key": true, "compression": "Uncompressed")";

// Every entry kind, every optional member set and unset, extreme numbers
// and names that need escaping.
Catalog rich_catalog() {
  // Ids follow the order of creation: Person 0, the second table 1, Knows 2, vi 3, s 4, ext 5, add
  // 6. A new creation placed above the second table would shift its id and break the check for `:
  // 1` in the round trip.
  Catalog c;
  CatalogColumn d = col("with \"quote\" \\ and\nline", LogicalType::String);
  d.compression = CompressionType::StringDictionary;
  d.default_value = std::vector<uint8_t>{0, 7, 255};
  CatalogColumn e = col("empty_default", LogicalType::Blob);
  // An empty default is a set value and has to stay apart from no default: it is written as [] and
  // not as null.
  e.default_value = std::vector<uint8_t>{};
  c.create_node_table("Person", {col("id", LogicalType::Int64, true), d, e});
  // The slash also ends the hex escape; a hex digit in its place would be read as part of \x7f.
  c.create_node_table("Ünïcödé 表\x7f/", {col("x", LogicalType::Uuid)});
  c.create_rel_table("Knows", 0, 1, {col("since", LogicalType::Date)});
  c.create_vector_index("vi", "Person", "emb", "cosine", 128);
  // The start value is the lowest int64 and becomes curr_val as well. Its magnitude does not fit a
  // positive int64, so code that reads the digits first and negates afterwards would overflow on
  // it.
  c.create_sequence("s", INT64_MIN, -1, INT64_MIN, INT64_MAX, true);
  ForeignTableEntry f;
  f.name = "ext";
  f.source_type = "duckdb";
  (void)c.attach_database(f);
  // Two default pairs, so that the text shows a comma between pairs as well as inside one.
  c.create_macro("add", {"a"}, {{"b", "1"}, {"c", "'x'"}}, "a + b");
  (void)c.create_index("Person", "Person_pk_idx", IndexType::Art, "id");
  (void)c.create_projected_graph({"Social", "graph", std::nullopt});
  (void)c.create_projected_graph({"Q", "cypher", "MATCH (a)-[e]->(b) RETURN *"});
  (void)c.register_fts_index("ft", "Person", "name\u0001");
  // Created last and dropped at once, so next_id runs ahead of the highest id left. A reader that
  // rebuilt the counter from the entries would give a different text in the round trip.
  c.create_sequence("gone", 0, 1, 0, 1, false);
  c.drop_entry("gone");  // leaves a gap in the ids
  return c;
}

// Empty maps stay on one line as {}, "fts_indexes" is written even when empty, and the text ends
// at the closing brace without a line break.
TEST(CatalogJson, EmptyCatalogLayout) {
  EXPECT_EQ(serialized(Catalog()),
            "{\n  \"entries\": {},\n  \"name_to_id\": {},\n  \"next_id\": 0,\n  \"version\": 0,\n"
            "  \"projected_graphs\": {},\n  \"fts_indexes\": {}\n}");
}

// Fixes the indentation, the member order and the rule that unset optional members are written as
// null and not left out.
TEST(CatalogJson, NodeTableLayout) {
  NodeTableEntry t;
  t.table_id = 7;
  t.name = "Person";
  t.columns = {col("id", LogicalType::Int64, true)};
  t.primary_key_column = 0;
  Catalog::EntryMap entries;
  entries.emplace(7, CatalogEntry(t));
  // Built through the constructor to choose the counters freely: next_id 8 and version 3 differ,
  // so swapping the two would show in the text.
  Catalog c(std::move(entries), {{"Person", 7}}, 8, 3, {}, {});
  // Compared byte for byte, so this literal must not be re-indented along with the code around it.
  const std::string expected = R"({
  "entries": {
    "7": {
      "NodeTable": {
        "table_id": 7,
        "name": "Person",
        "columns": [
          {
            "name": "id",
            "logical_type": "Int64",
            "is_primary_key": true,
            "compression": "Uncompressed",
            "default_value": null
          }
        ],
        "primary_key_column": 0,
        "index_type": null,
        "index_name": null
      }
    }
  },
  "name_to_id": {
    "Person": 7
  },
  "next_id": 8,
  "version": 3,
  "projected_graphs": {},
  "fts_indexes": {}
})";
  EXPECT_EQ(serialized(c), expected);
  // Compares the whole std::expected with a catalog: a refused text counts as unequal, and no
  // unchecked dereference is needed.
  EXPECT_EQ(deserialize_catalog(expected), c);
}

TEST(CatalogJson, RoundTripKeepsEverything) {
  const Catalog c = rich_catalog();
  // Goes from catalog to text, to catalog, to text. The second text is compared too, because it
  // would show a difference in a written member that catalog equality does not look at.
  const std::string text = serialized(c);
  auto back = deserialize_catalog(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, c);
  EXPECT_EQ(serialized(*back), text);

  // Bytes of a default each on their own line; an empty default as [].
  EXPECT_NE(text.find("\"default_value\": [\n              0,\n              7,\n              255\n            ]"),
            std::string::npos);
  EXPECT_NE(text.find("\"default_value\": []"), std::string::npos);
  // In the raw literal the backslashes are part of the expected text: the line break in the name
  // is written as the two characters \n.
  EXPECT_NE(text.find(R"("with \"quote\" \\ and\nline")"), std::string::npos);
  EXPECT_NE(text.find("\"name\\u0001\""), std::string::npos);
  // Non-ASCII text, DEL and "/" stand unescaped.
  EXPECT_NE(text.find("\"Ünïcödé 表\x7f/\": 1"), std::string::npos);
  EXPECT_NE(text.find("\"curr_val\": -9223372036854775808"), std::string::npos);
  EXPECT_NE(text.find("\"max_value\": 9223372036854775807"), std::string::npos);
  EXPECT_NE(text.find("\"index_type\": \"Art\""), std::string::npos);
  // Default pairs are two-element arrays.
  EXPECT_NE(text.find("\"default_args\": [\n          [\n            \"b\",\n            \"1\"\n          ],"),
            std::string::npos);
}

TEST(CatalogJson, MapsAreWrittenInSortedOrder) {
  Catalog c;
  // Created out of order, which gives zeta 0, Alpha 1, beta 2 and _x 3; neither creation order nor
  // id order matches the expected order of names.
  for (const char* name : {"zeta", "Alpha", "beta", "_x"}) c.create_sequence(name, 0, 1, 0, 9, false);
  for (int i = 0; i < 11; ++i) c.remove_entry("none");
  const std::string text = serialized(c);
  // Names byte-wise: "Alpha" < "_x" < "beta" < "zeta".
  const size_t a = text.find("\"Alpha\": 1"), u = text.find("\"_x\": 3"), b = text.find("\"beta\": 2"),
               z = text.find("\"zeta\": 0");
  // Checking `z` alone is enough. npos is the largest size_t, so a name that was not found would
  // fail one of the strict comparisons below.
  ASSERT_NE(z, std::string::npos);
  EXPECT_LT(a, u);
  EXPECT_LT(u, b);
  EXPECT_LT(b, z);
  EXPECT_EQ(serialized(*deserialize_catalog(text)), text);
}

TEST(CatalogJson, NoPrimaryKeyIsAllBitsSet) {
  Catalog c;
  c.create_node_table("T", {col("a", LogicalType::Int64)});
  const std::string text = serialized(c);
  // The marker for "no key column" is written as the plain unsigned number 2^64 - 1, not as null
  // or -1, so the reader has to take the full u64 range.
  EXPECT_NE(text.find("\"primary_key_column\": 18446744073709551615"), std::string::npos);
  EXPECT_EQ(deserialize_catalog(text)->get_entry("T")->get_if<NodeTableEntry>()->primary_key_column,
            kNoPrimaryKeyColumn);
}

TEST(CatalogJson, ReaderAcceptsWhatTheWriterNeverProduces) {
  // Members in any order, unknown members ignored, optional members absent,
  // white space around the document, duplicate keys of keyed objects keep
  // the last value, "fts_indexes" absent.
  auto c = deserialize_catalog(
      " \t\r\n{\"version\": 5, \"next_id\": 2, \"extra\": [1, {\"a\": null}], \"projected_graphs\": {},"
      " \"name_to_id\": {\"T\": 9, \"T\": 0}, \"entries\": {\"0\": {\"NodeTable\": {\"name\": \"T\","
      " \"columns\": [{\"name\": \"id\", \"logical_type\": \"Int64\", \"is_primary_key\": true,"
      " \"compression\": \"Uncompressed\", \"extra\": 1}], \"primary_key_column\": 0, \"table_id\": 0}}}}\n ");
  ASSERT_TRUE(c.has_value()) << c.error().to_string();
  EXPECT_EQ(c->version(), 5u);
  // "T" appears as 9 and then as 0, and the later value stands. A repeated member of a struct is
  // refused instead, as the `entries` and `name` cases in ReaderRefusals show.
  EXPECT_EQ(c->name_to_id().at("T"), 0u);
  EXPECT_TRUE(c->fts_indexes().empty());
  const auto* t = c->get_entry("T")->get_if<NodeTableEntry>();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->columns.at(0).default_value, std::nullopt);
  EXPECT_EQ(t->index_type, std::nullopt);
  // An explicit null is read like an absent member.
  EXPECT_EQ(read_error(with_column(std::string(kGoodColumn) + R"(, "default_value": null)")), "ok");
  // Escapes, \u escapes and surrogate pairs in strings.
  auto s = deserialize_catalog(
      R"({"entries": {}, "name_to_id": {"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00": 1}, "next_id": 0, "version": 0,)"
      R"( "projected_graphs": {}})");
  ASSERT_TRUE(s.has_value()) << s.error().to_string();
  // The pair d83d, de00 joins to 0x10000 + 0x3d * 0x400 + 0x200 = 0x1F600. The name maps to id 1
  // though there are no entries, so the reader does not require a name to lead to a stored entry.
  EXPECT_TRUE(s->name_to_id().contains("a\"\\/\b\f\n\r\t\u00e9\U0001F600"));
}

TEST(CatalogJson, EntryIdKeys) {
  // The inner sequence_id stays 1 whatever the key is, and the good keys are still read, so the
  // reader does not compare the two.
  auto doc = [](std::string_view key) {
    return std::string(R"({"entries": {")") + std::string(key) +
           R"(": {"Sequence": {"sequence_id": 1, "name": "s", "usage_count": 0, "curr_val": 0, "increment": 1,
           "start_value": 0, "min_value": 0, "max_value": 5, "cycle": false}}}, "name_to_id": {}, "next_id": 0,
           "version": 0, "projected_graphs": {}})";
  };
  // Keys follow the form of JSON integers: "-0" is zero, while "-00" and "007" below fail on their
  // leading zeros. The largest u64 is accepted and the number one above it is refused.
  for (std::string_view good : {"0", "-0", "12", "18446744073709551615"}) {
    SCOPED_TRACE(good);
    EXPECT_EQ(read_error(doc(good)), "ok");
  }
  // "\\u0031" is the key 1 written with an escape.
  for (std::string_view bad :
       {"007", "-1", "-00", "1.5", "1e2", "x", " 1", "1 ", "", "18446744073709551616", "\\u0031"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(read_error(doc(bad)), "ok");
  }
}

TEST(CatalogJson, ReaderRefusals) {
  // A std::string copy, because the cases below join it with literals by `+`.
  const std::string base_column(kGoodColumn);
  struct Case {
    std::string text;
    std::string error;  // the full error text, or a prefix ending in '*'
  };
  // Positions count from 1, and a missing member is reported just past the closing brace: column 3
  // for the two characters of `{}`. For integer members, a wrong sign or size is an "invalid
  // value" (-1, 256), while 1.0 is an "invalid type" even though it is whole.
  const std::vector<Case> cases = {
      {"{}", "missing field `entries` at line 1 column 3"},
      {R"({"entries": {}, "name_to_id": {}, "next_id": 0, "version": 0})", "missing field `projected_graphs`*"},
      {R"({"entries": {}, "entries": {}})", "duplicate field `entries`*"},
      {"", "unexpected end of input at line 1 column 1"},
      {" \n\t ", "unexpected end of input*"},
      {"[]", "invalid length 0, expected struct Catalog with 6 elements*"},
      {"5", "invalid type: integer `5`, expected struct Catalog*"},
      {R"({"entries": {}, "name_to_id": {}, "next_id": 0, "version": 0, "projected_graphs": {}} x)",
       "trailing characters*"},
      {R"({"entries": {}, "name_to_id": {}, "next_id": "5", "version": 0, "projected_graphs": {}})",
       "invalid type: string \"5\", expected u64*"},
      {R"({"entries": {}, "name_to_id": {}, "next_id": -1, "version": 0, "projected_graphs": {}})",
       "invalid value: integer `-1`, expected u64*"},
      {R"({"entries": {}, "name_to_id": {}, "next_id": 1.0, "version": 0, "projected_graphs": {}})",
       "invalid type: floating point `1.0`, expected u64*"},
      {R"({"entries": {}, "name_to_id": {}, "next_id": null, "version": 0, "projected_graphs": {}})",
       "invalid type: null, expected u64*"},
      {R"({"entries": {"0": {"nodetable": {}}}, "name_to_id": {}, "next_id": 0, "version": 0, "projected_graphs": {}})",
       "unknown variant `nodetable`, expected one of `NodeTable`, `RelTable`, `VectorIndex`, `Sequence`, "
       "`Foreign`, `Macro`*"},
      {R"({"entries": {"0": "Macro"}, "name_to_id": {}, "next_id": 0, "version": 0, "projected_graphs": {}})", "*"},
      {R"({"entries": {"0": {"Macro": {"macro_id": 0, "name": "m", "positional_args": [], "default_args": [],
          "expression": "1"}, "Sequence": {}}}, "name_to_id": {}, "next_id": 0, "version": 0,
          "projected_graphs": {}})",
       "*"},
      {R"({"entries": {"0": {"Macro": 1}}, "name_to_id": {}, "next_id": 0, "version": 0, "projected_graphs": {}})",
       "invalid type: integer `1`, expected struct ScalarMacroEntry*"},
      {R"({"entries": {"0": {"Macro": {"macro_id": 0, "name": "m", "positional_args": [],
          "default_args": [["a", "b", "c"]], "expression": "1"}}}, "name_to_id": {}, "next_id": 0, "version": 0,
          "projected_graphs": {}})",
       "*"},
      {R"({"entries": {"0": {"Macro": {"macro_id": 0, "name": "m", "positional_args": [],
          "default_args": [["a"]], "expression": "1"}}}, "name_to_id": {}, "next_id": 0, "version": 0,
          "projected_graphs": {}})",
       "invalid length 1*"},
      {R"({"entries": {}, "name_to_id": {}, "next_id": 0, "version": 0, "projected_graphs": {"g": {"name": "g"}}})",
       "missing field `entry_type`*"},
      {R"({"entries": {}, "name_to_id": {}, "next_id": 0, "version": 0, "projected_graphs": {},
          "fts_indexes": {"f": []}})",
       "invalid length 0, expected struct FtsIndexEntry with 3 elements*"},
      {with_column(base_column + R"(, "name": "again")"), "duplicate field `name`*"},
      {with_column(R"("name": "id", "logical_type": "int64", "is_primary_key": true, "compression": "Uncompressed")"),
       "unknown variant `int64`, expected one of `Any`, `Node`, `Rel`, `RecursiveRel`, `Serial`*"},
      {with_column(R"("name": "id", "logical_type": "INT64", "is_primary_key": true, "compression": "Uncompressed")"),
       "unknown variant `INT64`*"},
      {with_column(R"("name": "id", "logical_type": "Int64", "is_primary_key": true, "compression": "none")"),
       "unknown variant `none`, expected one of `Uncompressed`, `Constant`, `OneValue`, `Boolean`, "
       "`IntegerBitpacking`, `StringDictionary`, `Float`, `ListDelta`*"},
      {with_column(R"("name": "id", "logical_type": "Int64", "compression": "Uncompressed")"),
       "missing field `is_primary_key`*"},
      {with_column(R"("name": "id", "logical_type": "Int64", "is_primary_key": 1, "compression": "Uncompressed")"),
       "invalid type: integer `1`, expected a boolean*"},
      {with_column(base_column + R"(, "default_value": [256])"), "invalid value: integer `256`, expected u8*"},
      {with_column(base_column + R"(, "default_value": [-1])"), "invalid value: integer `-1`, expected u8*"},
      {with_column(base_column + R"(, "default_value": "ab")"), "invalid type: string \"ab\"*"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    const std::string got = read_error(k.text);
    // Needed beside the comparison below: the pattern "*" leaves an empty prefix, which would
    // match "ok" too.
    EXPECT_NE(got, "ok");
    if (!k.error.empty() && k.error.back() == '*') {
      // Drops the star and compares that many characters: "trailing characters*" has 20, so the
      // first 19 of the message count. A shorter message is taken whole and fails.
      EXPECT_EQ(got.substr(0, k.error.size() - 1), k.error.substr(0, k.error.size() - 1)) << got;
    } else {
      EXPECT_EQ(got, k.error);
    }
  }
}

TEST(CatalogJson, IndexTypeNamesListedAsAPair) {
  const std::string doc = R"({"entries": {"0": {"NodeTable": {"table_id": 0, "name": "T", "columns": [],
      "primary_key_column": 0, "index_type": "art", "index_name": "i"}}}, "name_to_id": {}, "next_id": 0,
      "version": 0, "projected_graphs": {}})";
  const std::string got = read_error(doc);
  // With two variants the message says "`Hash` or `Art`", not "one of" as for longer lists. The
  // position is cut off, as the test is about the wording.
  EXPECT_EQ(got.substr(0, got.find(" at line")), "unknown variant `art`, expected `Hash` or `Art`");
}

// The arrays sit in an unknown member, so the limit also holds for values the reader skips. Depths
// 100 and 200 bracket the limit without fixing its exact value.
TEST(CatalogJson, NestingLimit) {
  auto doc = [](size_t depth) {
    return R"({"extra": )" + std::string(depth, '[') + std::string(depth, ']') +
           R"(, "entries": {}, "name_to_id": {}, "next_id": 0, "version": 0, "projected_graphs": {}})";
  };
  EXPECT_EQ(read_error(doc(100)), "ok");
  // 25 characters cover the message and the space after it, which leaves the position out.
  EXPECT_EQ(read_error(doc(200)).substr(0, 25), "recursion limit exceeded ");
}

}  // namespace catalog_json_test
}  // namespace tolv
