// Filling absl flat-hash maps whose size comes from stored data, so that a
// failed allocation leaves nothing that cannot be destroyed.
//
// A growing insert (and `reserve`) of an absl hash map records the new
// capacity before it allocates the new slots; when that allocation throws,
// the map is left with a capacity its slots do not have, and destroying it
// crashes. A constructor that throws, by contrast, leaves no object behind.
// So a map built from files is made here with room for all its entries up
// front (`map_with_room`), or regrown by building a larger map and moving
// the entries across (`make_room_for_one`); inserts into a map with room
// never allocate slots. Either call throws `std::bad_alloc` with every map
// still safe to destroy; the caller discards the map it was building.
//
// Room is counted by the caller: a map made with room for n entries takes
// n inserts without growing (absl keeps at most 7/8 of its slots full, and
// the bucket count asked for here covers n at that load, as `reserve` does).
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

namespace tolv {

// A map that takes `entries` inserts without growing.
template <typename Map>
Map map_with_room(size_t entries) {
  if (entries == 0) return Map();
  return Map(entries + entries / 7 + 1);
}

// Before inserting one more key into a map made with room for `room`
// entries: when the map is full, its entries move into a map with twice the
// room, which replaces it. Values move; keys are copied (cheap for the
// integer keys this serves).
template <typename Map>
void make_room_for_one(Map& map, size_t& room) {
  if (map.size() < room) return;
  const size_t larger = std::max<size_t>(room * 2, 16);
  Map next = map_with_room<Map>(larger);
  for (auto& [key, value] : map) next.emplace(key, std::move(value));
  map = std::move(next);
  room = larger;
}

}  // namespace tolv
