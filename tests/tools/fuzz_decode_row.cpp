// Feeds random and mutated byte strings to decode_row for a number of
// seconds (first argument, default 60; second: the random seed) and reports
// how many inputs it ran. Meant for the sanitizer build: any crash or
// sanitizer report is a fault.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "core/storage/column/value_encoding.h"

int main(int argc, char** argv) {
  using namespace tolv;
  double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  std::mt19937_64 rng(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
  std::vector<Value> seed = {
      Value::int64(5), Value::string("abc"), Value(),
      Value::list({Value::map({{Value::string("k"), Value::union_value("u", Value::blob({1, 2}))}})}),
      Value::struct_value({{"f", Value::interval(1, 2, 3)}}), Value::json(JsonValue::array({JsonValue::integer(1)}))};
  const std::vector<uint8_t> valid = encode_row(seed);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    for (int batch = 0; batch < 1000; ++batch, ++runs) {
      std::vector<uint8_t> bytes;
      switch (rng() % 3) {
        case 0:  // noise
          bytes.resize(rng() % 256);
          for (auto& b : bytes) b = static_cast<uint8_t>(rng());
          break;
        case 1:  // a valid row with a few bytes changed
          bytes = valid;
          for (uint64_t k = 0, m = 1 + rng() % 4; k < m; ++k) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
          break;
        default:  // a valid row cut short, then noise
          bytes.assign(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(rng() % valid.size()));
          for (uint64_t k = 0, m = rng() % 8; k < m; ++k) bytes.push_back(static_cast<uint8_t>(rng()));
          break;
      }
      size_t n = rng() % 8;
      auto row = decode_row(bytes, n);
      if (row.size() != (bytes.empty() ? 0 : n)) {
        std::fprintf(stderr, "decode_row returned %zu values, expected %zu\n", row.size(), n);
        return 1;
      }
    }
  }
  std::printf("fuzz_decode_row: %llu inputs, no failure\n", static_cast<unsigned long long>(runs));
  return 0;
}
