/*
 * Routes the global new forms defined here through one check that can make a single malloc-backed
 * allocation fail. A FailingAllocation object holds no state: its constructor sets shared atomics,
 * allocations count down in chosen, and fired reads the outcome.
 */
#include "tests/cpp/storage/failing_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace tolv::testing_support {
namespace {

std::atomic<uint64_t> g_countdown{0};  // 0: unarmed
std::atomic<size_t> g_min_bytes{0};
std::atomic<bool> g_fired{false};

// True when this allocation is the one chosen to fail.
bool chosen(size_t size) {
  if (g_countdown.load(std::memory_order_relaxed) == 0 || size < g_min_bytes.load(std::memory_order_relaxed)) {
    return false;
  }
  uint64_t left = g_countdown.load(std::memory_order_relaxed);
  // A failed exchange reloads left, so concurrent callers each take a different count. With nth 3,
  // qualifying allocations see 3, 2, then 1, and the last one fails.
  while (left != 0 && !g_countdown.compare_exchange_weak(left, left - 1)) {
  }
  if (left != 1) return false;
  g_fired.store(true);
  return true;
}

}  // namespace

FailingAllocation::FailingAllocation(uint64_t nth, size_t min_bytes) {
  g_fired.store(false);
  g_min_bytes.store(min_bytes);
  // Stored last because a nonzero count arms the check, which needs the threshold and flag already
  // set.
  g_countdown.store(nth);
}

FailingAllocation::~FailingAllocation() { g_countdown.store(0); }

bool FailingAllocation::fired() const { return g_fired.load(); }

}  // namespace tolv::testing_support

namespace {

void* allocate(size_t size) {
  if (tolv::testing_support::chosen(size)) return nullptr;
  // malloc(0) may return null, which allocate_or_throw would turn into bad_alloc.
  return std::malloc(size == 0 ? 1 : size);
}

void* allocate_or_throw(size_t size) {
  void* p = allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

// The plain and nothrow forms; the aligned forms keep the library's own
// pair, which never meets these.
void* operator new(size_t size) { return allocate_or_throw(size); }
void* operator new[](size_t size) { return allocate_or_throw(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
