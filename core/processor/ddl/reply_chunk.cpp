#include "core/processor/ddl/reply_chunk.h"

#include "core/common/columnar/arrow_vector.h"

namespace tolv::processor {
namespace {

DataChunk one_text_row(std::string text) {
  const Value value = Value::string(std::move(text));
  DataChunk chunk({values_to_arrow(std::span<const Value>(&value, 1))}, {PhysicalType::String});
  return chunk;
}

std::vector<DataChunk> named(std::string text, std::string name) {
  std::vector<DataChunk> out;
  out.push_back(one_text_row(std::move(text)));
  out.front().set_field_names({std::move(name)});
  return out;
}

}  // namespace

std::vector<DataChunk> make_result_chunk(std::string text) { return named(std::move(text), "result"); }

std::vector<DataChunk> make_message_chunk(std::string text) { return named(std::move(text), "message"); }

std::vector<DataChunk> make_plan_text_chunk(std::string text) {
  std::vector<DataChunk> out;
  out.push_back(one_text_row(std::move(text)));
  return out;
}

}  // namespace tolv::processor
