// The Array, Hash, Uuid and Blob categories of the scalar functions, one
// row each (names, fewest arguments, kernel) in array_math.cpp,
// hash_functions.cpp, random_uuid.cpp and blob_functions.cpp, in the order
// of their enumerations (Uuid's six numbers all give a random UUID; only
// the last has a name).
//
// Array: vector maths on two lists of numbers (`list_to_f64s`: Int64,
//   Double and Float elements). Sums run in index order from -0.0.
//   Texts: "Array function {} requires 2 arguments" (CosineSimilarity,
//   Distance, InnerProduct, DotProduct, CrossProduct, SquaredDistance,
//   Intersect), "Expected list/array", "Expected numeric value in array, got
//   {}", "Arrays must have the same length", "Cross product requires 3D
//   arrays". The cosine similarity of a vector whose norm is 0 (the empty
//   vector included) is 0.0: it is similar to nothing.
// Hash: md5 and sha256 of a text as lower-case hexadecimal (OpenSSL
//   libcrypto), and `hash` (`scalar_hash`, as an Int64 of the same bits).
//   Texts: "Expected string, got {}", "hash requires at least one argument".
// Uuid: a version-4 UUID text from the operating system's random source;
//   "Failed to generate a random UUID: {}" only when that source fails.
// Blob: encode, decode, octet_length, to_base64, from_base64,
//   blob_from_bytes. Texts: "DECODE requires a blob argument", "Failure in
//   decode: could not convert blob to UTF8 string, the blob contained invalid
//   UTF8 characters", "OCTET_LENGTH requires a blob argument", "to_base64
//   requires a blob argument", "from_base64 requires a string argument",
//   "Invalid base64: {}" (base64.h), "blob_from_bytes requires string or
//   blob", "Expected string, got {}" (encode).
// Every category: "{name} requires 1 argument" for a call without the
//   argument the function reads, "Unknown {Category} function index {}" for
//   an index past the table.
//
// Pure and thread-safe (gen_random_uuid reads the OS random source and
// keeps no state).
#pragma once

#include <cstdint>
#include <span>

#include "core/common/value.h"
#include "core/function/registry/builtin_scalar.h"

namespace tolv {

// The function numbers of each category (fixed: plans and tests name them).
enum class ArrayFunction : uint8_t {
  CosineSimilarity, Distance, InnerProduct, DotProduct, CrossProduct, SquaredDistance, Intersect,
};
enum class HashFunction : uint8_t { Md5, Sha256, Hash };
enum class UuidFunction : uint8_t { Unnamed0, Unnamed1, Unnamed2, Unnamed3, Unnamed4, GenRandomUuid };
enum class BlobFunction : uint8_t { Encode, Decode, OctetLength, ToBase64, FromBase64, BlobFromBytes };

std::span<const BuiltinScalar<ArrayFunction>> array_functions();
std::span<const BuiltinScalar<HashFunction>> hash_functions();
std::span<const BuiltinScalar<UuidFunction>> uuid_functions();
std::span<const BuiltinScalar<BlobFunction>> blob_functions();

ScalarResult evaluate_array_function(uint8_t index, std::span<const Value> args);
ScalarResult evaluate_hash_function(uint8_t index, std::span<const Value> args);
ScalarResult evaluate_uuid_function(uint8_t index, std::span<const Value> args);
ScalarResult evaluate_blob_function(uint8_t index, std::span<const Value> args);

}  // namespace tolv
