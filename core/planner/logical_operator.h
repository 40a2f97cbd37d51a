// The logical plan model: `LogicalOperator`, a closed union of 59 variants,
// each wrapping one `Logical<Variant>` record (plan_records.h,
// write_records.h). Code that acts on a variant names its record type
// (`as`, `is`, std::visit), never its position in the union.
//
// A plan is an ordered list of operators; the executor runs it first to
// last, each operator receiving the rows of the one before it. Operators are
// plain values: copying copies the whole subtree, every nested operator has
// exactly one owner. Destroying, copying and printing recurse through the
// nested operators (plans are shallow: one level per clause or join).
//
// Thread safety: none needed; a plan is owned by the statement that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/planner/plan_records.h"
#include "core/planner/write_records.h"

namespace tolv::planner {

// The inputs of one operator as pointers, held in place: up to two boxed
// sides, or the operator's own children list. Walks over a plan ask for
// these at every operator, so no list is allocated for them.
template <typename Op>
class ChildList {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Op*;
    using difference_type = std::ptrdiff_t;
    using pointer = Op**;
    using reference = Op*;
    iterator() = default;
    iterator(const ChildList* list, std::size_t at) : list_(list), at_(at) {}
    Op* operator*() const { return (*list_)[at_]; }
    Op* operator[](difference_type n) const { return (*list_)[at_ + n]; }
    iterator& operator++() { ++at_; return *this; }
    iterator operator++(int) { iterator old = *this; ++at_; return old; }
    iterator& operator--() { --at_; return *this; }
    iterator operator--(int) { iterator old = *this; --at_; return old; }
    iterator& operator+=(difference_type n) { at_ += n; return *this; }
    iterator& operator-=(difference_type n) { at_ -= n; return *this; }
    friend iterator operator+(iterator i, difference_type n) { return i += n; }
    friend iterator operator+(difference_type n, iterator i) { return i += n; }
    friend iterator operator-(iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.at_ <=> b.at_; }

   private:
    const ChildList* list_ = nullptr;
    std::size_t at_ = 0;
  };

  ChildList() = default;
  explicit ChildList(Op* only) : sides_{only, nullptr}, size_(1) {}
  ChildList(Op* first, Op* second) : sides_{first, second}, size_(2) {}
  ChildList(Op* items, std::size_t count) : items_(items), size_(count) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Op* operator[](std::size_t i) const { return items_ != nullptr ? items_ + i : sides_[i == 0 ? 0 : 1]; }
  Op* front() const { return (*this)[0]; }
  Op* back() const { return (*this)[size_ - 1]; }
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size_); }

 private:
  Op* sides_[2] = {nullptr, nullptr};
  Op* items_ = nullptr;
  std::size_t size_ = 0;
};

class LogicalOperator {
 public:
  using Kind = std::variant<
      LogicalScanNode, LogicalScanRel, LogicalVectorSimilarityScan, LogicalArtIndexRangeScan, LogicalFilter,
      LogicalProjection, LogicalHashJoin, LogicalCrossProduct, LogicalOrderBy, LogicalLimit, LogicalTopK,
      LogicalAggregate, LogicalUnion, LogicalFlatten, LogicalTableFunctionCall, LogicalStandaloneCall,
      LogicalCopyFrom, LogicalBatchInsert, LogicalIndexLookup, LogicalDelete, LogicalSet, LogicalOptionalMatch,
      LogicalOptionalExtend, LogicalUnwind, LogicalForeach, LogicalMerge, LogicalMergeRel, LogicalSemiJoin,
      LogicalAntiJoin, LogicalIntersect, LogicalExplain, LogicalRecursiveExtend, LogicalAccumulate,
      LogicalExpressionsScan, LogicalCountRelTable, LogicalPartitioner, LogicalPathPropertyProbe,
      LogicalCreateNodeTable, LogicalCreateRelTable, LogicalDropTable, LogicalAlterTable, LogicalCreateIndex,
      LogicalDropIndex, LogicalCreateVectorIndex, LogicalCreateSequence, LogicalDropSequence, LogicalCreateNode,
      LogicalCreateRel, LogicalExtend, LogicalExportDatabase, LogicalImportDatabase,
      LogicalCreateFtsIndex, LogicalFtsScan, LogicalEmptyResult, LogicalMultiplicityReducer, LogicalSkip,
      LogicalInsert, LogicalExtensionClause, LogicalCountNodeTable>;

  template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, LogicalOperator> && std::is_constructible_v<Kind, T &&>)
  LogicalOperator(T&& record) : kind(std::forward<T>(record)) {}  // NOLINT: implicit by design
  LogicalOperator(const LogicalOperator&);
  LogicalOperator(LogicalOperator&&) noexcept;
  LogicalOperator& operator=(const LogicalOperator&);
  LogicalOperator& operator=(LogicalOperator&&) noexcept;
  ~LogicalOperator();

  template <typename T>
  const T* as() const { return std::get_if<T>(&kind); }
  template <typename T>
  T* as() { return std::get_if<T>(&kind); }
  template <typename T>
  bool is() const { return std::holds_alternative<T>(kind); }
  // "ScanNode", "HashJoin", ...
  std::string_view variant_name() const;

  // The record's cardinality field; 1 for CountRelTable and
  // CountNodeTable, which have none.
  std::uint64_t cardinality() const;
  // Sets the cardinality field (nothing for CountRelTable and CountNodeTable).
  void set_cardinality(std::uint64_t value);

  // The nested operators that count as inputs: the children list of the
  // single-input variants; probe then build side of a HashJoin; left then
  // right of CrossProduct, Union, OptionalMatch, SemiJoin, AntiJoin and
  // Intersect; the inner operator of Explain; none for every other variant
  // (Foreach's sub-plans are not children).
  // The list refers into this operator: it lasts until the operator is
  // changed or destroyed.
  ChildList<const LogicalOperator> children() const;
  ChildList<LogicalOperator> children_mut();

  // ScanNode(LogicalScanNode { table_name: "A", ... }).
  void fmt_debug(std::string& out) const;
  std::string debug_string() const;

  Kind kind;
};

static_assert(std::variant_size_v<LogicalOperator::Kind> == 59);

using LogicalPlan = std::vector<LogicalOperator>;

// The projection wrapper: a Projection without expressions whose children
// are `plan`, cardinality 0. It stands for a plan of any length wherever one
// operator is needed (join and union sides, EXPLAIN).
LogicalOperator wrap_plan(LogicalPlan plan);

}  // namespace tolv::planner
