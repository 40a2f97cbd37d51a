#include "core/common/columnar/arrow_runtime.h"

#include <arrow/compute/initialize.h>

namespace tolv {

std::expected<void, std::string> ensure_arrow_compute() {
  // A function-local static runs its initialiser exactly once, even when
  // several threads arrive together.
  static const arrow::Status status = arrow::compute::Initialize();
  if (!status.ok()) return std::unexpected(status.ToString());
  return {};
}

}  // namespace tolv
