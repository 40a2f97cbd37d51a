// The Blob category: encode, decode, octet_length, to_base64, from_base64
// and blob_from_bytes.
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "core/common/text/utf8.h"
#include "core/function/array/array_functions.h"
#include "core/function/array/base64.h"
#include "core/function/list/argument_text.h"

namespace tolv {
namespace {

// Copies the characters byte for byte with no terminator, so an empty text gives an empty blob.
Value blob_of(std::string_view text) { return Value::blob(Blob(text.begin(), text.end())); }

// The blob holds the bytes of the text that read_text_argument yields; its error is passed on
// unchanged.
ScalarResult encode(const Value& v) {
  const auto text = read_text_argument(v);
  if (!text) return std::unexpected(text.error());
  return blob_of(*text);
}

// Accepts only a blob and reads its bytes as text without changing them, so a blob made by encode
// from valid UTF-8 decodes to the same text.
ScalarResult decode(const Value& v) {
  if (v.kind() != ValueKind::Blob) return scalar_failure("DECODE requires a blob argument");
  const Blob& bytes = v.as_blob();
  // This is only a view of the blob's bytes. The explicit size keeps embedded zero bytes, and the
  // copy into a std::string happens after validation.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!is_valid_utf8(text)) {
    return scalar_failure(
        "Failure in decode: could not convert blob to UTF8 string, the blob contained invalid UTF8 characters");
  }
  return Value::string(std::string(text));
}

ScalarResult from_base64(const Value& v) {
  if (v.kind() != ValueKind::String) return scalar_failure("from_base64 requires a string argument");
  auto bytes = decode_base64(v.as_string());
  // Puts the function's prefix before the decoder's message: "TQ" without its padding fails with
  // "Invalid base64: Invalid padding".
  if (!bytes) return std::unexpected(fmt::format("Invalid base64: {}", bytes.error()));
  return Value::blob(std::move(*bytes));
}

ScalarResult octet_length(const Value& v) {
  if (v.kind() != ValueKind::Blob) return scalar_failure("OCTET_LENGTH requires a blob argument");
  // Counts bytes, not characters: the blob of "é" in UTF-8 has length 2.
  return Value::int64(static_cast<int64_t>(v.as_blob().size()));
}

ScalarResult to_base64(const Value& v) {
  if (v.kind() != ValueKind::Blob) return scalar_failure("to_base64 requires a blob argument");
  return Value::string(encode_base64(v.as_blob()));
}

// A string becomes its raw bytes, with no escape or hexadecimal notation interpreted, and a blob
// is returned as it is.
ScalarResult blob_from_bytes(const Value& v) {
  if (v.kind() == ValueKind::String) return blob_of(v.as_string());
  if (v.kind() == ValueKind::Blob) return v;
  return scalar_failure("blob_from_bytes requires string or blob");
}

// Adapts a function of one value to the kernel signature of the table. Precondition: args is not
// empty. Nothing is checked here, so a caller that takes the kernel straight from blob_functions()
// must check the count itself.
template <ScalarResult (*F)(const Value&)>
ScalarResult on_blob_argument(std::span<const Value> args) {
  return F(args[0]);
}

using BlobF = BlobFunction;
using BlobRow = BuiltinScalar<BlobF>;

// Each takes one argument ("{name} requires 1 argument").
constexpr std::array kBlobFunctions{
    BlobRow{BlobF::Encode, {"encode"}, 1, on_blob_argument<encode>, 1},
    BlobRow{BlobF::Decode, {"decode"}, 1, on_blob_argument<decode>, 1},
    BlobRow{BlobF::OctetLength, {"octet_length"}, 1, on_blob_argument<octet_length>, 1},
    BlobRow{BlobF::ToBase64, {"to_base64"}, 1, on_blob_argument<to_base64>, 1},
    BlobRow{BlobF::FromBase64, {"from_base64"}, 1, on_blob_argument<from_base64>, 1},
    BlobRow{BlobF::BlobFromBytes, {"blob_from_bytes"}, 1, on_blob_argument<blob_from_bytes>, 1},
};
// evaluate_blob_function finds a row by position, so the order of the table must follow the
// enumeration.
static_assert(in_number_order(kBlobFunctions));

}  // namespace

std::span<const BuiltinScalar<BlobFunction>> blob_functions() { return kBlobFunctions; }

// Checks the index, then the argument count, then runs the kernel. The order matters: the row
// cannot be read before the index is known to be in range, and the kernels read args[0]
// unconditionally.
ScalarResult evaluate_blob_function(uint8_t index, std::span<const Value> args) {
  if (index >= kBlobFunctions.size()) return std::unexpected(fmt::format("Unknown Blob function index {}", index));
  const BlobRow& row = kBlobFunctions[index];
  // Unlike the Array and Hash rows, these declare a minimum of 1 and leave the count to this
  // check. Extra arguments pass and are ignored.
  if (args.size() < row.min_args) return std::unexpected(missing_arguments_text(row.names[0], row.min_args));
  return row.kernel(args);
}

}  // namespace tolv
