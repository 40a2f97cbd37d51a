// Adjacency lists read as vectors in tests.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/storage/table/adjacency_lists.h"

namespace tolv {

// The key's list; a failure when the key has none.
inline std::vector<std::pair<uint64_t, uint64_t>> list_of(const AdjacencyLists& lists, uint64_t key) {
  EXPECT_TRUE(lists.contains(key)) << "no list for key " << key;
  const AdjacencyLists::List list = lists.find(key);
  return {list.begin(), list.end()};
}

}  // namespace tolv
