/*
 * Gives BoundForeach its member-wise copy, move and destruction out of line; a copy duplicates the
 * body's statements but shares the expression's tree, since that is held by a shared handle.
 */
#include "core/binder/bound_statement.h"

namespace tolv::binder {

// BoundForeach holds BoundStatements, complete only here.
BoundForeach::BoundForeach(std::string variable, BoundExprHandle expression, std::vector<BoundStatement> body)
    : variable(std::move(variable)), expression(std::move(expression)), body(std::move(body)) {}
BoundForeach::BoundForeach(const BoundForeach&) = default;
BoundForeach::BoundForeach(BoundForeach&&) noexcept = default;
BoundForeach& BoundForeach::operator=(const BoundForeach&) = default;
BoundForeach& BoundForeach::operator=(BoundForeach&&) noexcept = default;
BoundForeach::~BoundForeach() = default;

}  // namespace tolv::binder
