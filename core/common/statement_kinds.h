// Kinds a statement names that every layer after the parser carries as
// written: the direction of a relationship step in a pattern and what an
// extension statement does. The syntax tree, the bound tree and the plan
// records share these, so no layer reads another's enum for them.
#pragma once

#include <cstdint>

namespace tolv {

// `(a)-[]->(b)`, `(a)<-[]-(b)`, `(a)-[]-(b)`.
enum class Direction : std::uint8_t { LeftToRight, RightToLeft, Both };

// INSTALL, LOAD and UNINSTALL of an extension.
enum class ExtensionAction : std::uint8_t { Install, Load, Uninstall };

}  // namespace tolv
