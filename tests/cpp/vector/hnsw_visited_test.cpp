#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/vector/hnsw_layer.h"

namespace tolv::vector {
namespace hnsw_visited_test {

// Every search starts with nothing visited, whichever way the reset clears
// the marks of the search before: word by word after a search that met few
// slots, the whole set after one that met most, and across a graph that
// grows or shrinks between searches.
TEST(HnswVisitedSet, EverySearchStartsWithNothingVisited) {
  std::vector<uint32_t> every_seventh;
  for (uint32_t s = 0; s < 100000; s += 7) every_seventh.push_back(s);
  std::vector<uint32_t> all_small;
  for (uint32_t s = 0; s < 130; ++s) all_small.push_back(s);
  struct Search {
    std::size_t slots;
    std::vector<uint32_t> marked;
  };
  const std::vector<Search> searches = {
      {100000, {0, 63, 64, 99999, 5000, 5001}},
      {100000, {0, 63, 64, 99999, 5000, 5001}},  // cleared word by word
      {100000, every_seventh},
      {100000, every_seventh},                   // cleared whole
      {130, all_small},                          // fewer slots: the marks beyond stay cleared
      {130, all_small},
      {200001, {200000, 129, 0, 99999}},         // grown
      {1, {0}},
  };
  VisitedSet visited;
  for (std::size_t i = 0; i < searches.size(); ++i) {
    visited.reset(searches[i].slots);
    for (const uint32_t s : searches[i].marked) {
      ASSERT_TRUE(visited.insert(s)) << "search " << i << " slot " << s;
      ASSERT_FALSE(visited.insert(s)) << "search " << i << " slot " << s;
    }
    for (const uint32_t s : searches[i].marked) ASSERT_FALSE(visited.insert(s)) << "search " << i << " slot " << s;
  }
}

}  // namespace hnsw_visited_test
}  // namespace tolv::vector
