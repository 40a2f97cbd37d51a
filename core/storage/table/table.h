// What node and rel tables share: the column definition as the storage
// keeps it, and the column-name rule of ADD COLUMN.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/common/column_type.h"
#include "core/common/types.h"

namespace tolv {

struct StorageColumn {
  std::string name;
  bool is_primary_key = false;
  uint8_t compression = static_cast<uint8_t>(CompressionType::Uncompressed);  // CompressionType code
  uint8_t logical_type = static_cast<uint8_t>(LogicalType::Any);               // LogicalType code
  // The declared type with its element types for a nested column whose
  // catalog entry keeps them (column_type.h); null otherwise. Shared and
  // never changed, so copies of the column list stay cheap.
  std::shared_ptr<const ColumnType> declared = nullptr;
  friend bool operator==(const StorageColumn& a, const StorageColumn& b) {
    const bool same_declared = a.declared == b.declared || (a.declared && b.declared && *a.declared == *b.declared);
    return a.name == b.name && a.is_primary_key == b.is_primary_key && a.compression == b.compression &&
           a.logical_type == b.logical_type && same_declared;
  }
};

// Column names match ASCII case-insensitively (A-Z equal a-z, other bytes
// exactly).
bool same_column_name(std::string_view a, std::string_view b);

}  // namespace tolv
