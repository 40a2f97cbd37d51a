/*
 * Pins the rules a Catalog keeps in memory: who may take a name, how ids are handed out, which
 * changes raise the version, and what each refused change reports. A test starts from an empty
 * catalog, a hand-built one or `sample()`, applies operations and reads the result back through
 * `get_entry` and `get_if`. Three numbers run through the tests: `next_id` hands out ids,
 * `version` marks changes that make plans stale, and `revision` tells whether a copy is still
 * current. Refusals are compared by their full text, so a reworded message has to be changed here
 * too.
 */
#include "core/catalog/catalog.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/common/text/debug_text.h"

namespace tolv {
namespace catalog_test {

// Defaults to a plain Int64 column without the key flag, since most tests look at names and
// positions and not at types.
CatalogColumn col(std::string name, LogicalType type = LogicalType::Int64, bool pk = false) {
  CatalogColumn c;
  c.name = std::move(name);
  c.logical_type = type;
  c.is_primary_key = pk;
  return c;
}

// Takes results without a value. `attach_database` returns the new id, so its tests look at
// `error()` directly.
std::string error_text(const std::expected<void, CatalogError>& r) {
  return r ? std::string("ok") : r.error().to_string();
}

// A catalog with node table Person(id PK, name), rel table Knows(since),
// vector index vi on Person, sequence seq, attached database ext and macro m.
Catalog sample() {
  // Ids follow the order of creation: Person 0, Knows 1, vi 2, seq 3, ext 4, m 5, and the next one
  // is 6. Tests below rely on these numbers, so a new entry belongs at the end. The macro is
  // stored under the key "M", which is the name to look it up by.
  Catalog c;
  c.create_node_table("Person", {col("id", LogicalType::Int64, true), col("name", LogicalType::String)});
  c.create_rel_table("Knows", 0, 0, {col("since")});
  c.create_vector_index("vi", "Person", "emb", "cosine", 3);
  c.create_sequence("seq", 1, 1, 1, 100, false);
  ForeignTableEntry f;
  f.name = "ext";
  f.source_type = "duckdb";
  EXPECT_TRUE(c.attach_database(f).has_value());
  c.create_macro("m", {}, {}, "1");
  return c;
}

TEST(Catalog, IdsInterleaveAcrossKindsAndAreNeverReused) {
  Catalog c;
  EXPECT_EQ(c.create_node_table("A", {col("id", LogicalType::Int64, true)}), DdlOutcome::created(0));
  EXPECT_EQ(c.create_sequence("S", 0, 1, 0, 10, false), DdlOutcome::created(1));
  EXPECT_EQ(c.drop_entry("A"), DdlOutcome::dropped(0));
  // Id 0 is free again after the drop, but the counter moves on and R gets 2. Something that still
  // holds the old id therefore cannot reach a new entry by mistake.
  EXPECT_EQ(c.create_rel_table("R", 0, 0, {}), DdlOutcome::created(2));
  EXPECT_EQ(c.next_id(), 3u);
  EXPECT_EQ(c.get_entry("A"), nullptr);
  ASSERT_NE(c.get_entry("R"), nullptr);
  EXPECT_EQ(c.get_entry("R")->kind(), CatalogEntryKind::RelTable);
  EXPECT_EQ(c.get_entry("R")->id(), 2u);
}

TEST(Catalog, CounterBehindStoredIdsNeverReplacesAnEntry) {
  // A catalog as a damaged file may hold it: `next_id` at an id in use.
  Catalog::EntryMap entries;
  // The values after the name are usage count, current value, increment, start, minimum, maximum
  // and the cycle flag.
  entries.emplace(0, CatalogEntry(SequenceEntry{0, "s0", 0, 0, 1, 0, 0, 9, false}));
  entries.emplace(1, CatalogEntry(SequenceEntry{1, "s1", 0, 0, 1, 0, 0, 9, false}));
  Catalog c(std::move(entries), {{"s0", 0}, {"s1", 1}}, 0, 0, {}, {});
  // The counter says 0, but 0 and 1 are taken, so the new table gets 2 and the counter continues
  // at 3. Using the counter unchecked would put the table in the place of s0.
  EXPECT_EQ(c.create_node_table("T", {col("id", LogicalType::Int64, true)}), DdlOutcome::created(2));
  EXPECT_EQ(c.get_entry("T")->id(), 2u);
  EXPECT_EQ(c.get_entry("s0")->kind(), CatalogEntryKind::Sequence);
  EXPECT_EQ(c.get_entry("s1")->kind(), CatalogEntryKind::Sequence);
  EXPECT_EQ(c.next_id(), 3u);
  // A refused create leaves the counter where it was.
  Catalog d(Catalog::EntryMap{{0, CatalogEntry(SequenceEntry{0, "s0", 0, 0, 1, 0, 0, 9, false})}}, {{"s0", 0}}, 0, 0,
            {}, {});
  EXPECT_EQ(d.create_vector_index("v", "missing", "x", "cosine", 2), DdlOutcome::not_found());
  // Even the step past id 0 is not kept when the create is refused.
  EXPECT_EQ(d.next_id(), 0u);
  ForeignTableEntry f;
  f.name = "ext";
  // Attaching takes its id in the same way: 0 is in use, so it gets 1.
  EXPECT_EQ(d.attach_database(f), 1u);
  EXPECT_EQ(d.get_entry("s0")->kind(), CatalogEntryKind::Sequence);
}

TEST(Catalog, OneNameSpaceForEveryKind) {
  Catalog c = sample();
  const Catalog before = c;
  // "M" is the key of macro m; the other names are stored as they were given.
  for (const std::string name : {"Person", "Knows", "vi", "seq", "ext", "M"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(c.create_node_table(name, {}), DdlOutcome::already_exists());
    EXPECT_EQ(c.create_rel_table(name, 0, 0, {}), DdlOutcome::already_exists());
    EXPECT_EQ(c.create_sequence(name, 0, 1, 0, 1, false), DdlOutcome::already_exists());
    EXPECT_EQ(c.create_vector_index(name, "Person", "x", "cosine", 1), DdlOutcome::already_exists());
  }
  // Id 6 is the first after `sample()`, so the 24 refused creates above used up no ids.
  EXPECT_EQ(c.create_macro("person", {}, {}, "1"), DdlOutcome::created(6));  // key PERSON is free
  EXPECT_EQ(c.create_macro("Seq", {}, {}, "1"), DdlOutcome::created(7));     // SEQ differs from seq
  EXPECT_EQ(c.create_macro("m", {}, {}, "2"), DdlOutcome::already_exists());
  // The two new macros raise the version by one each; the refusals leave it alone.
  EXPECT_EQ(before.version() + 2, c.version());
}

// Counts the version through one sequence of operations, so a line added in the middle changes the
// numbers expected after it.
TEST(Catalog, VersionRisesOnlyForSchemaChangesThatInvalidatePlans) {
  Catalog c;
  c.create_node_table("T", {col("id", LogicalType::Int64, true)});
  c.create_sequence("S", 0, 1, 0, 10, false);
  c.create_macro("M", {"x"}, {}, "x + 1");
  EXPECT_EQ(c.version(), 3u);
  // This change and the next four succeed and still leave the version at 3: adding a column,
  // setting an index, creating a vector index, `remove_entry` and attaching a database.
  EXPECT_TRUE(c.add_column("T", col("v")).has_value());
  EXPECT_TRUE(c.create_index("T", "T_pk_idx", IndexType::Art, "id").has_value());
  EXPECT_EQ(c.create_vector_index("V", "T", "v", "cosine", 2), DdlOutcome::created(3));
  // Reports the same outcome as `drop_entry`, but without raising the version. The drop of M
  // further down goes through `drop_entry` and takes it from 3 to 4.
  EXPECT_EQ(c.remove_entry("S"), DdlOutcome::dropped(1));
  ForeignTableEntry f;
  f.name = "db";
  // T, S, M and V took 0 to 3. Id 1 is free after the removal of S and is not used again.
  EXPECT_EQ(c.attach_database(f), 4u);
  EXPECT_EQ(c.version(), 3u);
  EXPECT_EQ(c.drop_entry("nope"), DdlOutcome::not_found());
  EXPECT_EQ(c.version(), 3u);
  EXPECT_EQ(c.drop_entry("M"), DdlOutcome::dropped(2));
  EXPECT_EQ(c.version(), 4u);
  EXPECT_TRUE(c.create_projected_graph({"G", "graph", std::nullopt}).has_value());
  EXPECT_TRUE(c.drop_projected_graph("g").has_value());
  // Creating the graph and dropping it count one each, from 4 to 6. The second drop finds nothing
  // and counts nothing.
  EXPECT_EQ(c.version(), 6u);
  EXPECT_FALSE(c.drop_projected_graph("g").has_value());
  EXPECT_EQ(c.version(), 6u);
}

// The revision tells a copy that it is still current: every change, and
// every hand-out of a mutable entry, gives a new one; copies keep it;
// equality ignores it.
TEST(Catalog, RevisionChangesWithEveryChangeAndStaysWithCopies) {
  Catalog c;
  const Catalog fresh;
  // Two new catalogs are equal and still differ in revision, so the number cannot be read as a
  // count of changes made to one catalog.
  EXPECT_NE(c.revision(), fresh.revision());
  EXPECT_EQ(c, fresh);
  // The order matters, as later steps use what earlier ones left: v is added before it is renamed
  // to w, the index F is registered on w and removed before w is dropped, and T becomes U near the
  // end. `get_entry_mut` counts although nothing is written through it.
  const std::vector<std::function<void(Catalog&)>> changes = {
      [](Catalog& k) { k.create_node_table("T", {col("id", LogicalType::Int64, true)}); },
      [](Catalog& k) { k.create_sequence("S", 0, 1, 0, 10, false); },
      [](Catalog& k) { (void)k.get_entry_mut("S"); },
      [](Catalog& k) { (void)k.add_column("T", col("v")); },
      [](Catalog& k) { (void)k.rename_column("T", "v", "w"); },
      [](Catalog& k) { (void)k.register_fts_index("F", "T", "w"); },
      [](Catalog& k) { k.retarget_index_column("T", "w", "x"); },
      [](Catalog& k) { (void)k.remove_fts_index("F"); },
      [](Catalog& k) { (void)k.drop_column("T", "w"); },
      [](Catalog& k) { (void)k.rename_table("T", "U"); },
      [](Catalog& k) { (void)k.drop_entry("S"); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    // Taken anew in each round, so a step is compared with the state just before it. The index in
    // the message names the step that failed.
    const Catalog copy = c;
    EXPECT_EQ(copy.revision(), c.revision());
    changes[i](c);
    EXPECT_NE(copy.revision(), c.revision()) << i;
  }
  // Reading leaves it as it was.
  const uint64_t before = c.revision();
  (void)c.get_entry("U");
  (void)c.column_type("U", "id");
  // The table is called U by now. Looking up an entry or a column type through these calls must
  // not make a current copy look stale.
  EXPECT_EQ(c.revision(), before);
}

TEST(Catalog, NodeTableRecordsFirstPrimaryKeyColumn) {
  Catalog c;
  // Two columns carry the key flag and share a name, and the table is still created; position 1 is
  // the first of them. Without a flagged column, as in B, the position is the marker
  // kNoPrimaryKeyColumn.
  c.create_node_table("A", {col("x"), col("id", LogicalType::Int64, true), col("id", LogicalType::Int64, true)});
  c.create_node_table("B", {col("x")});
  EXPECT_EQ(c.get_entry("A")->get_if<NodeTableEntry>()->primary_key_column, 1u);
  EXPECT_EQ(c.get_entry("B")->get_if<NodeTableEntry>()->primary_key_column, kNoPrimaryKeyColumn);
}

TEST(Catalog, MacroKeyIsUpperCasedButNameKept) {
  Catalog c;
  EXPECT_EQ(c.create_macro("MyMacro", {"a"}, {{"b", "2"}}, "a + b"), DdlOutcome::created(0));
  EXPECT_EQ(c.create_macro("MYMACRO", {}, {}, "1"), DdlOutcome::already_exists());
  // The node table's name is compared as given and meets the macro's upper-cased key. "MyMacro"
  // would not have collided.
  EXPECT_EQ(c.create_node_table("MYMACRO", {}), DdlOutcome::already_exists());
  ASSERT_NE(c.get_entry("MYMACRO"), nullptr);
  EXPECT_EQ(c.get_entry("MYMACRO")->name(), "MyMacro");
  // `get_entry` does not change the case of the name it is given, so the macro's own spelling
  // finds nothing.
  EXPECT_EQ(c.get_entry("MyMacro"), nullptr);
  // Full Unicode upper-casing: ß becomes SS.
  EXPECT_EQ(c.create_macro("straße", {}, {}, "1"), DdlOutcome::created(1));
  // Upper-casing ASCII letters alone would have kept the ß in the key, and this lookup would fail.
  EXPECT_NE(c.get_entry("STRASSE"), nullptr);
}

// The named table has to exist, but its kind is not checked: an index on a sequence is created.
// With a missing table nothing is stored.
TEST(Catalog, VectorIndexNeedsAnyEntryAsTable) {
  Catalog c = sample();
  // Compares the kind alone, so this test does not depend on how many entries `sample()` holds.
  EXPECT_EQ(c.create_vector_index("v2", "seq", "col", "l2", 4).kind(), DdlOutcome::Kind::Created);
  EXPECT_EQ(c.create_vector_index("v3", "Missing", "col", "l2", 4), DdlOutcome::not_found());
  EXPECT_EQ(c.get_entry("v3"), nullptr);
  const auto* v = c.get_entry("v2")->get_if<VectorIndexEntry>();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->table_name, "seq");
  EXPECT_EQ(v->metric, "l2");
  EXPECT_EQ(v->dimensions, 4u);
}

// The arguments are start, increment, minimum, maximum and cycle. The start value -5 fills both
// the current value and the start value, and the usage count begins at 0.
TEST(Catalog, SequenceStartsAtItsStartValue) {
  Catalog c;
  c.create_sequence("s", -5, -2, INT64_MIN, INT64_MAX, true);
  EXPECT_EQ(*c.get_entry("s")->get_if<SequenceEntry>(),
            (SequenceEntry{0, "s", 0, -5, -2, -5, INT64_MIN, INT64_MAX, true}));
}

// Column names are matched with exact case. An entry that has no columns gives the same empty
// answer as a name that does not exist, so a caller cannot tell the two apart.
TEST(Catalog, ColumnTypeOfTablesOnly) {
  Catalog c = sample();
  EXPECT_EQ(c.column_type("Person", "name"), LogicalType::String);
  EXPECT_EQ(c.column_type("Person", "NAME"), std::nullopt);
  EXPECT_EQ(c.column_type("Knows", "since"), LogicalType::Int64);
  EXPECT_EQ(c.column_type("seq", "name"), std::nullopt);
  EXPECT_EQ(c.column_type("nope", "x"), std::nullopt);
}

TEST(Catalog, AlterTableErrorsInOrder) {
  // One row is one refused operation: a label for the failure output, the call to make, and the
  // full error text.
  struct Case {
    const char* what;
    std::function<std::expected<void, CatalogError>(Catalog&)> op;
    const char* expected;
  };
  // The rows also show which check comes first. Adding a column compares names without regard to
  // ASCII case ("Name" meets "name"), while dropping wants the exact name ("NAME" is not found).
  // Renaming a column to its own name is refused because the new name exists. Macros are addressed
  // by their key "M". On ext, which has no columns, a rename fails on the missing column before
  // the kind of entry matters.
  const std::vector<Case> cases = {
      {"add to missing", [](Catalog& c) { return c.add_column("X", col("a")); }, "not found: Table 'X' not found"},
      {"add to index", [](Catalog& c) { return c.add_column("vi", col("a")); },
       "invalid operation: Cannot add column to a vector index"},
      {"add to sequence", [](Catalog& c) { return c.add_column("seq", col("a")); },
       "invalid operation: Cannot add column to a sequence"},
      {"add to foreign", [](Catalog& c) { return c.add_column("ext", col("a")); },
       "invalid operation: Cannot add column to a foreign table"},
      {"add to macro", [](Catalog& c) { return c.add_column("M", col("a")); },
       "invalid operation: Cannot add column to a macro"},
      {"add ASCII-case duplicate", [](Catalog& c) { return c.add_column("Person", col("Name")); },
       "column 'Name' already exists on table 'Person'"},
      {"drop other case", [](Catalog& c) { return c.drop_column("Person", "NAME"); },
       "column 'NAME' not found on table 'Person'"},
      {"drop from index", [](Catalog& c) { return c.drop_column("vi", "a"); },
       "invalid operation: Cannot drop column from a vector index"},
      {"drop from sequence", [](Catalog& c) { return c.drop_column("seq", "a"); },
       "invalid operation: Cannot drop column from a sequence"},
      {"drop from foreign", [](Catalog& c) { return c.drop_column("ext", "a"); },
       "invalid operation: Cannot drop column from a foreign table"},
      {"drop from macro", [](Catalog& c) { return c.drop_column("M", "a"); },
       "invalid operation: Cannot drop column from a macro"},
      {"drop key column", [](Catalog& c) { return c.drop_column("Person", "id"); },
       "invalid operation: Cannot drop primary key column 'id'"},
      {"rename on index", [](Catalog& c) { return c.rename_column("vi", "a", "b"); },
       "invalid operation: Cannot rename column on a vector index"},
      {"rename on sequence", [](Catalog& c) { return c.rename_column("seq", "a", "b"); },
       "invalid operation: Cannot rename column on a sequence"},
      {"rename on macro", [](Catalog& c) { return c.rename_column("M", "a", "b"); },
       "invalid operation: Cannot rename column on a macro"},
      {"rename missing column", [](Catalog& c) { return c.rename_column("Person", "zz", "b"); },
       "column 'zz' not found on table 'Person'"},
      {"rename to itself", [](Catalog& c) { return c.rename_column("Person", "name", "name"); },
       "column 'name' already exists on table 'Person'"},
      {"rename on foreign", [](Catalog& c) { return c.rename_column("ext", "a", "b"); },
       "column 'a' not found on table 'ext'"},
      {"rename table missing", [](Catalog& c) { return c.rename_table("X", "Y"); }, "not found: Table 'X' not found"},
      {"rename table to itself", [](Catalog& c) { return c.rename_table("Person", "Person"); },
       "already exists: Table 'Person' already exists"},
      {"rename vector index", [](Catalog& c) { return c.rename_table("vi", "vj"); },
       "invalid operation: Use rename method for vector indexes"},
      {"index on rel", [](Catalog& c) { return c.create_index("Knows", "i", IndexType::Art, "since"); },
       "invalid operation: Table 'Knows' is not a node table"},
      {"index missing column", [](Catalog& c) { return c.create_index("Person", "i", IndexType::Art, "zz"); },
       "column 'zz' not found on table 'Person'"},
      {"index non-key column", [](Catalog& c) { return c.create_index("Person", "i", IndexType::Hash, "name"); },
       "invalid operation: Cannot create index on non-PK column 'name'. Only PK columns are supported."},
      {"drop index missing table", [](Catalog& c) { return c.drop_index("X", "i"); },
       "not found: Table 'X' not found"},
      {"drop index on sequence", [](Catalog& c) { return c.drop_index("seq", "i"); },
       "invalid operation: Table 'seq' is not a node table"},
      {"drop index none", [](Catalog& c) { return c.drop_index("Person", "i"); },
       "not found: Index 'i' not found on table 'Person'"},
      {"detach missing", [](Catalog& c) { return c.detach_database("nope"); },
       "not found: Attached database 'nope' not found"},
      {"detach a table", [](Catalog& c) { return c.detach_database("Person"); },
       "invalid operation: 'Person' is not an attached database"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A fresh catalog for each row, so that rows do not influence one another.
    Catalog c = sample();
    const Catalog before = c;
    EXPECT_EQ(error_text(k.op(c)), k.expected);
    // Equality does not look at the revision, so this says nothing about whether a refused change
    // gave a new one.
    EXPECT_EQ(c, before) << "a failure must leave the catalog unchanged";
  }
}

TEST(Catalog, RenameColumnOnForeignTableWithColumns) {
  Catalog c;
  ForeignTableEntry f;
  f.name = "ext";
  // With the column present the search succeeds and the refusal is about the foreign table itself.
  // The table above covers the same call without columns, where the missing column is reported
  // instead.
  f.columns = {col("a")};
  ASSERT_TRUE(c.attach_database(f).has_value());
  EXPECT_EQ(error_text(c.rename_column("ext", "a", "b")), "invalid operation: Cannot rename column on a foreign table");
  EXPECT_EQ(c.column_type("ext", "a"), LogicalType::Int64);
}

TEST(Catalog, AlterTableChangesColumns) {
  Catalog c = sample();
  ASSERT_TRUE(c.add_column("Person", col("age")).has_value());
  ASSERT_TRUE(c.rename_column("Person", "name", "full_name").has_value());
  ASSERT_TRUE(c.add_column("Knows", col("weight", LogicalType::Double)).has_value());
  ASSERT_TRUE(c.drop_column("Knows", "since").has_value());
  // Refers into the catalog itself, which works here because nothing below changes it.
  const auto& person = c.get_entry("Person")->get_if<NodeTableEntry>()->columns;
  ASSERT_EQ(person.size(), 3u);
  // A rename keeps the column's position, and an added column goes to the end: id, full_name, age.
  EXPECT_EQ(person[1].name, "full_name");
  EXPECT_EQ(person[2].name, "age");
  EXPECT_EQ(c.column_type("Knows", "weight"), LogicalType::Double);
  EXPECT_EQ(c.column_type("Knows", "since"), std::nullopt);
}

TEST(Catalog, DropColumnKeepsPrimaryKeyPosition) {
  Catalog c;
  c.create_node_table("T", {col("a"), col("b"), col("id", LogicalType::Int64, true), col("c")});
  ASSERT_TRUE(c.drop_column("T", "a").has_value());
  ASSERT_TRUE(c.drop_column("T", "c").has_value());
  const auto* t = c.get_entry("T")->get_if<NodeTableEntry>();
  // The key starts at position 2 of a, b, id, c. Dropping a, which stands before it, moves it to
  // 1; dropping c, which stands after it, leaves it there. A position left at 2 would point past
  // the end of the two remaining columns.
  EXPECT_EQ(t->primary_key_column, 1u);
  EXPECT_EQ(t->columns[t->primary_key_column].name, "id");
  // The index still finds the key column by its position.
  EXPECT_TRUE(c.create_index("T", "T_pk_idx", IndexType::Art, "id").has_value());
}

TEST(Catalog, IndexRegistration) {
  Catalog c = sample();
  ASSERT_TRUE(c.create_index("Person", "first", IndexType::Hash, "id").has_value());
  // A table has room for one index, so the second registration replaces the first without an
  // error.
  ASSERT_TRUE(c.create_index("Person", "second", IndexType::Art, "id").has_value());
  const auto* p = c.get_entry("Person")->get_if<NodeTableEntry>();
  EXPECT_EQ(p->index_name, "second");
  EXPECT_EQ(p->index_type, IndexType::Art);
  // The name has to match the index held now. Dropping the replaced one fails and leaves "second"
  // in place.
  EXPECT_EQ(error_text(c.drop_index("Person", "first")), "not found: Index 'first' not found on table 'Person'");
  EXPECT_EQ(p->index_name, "second");
  ASSERT_TRUE(c.drop_index("Person", "second").has_value());
  // Read through the pointer taken before the drop: the entry is changed in place. Name and type
  // are cleared together.
  EXPECT_EQ(p->index_name, std::nullopt);
  EXPECT_EQ(p->index_type, std::nullopt);

  // A table without a key column refuses every column.
  c.create_node_table("NoKey", {col("a"), col("b")});
  // The key position of this table is the marker for "none", which matches neither column. The
  // refusal is the same as for an ordinary non-key column.
  for (const char* column : {"a", "b"}) {
    EXPECT_EQ(error_text(c.create_index("NoKey", "i", IndexType::Art, column)),
              fmt::format("invalid operation: Cannot create index on non-PK column '{}'. Only PK columns are "
                          "supported.",
                          column));
  }
}

// Works for sequences and macros as well as tables; vector indexes are refused, as
// AlterTableErrorsInOrder shows. The old name is free afterwards and the id stays, here 0 for
// People.
TEST(Catalog, RenameTableMovesTheName) {
  Catalog c = sample();
  ASSERT_TRUE(c.rename_table("seq", "seq2").has_value());
  ASSERT_TRUE(c.rename_table("Person", "People").has_value());
  EXPECT_EQ(c.get_entry("seq"), nullptr);
  EXPECT_EQ(c.get_entry("seq2")->name(), "seq2");
  EXPECT_EQ(c.get_entry("People")->id(), 0u);
  // A renamed macro keeps its upper-cased key: found as PLUS, and a new
  // macro plus collides with it.
  ASSERT_TRUE(c.rename_table("M", "plus").has_value());
  ASSERT_NE(c.get_entry("PLUS"), nullptr);
  EXPECT_EQ(c.get_entry("PLUS")->name(), "plus");
  EXPECT_EQ(c.get_entry("M"), nullptr);
  EXPECT_EQ(c.create_macro("plus", {}, {}, "1"), DdlOutcome::already_exists());
  // The new name is checked against the stored keys, and the renamed macro occupies PLUS.
  EXPECT_EQ(error_text(c.rename_table("seq2", "PLUS")), "already exists: Table 'PLUS' already exists");
  // "Plus" leads to the key PLUS, which the macro itself holds, so changing just the case of its
  // name is refused. The message shows the name as it was asked for.
  EXPECT_EQ(error_text(c.rename_table("PLUS", "Plus")), "already exists: Table 'Plus' already exists");
  // References by name are not followed.
  EXPECT_EQ(c.get_entry("vi")->get_if<VectorIndexEntry>()->table_name, "Person");
  // Three renames and a refused create leave the version where a fresh sample has it.
  EXPECT_EQ(c.version(), sample().version());
}

TEST(Catalog, AttachAndDetach) {
  Catalog c = sample();
  ForeignTableEntry f;
  // Id 0 belongs to Person. Taking the field over as given would replace that table, which the
  // check on Person's kind below would show.
  f.table_id = 0;  // the catalog assigns the id itself
  f.name = "other";
  f.source_type = "unknown";
  const uint64_t next = c.next_id();
  ASSERT_EQ(c.attach_database(f), next);
  EXPECT_EQ(c.next_id(), next + 1);
  EXPECT_EQ(c.get_entry("Person")->kind(), CatalogEntryKind::NodeTable);
  EXPECT_EQ(c.get_entry("other")->id(), next);

  // A name in use is never taken over.
  const Catalog before = c;
  f.name = "Person";
  auto taken = c.attach_database(f);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().to_string(), "already exists: Name 'Person' is already in use");
  EXPECT_EQ(c, before);

  ASSERT_TRUE(c.detach_database("other").has_value());
  EXPECT_EQ(c.get_entry("other"), nullptr);
  // The entry has to leave the map as well; removing just the name would keep it under its id.
  EXPECT_FALSE(c.entries().contains(next));
  EXPECT_EQ(c.version(), before.version());
}

// Graph names are matched in lower case, so "Social" and "SOCIAL" are the same graph. The stored
// entry keeps the first spelling, and messages use the spelling of the call. Macros differ from
// this: they use upper-cased keys, and a lookup has to give the key itself.
TEST(Catalog, ProjectedGraphsByLowerCasedName) {
  Catalog c;
  ASSERT_TRUE(c.create_projected_graph({"Social", "graph", "MATCH (n) RETURN n"}).has_value());
  auto again = c.create_projected_graph({"SOCIAL", "graph", std::nullopt});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(), "already exists: Projected graph 'SOCIAL' already exists");
  EXPECT_EQ(c.projected_graphs().at("social").name, "Social");
  EXPECT_EQ(error_text(c.drop_projected_graph("Other")), "not found: Projected graph 'Other' not found");
  ASSERT_TRUE(c.drop_projected_graph("social").has_value());
  EXPECT_TRUE(c.projected_graphs().empty());
  // Graphs live outside the entry name space.
  EXPECT_EQ(c.create_node_table("Social", {}), DdlOutcome::created(0));
}

// The catalog is empty, so registering succeeds without a table "Doc" or a column "body". A
// repeated name is reported as an invalid operation, unlike the "already exists" of the other
// kinds.
TEST(Catalog, FtsIndexRegistration) {
  Catalog c;
  ASSERT_TRUE(c.register_fts_index("docs_idx", "Doc", "body").has_value());
  EXPECT_EQ(error_text(c.register_fts_index("docs_idx", "Other", "x")),
            "invalid operation: FTS index 'docs_idx' already exists");
  EXPECT_EQ(c.fts_indexes().at("docs_idx"), (FtsIndexEntry{"docs_idx", "Doc", "body"}));
  EXPECT_EQ(c.version(), 0u);
  // These indexes have their own map and take no place among the entry names.
  EXPECT_TRUE(c.name_to_id().empty());
}

// Covers two forms of text: everything on one line, and a spread form with four spaces per level
// and a comma after the last member. Outcomes that concern an entry show its id, the others just
// their name.
TEST(Catalog, DebugTexts) {
  EXPECT_EQ(debug_string(DdlOutcome::created(7)), "Created { table_id: 7 }");
  EXPECT_EQ(debug_string(DdlOutcome::dropped(0)), "Dropped { table_id: 0 }");
  EXPECT_EQ(debug_string(DdlOutcome::not_found()), "NotFound");
  EXPECT_EQ(debug_string(DdlOutcome::already_exists()), "AlreadyExists");

  // The quote in the name has to come out escaped in both forms.
  CatalogColumn d = col("d\"x", LogicalType::TimestampTz);
  d.compression = CompressionType::IntegerBitpacking;
  d.default_value = std::vector<uint8_t>{1, 255};
  const std::vector<CatalogColumn> columns = {col("id", LogicalType::Int64, true), d};
  // An optional value prints as None or wrapped in Some(...), which keeps an unset default apart
  // from a set one.
  EXPECT_EQ(debug_string(columns),
            "[CatalogColumn { name: \"id\", logical_type: Int64, is_primary_key: true, compression: Uncompressed, "
            "default_value: None }, CatalogColumn { name: \"d\\\"x\", logical_type: TimestampTz, is_primary_key: "
            "false, compression: IntegerBitpacking, default_value: Some([1, 255]) }]");
  // Same columns as above, now with the bytes of a default on separate lines inside Some.
  EXPECT_EQ(columns_debug_expanded(columns),
            "[\n"
            "    CatalogColumn {\n"
            "        name: \"id\",\n"
            "        logical_type: Int64,\n"
            "        is_primary_key: true,\n"
            "        compression: Uncompressed,\n"
            "        default_value: None,\n"
            "    },\n"
            "    CatalogColumn {\n"
            "        name: \"d\\\"x\",\n"
            "        logical_type: TimestampTz,\n"
            "        is_primary_key: false,\n"
            "        compression: IntegerBitpacking,\n"
            "        default_value: Some(\n"
            "            [\n"
            "                1,\n"
            "                255,\n"
            "            ],\n"
            "        ),\n"
            "    },\n"
            "]");
  // An empty list stays on one line in the spread form as well.
  EXPECT_EQ(columns_debug_expanded({}), "[]");
}

}  // namespace catalog_test
}  // namespace tolv
