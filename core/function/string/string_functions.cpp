#include "core/function/string/string_functions.h"

#include <fmt/format.h>

namespace tolv {

// The text functions are not part of this build yet; every index answers
// with an error text so that a call fails cleanly instead of doing nothing.
ScalarResult evaluate_string_function(uint8_t index, std::span<const Value> /*args*/) {
  return std::unexpected(fmt::format("String function {} is not available in this build", index));
}

}  // namespace tolv
