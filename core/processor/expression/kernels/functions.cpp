// Dispatch of built-in calls to their column kernels, coalesce/ifnull, and
// the helpers the kernels share.
#include "core/processor/expression/kernels/functions.h"

#include <arrow/api.h>
#include <arrow/util/bitmap_ops.h>

#include "core/function/logic/logic_functions.h"

namespace tolv::processor {

namespace function_kernels {

std::shared_ptr<arrow::Buffer> validity_from_zero(const arrow::Array& array) {
  const arrow::ArrayData& data = *array.data();
  if (array.null_count() == 0 || data.buffers.empty() || !data.buffers[0]) return nullptr;
  if (data.offset == 0) return data.buffers[0];
  auto copied = arrow::internal::CopyBitmap(arrow::default_memory_pool(), data.buffers[0]->data(), data.offset,
                                            data.length);
  if (!copied.ok()) throw std::bad_alloc();
  return std::move(*copied);
}

Column column_like(const arrow::Array& like, std::shared_ptr<arrow::DataType> type,
                   std::shared_ptr<arrow::Buffer> values) {
  auto data = arrow::ArrayData::Make(std::move(type), like.length(), {validity_from_zero(like), std::move(values)},
                                     like.null_count());
  auto array = arrow::MakeArray(std::move(data));
  const PhysicalType physical = physical_type_of_array(*array);
  return {std::move(array), physical};
}

namespace {

// The first non-Null argument of each row, for arguments of one Arrow type
// whose values read back as the kind `values_to_column` gives that type.
template <typename ArrowT>
Column first_valid(std::span<const arrow::Array* const> args, int64_t rows) {
  using ArrayT = typename arrow::TypeTraits<ArrowT>::ArrayType;
  typename arrow::TypeTraits<ArrowT>::BuilderType builder;
  if (!builder.Reserve(rows).ok()) throw std::bad_alloc();
  for (int64_t r = 0; r < rows; ++r) {
    const ArrayT* chosen = nullptr;
    for (const arrow::Array* a : args) {
      if (a->IsValid(r)) {
        chosen = static_cast<const ArrayT*>(a);
        break;
      }
    }
    arrow::Status status;
    if (chosen == nullptr) {
      status = builder.AppendNull();
    } else if constexpr (std::is_same_v<ArrowT, arrow::StringType>) {
      status = builder.Append(chosen->GetView(r));
    } else {
      status = builder.Append(chosen->Value(r));
    }
    if (!status.ok()) throw std::bad_alloc();
  }
  std::shared_ptr<arrow::Array> out;
  if (!builder.Finish(&out).ok()) throw std::bad_alloc();
  const PhysicalType physical = physical_type_of_array(*out);
  return {std::move(out), physical};
}

// coalesce / ifnull: a column of no value never supplies one, so it is
// left out; the rest must share one plain type.
std::optional<Column> coalesce_kernel(std::span<const Column> args, int64_t rows) {
  std::vector<const arrow::Array*> present;
  for (const Column& c : args) {
    if (c.array->null_count() < rows) present.push_back(c.array.get());
  }
  if (present.empty()) return null_column(static_cast<uint64_t>(rows));
  const arrow::DataType& type = *present.front()->type();
  for (const arrow::Array* a : present) {
    if (!a->type()->Equals(type)) return std::nullopt;
  }
  switch (type.id()) {
    case arrow::Type::BOOL: return first_valid<arrow::BooleanType>(present, rows);
    case arrow::Type::INT64: return first_valid<arrow::Int64Type>(present, rows);
    case arrow::Type::UINT64: return first_valid<arrow::UInt64Type>(present, rows);
    case arrow::Type::DOUBLE: return first_valid<arrow::DoubleType>(present, rows);
    case arrow::Type::STRING: return first_valid<arrow::StringType>(present, rows);
    default: return std::nullopt;
  }
}

}  // namespace

}  // namespace function_kernels

std::optional<Column> function_kernel(const ScalarFunction& function, std::span<const Column> args, uint64_t rows) {
  namespace fk = function_kernels;
  if (function.is_custom() || args.empty()) return std::nullopt;
  const auto n = static_cast<int64_t>(rows);
  for (const Column& c : args) {
    if (!c.array || c.array->length() != n) return std::nullopt;
  }
  const auto misc = [&](MiscFunction f) {
    return function.category == FunctionCategory::Misc && function.index == static_cast<uint8_t>(f);
  };
  std::optional<Column> (*kernel)(uint8_t, std::span<const Column>, int64_t) = nullptr;
  switch (function.category) {
    case FunctionCategory::Arithmetic: kernel = fk::arithmetic_kernel; break;
    case FunctionCategory::Cast: kernel = fk::cast_kernel; break;
    case FunctionCategory::String: kernel = fk::string_kernel; break;
    default: break;
  }
  std::optional<Column> done;
  if (misc(MiscFunction::Coalesce) || misc(MiscFunction::IfNull)) {
    done = fk::coalesce_kernel(args, n);
  } else if (kernel != nullptr || misc(MiscFunction::Size)) {
    // A column of no value makes every row Null without a call.
    for (const Column& c : args) {
      if (c.array->null_count() == n) return null_column(rows);
    }
    done = kernel != nullptr ? kernel(function.index, args, n) : fk::size_kernel(args, n);
  }
  // A result without a value is typed as the row path types it.
  if (done && done->array->null_count() == n) return null_column(rows);
  return done;
}

}  // namespace tolv::processor
