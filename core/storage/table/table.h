// What node and rel tables share: the column definition as the storage
// keeps it, and the column-name rule of ADD COLUMN.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/types.h"

namespace tolv {

struct StorageColumn {
  std::string name;
  bool is_primary_key = false;
  uint8_t compression = static_cast<uint8_t>(CompressionType::Uncompressed);  // CompressionType code
  uint8_t logical_type = static_cast<uint8_t>(LogicalType::Any);               // LogicalType code
  friend bool operator==(const StorageColumn&, const StorageColumn&) = default;
};

// Column names match ASCII case-insensitively (A-Z equal a-z, other bytes
// exactly).
bool same_column_name(std::string_view a, std::string_view b);

}  // namespace tolv
