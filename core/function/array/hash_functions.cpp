// The Hash category: md5, sha256 (OpenSSL libcrypto) and hash.
#include <array>
#include <string_view>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/function/array/array_functions.h"
#include "core/function/array/scalar_hash.h"
#include "core/function/list/argument_text.h"

namespace tolv {
namespace {

// The digest of the text's bytes in lower-case hexadecimal, in digest order.
ScalarResult hex_digest(std::span<const Value> args, const EVP_MD* algorithm, std::string_view name) {
  // Tests the count itself because the rows that call it declare a minimum of 0.
  if (args.empty()) return std::unexpected(missing_arguments_text(name, 1));
  const auto text = read_text_argument(args[0]);
  if (!text) return std::unexpected(text.error());
  // EVP_MAX_MD_SIZE is the largest digest libcrypto produces, so the buffer fits either algorithm.
  // EVP_Digest stores the length actually used in size: 16 bytes for MD5, 32 for SHA-256.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // EVP_Digest returns 1 on success; on any other result the buffer must not be used.
  if (EVP_Digest(text->data(), text->size(), digest.data(), &size, algorithm, nullptr) != 1) {
    return std::unexpected(fmt::format("{} digest failed", name));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // The high four bits come first, so byte 0xA5 becomes "a5" and the text is twice the digest's
    // length, 32 or 64 characters.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return Value::string(std::move(out));
}

using HashF = HashFunction;
using HashRow = BuiltinScalar<HashF>;

// Each function checks its own arguments.
constexpr std::array kHashFunctions{
    HashRow{HashF::Md5, {"md5"}, 0, [](std::span<const Value> args) { return hex_digest(args, EVP_md5(), "md5"); }, 1},
    HashRow{HashF::Sha256, {"sha256"}, 0,
            [](std::span<const Value> args) { return hex_digest(args, EVP_sha256(), "sha256"); }, 1},
    HashRow{HashF::Hash, {"hash"}, 0,
            [](std::span<const Value> args) -> ScalarResult {
              if (args.empty()) return std::unexpected(std::string("hash requires at least one argument"));
              // Only the first argument is hashed. The cast keeps all 64 bits, so a hash with its
              // top bit set appears as a negative Int64.
              return Value::int64(static_cast<int64_t>(scalar_hash(args[0])));
            }, 1},
};
// Guards the lookup by position in evaluate_hash_function.
static_assert(in_number_order(kHashFunctions));

}  // namespace

std::span<const BuiltinScalar<HashFunction>> hash_functions() { return kHashFunctions; }

// Only the index is checked here; each kernel reports missing arguments with its own text.
ScalarResult evaluate_hash_function(uint8_t index, std::span<const Value> args) {
  if (index >= kHashFunctions.size()) return std::unexpected(fmt::format("Unknown Hash function index {}", index));
  return kHashFunctions[index].kernel(args);
}

}  // namespace tolv
