// Key lookups in the node scan: which predicates read the key map, and the
// snapshots for which the map's answer is not taken.
#include <fmt/format.h>

#include "core/processor/scan/key_lookup.h"
#include "tests/cpp/processor/read_ops_fixture.h"

namespace tolv::processor::testing {
namespace key_lookup_test {

using planner::LogicalOperator;
using Offsets = std::optional<std::vector<uint64_t>>;

// The first node scan of a plan, looking inside the nested plans the
// planner wraps scans in.
const planner::LogicalScanNode* first_scan(std::span<const LogicalOperator> plan) {
  // Operators are tried in plan order, and a nested plan is searched to its end before the next
  // operator. A scan held by any operator other than these three is not found. The result points
  // into the plan, so the plan must outlive it.
  for (const LogicalOperator& op : plan) {
    if (const auto* s = op.as<planner::LogicalScanNode>()) return s;
    const planner::OperatorList* children = nullptr;
    if (const auto* p = op.as<planner::LogicalProjection>()) children = &p->children;
    if (const auto* f = op.as<planner::LogicalFlatten>()) children = &f->children;
    if (const auto* a = op.as<planner::LogicalAccumulate>()) children = &a->children;
    if (children != nullptr) {
      if (const auto* s = first_scan(*children)) return s;
    }
  }
  return nullptr;
}

class KeyLookupTest : public ReadOpsTest {
 protected:
  // Offsets follow the order of insertion, and the expected rows below rely on it: id 10 is row 0,
  // 11 is row 1, 12 is row 2 and -4 is row 3. Ages are twice the ids: 20, 22, 24 and -8.
  KeyLookupTest() {
    for (int64_t id : {10, 11, 12, -4}) person(id, fmt::format("p{}", id), Value::int64(id * 2));
  }

  // Calls key_lookup_rows without running the statement. No value means the lookup declines and
  // the table has to be scanned; an empty list is an answer, namely that no row matches, as for IN
  // [].
  Offsets offsets(const planner::LogicalScanNode& scan, const LogicalOperator* next = nullptr) {
    const NodeTable& t = **registry_->node_table_by_name(scan.table_name);
    // Built anew from context_ on each call, so a test changes what is visible by setting
    // commit_view and txn_id before it asks.
    const Snapshot snapshot{context_.commit_view ? &*context_.commit_view : nullptr, context_.txn_id};
    auto rows = key_lookup_rows(scan, next, t, scan.alias.value_or(scan.table_name), snapshot);
    if (!rows) return std::nullopt;
    std::vector<uint64_t> out;
    for (const NodeRowRef& r : *rows) out.push_back(r.offset());
    return out;
  }

