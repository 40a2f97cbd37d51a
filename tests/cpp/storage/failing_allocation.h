// Allocation failure on demand, for tests of code that must survive
// `std::bad_alloc`: while a `FailingAllocation` lives, the n-th allocation
// through the global operator new of at least `min_bytes` bytes fails (the
// throwing forms throw `std::bad_alloc`, the nothrow forms return null);
// every other allocation succeeds. Only allocations that input can make
// large are meant to fail, so the threshold keeps small bookkeeping
// allocations out of the count.
//
// The test binary replaces the global operator new and delete for this
// (failing_allocation.cpp); unarmed, they are malloc and free. One armed
// object at a time; the count is shared by all threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolv::testing_support {

class FailingAllocation {
 public:
  FailingAllocation(uint64_t nth, size_t min_bytes);
  ~FailingAllocation();
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;

  // Whether the chosen allocation was reached (and failed).
  bool fired() const;
};

}  // namespace tolv::testing_support
