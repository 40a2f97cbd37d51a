#include <gtest/gtest.h>

#include <memory>

#include "core/binder/exists_subquery.h"

namespace tolv::binder {
namespace {

// The planning walk for EXISTS bodies is skipped while no record is alive,
// so the count must follow every record made and dropped.
TEST(ExistsRecordCount, FollowsRecordsMadeAndDropped) {
  const std::size_t before = ExistsSubquery::live_count();
  auto first = std::make_shared<const ExistsSubquery>("MATCH (n)", nullptr);
  auto second = std::make_unique<ExistsSubquery>("MATCH (m)", nullptr);
  EXPECT_EQ(ExistsSubquery::live_count(), before + 2);
  first.reset();
  EXPECT_EQ(ExistsSubquery::live_count(), before + 1);
  second.reset();
  EXPECT_EQ(ExistsSubquery::live_count(), before);
}

}  // namespace
}  // namespace tolv::binder
