// The per-thread random state of `rand` and `set_seed`: a 64-bit LCG
// (multiplier 6364136223846793005, increment 1442695040888963407). Each
// thread starts uninitialised; the first use seeds it from the wall clock
// (nanoseconds since 1970, or 12345 before 1970). Threads never share or
// see each other's state, so no lock is needed.
#pragma once

#include <cstdint>

namespace tolv {

// Advances the calling thread's state and returns a double in [0, 1) made
// of its top 53 bits.
double next_random();

// Sets the calling thread's state to `seed` * 2^64 converted with
// saturation (negative or NaN: 0; 2^64 or more: 2^64 - 1). Seeds are meant
// as fractions in [0, 1).
void set_random_seed(double seed);

}  // namespace tolv
