/*
 * Exercises a borrow flag that admits either several shared holders or one exclusive holder. A
 * refused attempt returns false and leaves the state as it was, so only successful acquires are
 * paired with a release.
 */
#include "src/binding/borrow_flag.h"

#include <gtest/gtest.h>

namespace tolv::binding {
namespace borrow_flag_test {

TEST(BorrowFlag, SharedUsesStackAndBlockExclusiveUse) {
  BorrowFlag flag;
  ASSERT_TRUE(flag.try_acquire_shared());
  ASSERT_TRUE(flag.try_acquire_shared());
  EXPECT_FALSE(flag.try_acquire_exclusive());
  flag.release_shared();
  // One of two shares is still held, so exclusive use stays refused.
  EXPECT_FALSE(flag.try_acquire_exclusive());
  flag.release_shared();
  EXPECT_TRUE(flag.is_free());
}

TEST(BorrowFlag, ExclusiveUseRefusesEverythingUntilReleased) {
  BorrowFlag flag;
  ASSERT_TRUE(flag.try_acquire_exclusive());
  EXPECT_FALSE(flag.try_acquire_shared());
  EXPECT_FALSE(flag.try_acquire_exclusive());
  flag.release_exclusive();
  EXPECT_TRUE(flag.try_acquire_shared());
  flag.release_shared();
  EXPECT_TRUE(flag.is_free());
}

}  // namespace borrow_flag_test
}  // namespace tolv::binding
