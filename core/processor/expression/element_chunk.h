// The chunk over which list predicates and lambdas evaluate their bodies:
// one row per list element of every row, the element bound to a variable
// as the first column and the outer row's columns after it (taken by the
// element's parent row), so a body sees its own variable first and every
// outer column too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

struct ElementChunk {
  DataChunk chunk;
  // For each element row, the outer row it came from.
  std::vector<uint32_t> parent;
};

// `bound` holds one column of values per variable (each with one value per
// element row) named by `names`; they precede the outer columns.
ExecResult<ElementChunk> element_chunk(const DataChunk& outer, std::vector<uint32_t> parent,
                                       const std::vector<std::string>& names, const std::vector<Values>& bound);

}  // namespace tolv::processor