  // The lookup the optimised statement's scan makes.
  Offsets lookup(std::string_view text) {
    // Kept in a local because the scan found in it is a pointer into this plan.
    const planner::LogicalPlan plan = optimized(text);
    const planner::LogicalScanNode* scan = first_scan(plan);
    if (scan == nullptr) {
      // Recorded as a failure because the missing value returned next would otherwise pass for a
      // declined lookup, which many cases expect.
      ADD_FAILURE() << "no scan in " << text;
      return std::nullopt;
    }
    return offsets(*scan);
  }
};

TEST_F(KeyLookupTest, KeyEqualitiesReadTheKeyMap) {
  const struct {
    const char* text;
    Offsets rows;
  } cases[] = {
      {"MATCH (p:Person {id: 11}) RETURN p.name", std::vector<uint64_t>{1}},
      {"MATCH (p:Person) WHERE p.id = 12 RETURN p.name", std::vector<uint64_t>{2}},
      {"MATCH (p:Person) WHERE 10 = p.id RETURN p.name", std::vector<uint64_t>{0}},
      {"MATCH (p:Person) WHERE p.age > 0 AND p.id = 11 RETURN p.name", std::vector<uint64_t>{1}},
      // IN: offset order, each row once.
      {"MATCH (p:Person) WHERE p.id IN [12, 10, 12] RETURN p.name", std::vector<uint64_t>{0, 2}},
      {"MATCH (p:Person) WHERE p.id IN [] RETURN p.name", std::vector<uint64_t>{}},
      {"MATCH (p:Person) WHERE p.id = -4 RETURN p.name", std::vector<uint64_t>{3}},
      {"MATCH (p:Person) WHERE p.id IN [-4, 10] RETURN p.name", std::vector<uint64_t>{0, 3}},
      // Scanned as before: a key the map lacks, another kind than the key's
      // (the map would match '11' and 11.0 by text), a disjunction, a
      // comparison that is not an equality, a column that is not the key.
      {"MATCH (p:Person) WHERE p.id = 99 RETURN p.name", std::nullopt},
      {"MATCH (p:Person) WHERE p.id IN [10, 99] RETURN p.name", std::nullopt},
      {"MATCH (p:Person) WHERE p.id = '11' RETURN p.name", std::nullopt},
      {"MATCH (p:Person) WHERE p.id = 11.0 RETURN p.name", std::nullopt},
      {"MATCH (p:Person) WHERE p.id IN [10, 11.0] RETURN p.name", std::nullopt},
      {"MATCH (p:Person) WHERE p.id = 11 OR p.age = 20 RETURN p.name", std::nullopt},
      {"MATCH (p:Person) WHERE p.id >= 11 RETURN p.name", std::nullopt},
      {"MATCH (p:Person) WHERE p.age = 22 RETURN p.name", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup(c.text), c.rows) << c.text;
}

TEST_F(KeyLookupTest, TheLookupDecidesOnlyAPredicateThatIsTheKeyConjunctAlone) {
  const struct {
    const char* text;
    bool decided;
  } cases[] = {
      {"MATCH (p:Person {id: 11}) RETURN p.name", true},
      {"MATCH (p:Person) WHERE p.id IN [12, 10] RETURN p.name", true},
      {"MATCH (p:Person) WHERE p.id = -4 RETURN p.name", true},
      // Another conjunct is still evaluated on the looked-up rows.
      {"MATCH (p:Person) WHERE p.age > 0 AND p.id = 11 RETURN p.name", false},
  };
  for (const auto& c : cases) {
    const planner::LogicalPlan plan = optimized(c.text);
    const planner::LogicalScanNode& scan = *first_scan(plan);
    const NodeTable& t = **registry_->node_table_by_name(scan.table_name);
    // Starts as the opposite of the expected answer, so a lookup that never writes the flag fails
    // the check below.
    bool decided = !c.decided;
    ASSERT_TRUE(key_lookup_rows(scan, nullptr, t, scan.alias.value_or(scan.table_name), Snapshot{}, nullptr, &decided))
        << c.text;
    EXPECT_EQ(decided, c.decided) << c.text;
    // The IN case names two stored keys and the others one, so the statement must return that many
    // rows whether or not the predicate is evaluated again.
    EXPECT_EQ(table(c.text).size(), std::string_view(c.text).find("IN") != std::string_view::npos ? 2u : 1u) << c.text;
  }
  // Id 11 has age 22, so the lookup finds its row but the age conjunct rejects it. Taking the key
  // match as the whole predicate would return p11 here.
  EXPECT_EQ(table("MATCH (p:Person) WHERE p.age > 30 AND p.id = 11 RETURN p.name"), Lines{});
}

TEST_F(KeyLookupTest, FilterAfterTheScanNamesTheKeyToo) {
  const planner::LogicalPlan plan = optimized("MATCH (p:Person) WHERE p.id = 12 RETURN p.name");
  // A copy, so that removing its predicate leaves the plan as it was.
  planner::LogicalScanNode scan = *first_scan(plan);
  ASSERT_NE(scan.predicate, nullptr);
  // The filter has to take the predicate before the reset below clears it from the scan.
  const LogicalOperator filter(planner::LogicalFilter{scan.predicate, {}, 0});
  scan.predicate.reset();
  EXPECT_EQ(offsets(scan, &filter), (std::vector<uint64_t>{2}));
  // With neither a predicate nor a following operator nothing names a key, which shows that the
  // answer above came from the filter.
  EXPECT_EQ(offsets(scan), std::nullopt);
}

TEST_F(KeyLookupTest, RowsTheSnapshotDoesNotSeeAreScannedFor) {
  TransactionManager tm;
  TransactionState writer = *tm.begin();
  // Becomes row 4 and stays uncommitted throughout the test.
  insert("Person", {Value::int64(20), Value::string("new"), Value::int64(1), Value::boolean(true)}, writer.txn_id);
  TransactionState deleter = *tm.begin();
  // Row 1 is id 11. The writer and the deleter are separate transactions, so neither change
  // belongs to the other.
  ASSERT_TRUE((*registry_->node_table_by_name_mut("Person"))->delete_row(1, true, deleter.txn_id).has_value());

  const char* inserted = "MATCH (p:Person) WHERE p.id = 20 RETURN p.name";
  const char* deleted = "MATCH (p:Person) WHERE p.id = 11 RETURN p.name";
  // Taken while both transactions are open, so this reader must see neither the insert nor the
  // delete.
  context_.commit_view = tm.current_view();
  EXPECT_EQ(lookup(inserted), std::nullopt) << "another transaction's insert: the scan decides";
  EXPECT_EQ(table(inserted), Lines{});
  EXPECT_EQ(lookup(deleted), std::nullopt) << "the key left the map with an uncommitted delete";
  // Open changes to other rows do not stop the lookup of a key they leave alone.
  EXPECT_EQ(lookup("MATCH (p:Person) WHERE p.id = 12 RETURN p.name"), (std::vector<uint64_t>{2}));

  // The view and the transaction id are switched together: from here the context reads as the
  // writer, to whom row 4 is visible.
  context_.commit_view = tm.view_for(writer);
  context_.txn_id = writer.txn_id;
  EXPECT_EQ(lookup(inserted), (std::vector<uint64_t>{4})) << "its own insert";
  EXPECT_EQ(table(inserted), Lines{"String(\"new\")"});
  // Both keys are stored, but id 12 has age 24 and id 20 has age 1, so only the new row passes.
  EXPECT_EQ(table("MATCH (p:Person) WHERE p.id IN [20, 12] AND p.age < 5 RETURN p.name"), Lines{"String(\"new\")"})
      << "the predicate still decides each looked-up row";
}

}  // namespace key_lookup_test
}  // namespace tolv::processor::testing
