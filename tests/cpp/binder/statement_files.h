// The statements of the statement-test files and the bound expressions of
// a bound statement, for tests that walk every expression those files hold
// (definitions in binder/query/bound_expr_test.cpp).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/binder/bound_statement.h"

namespace tolv::binder::bound_expr_test {

// The statement texts of a statement-test file, in file order.
std::vector<std::string> statement_texts(const std::filesystem::path& path);

// Every statement-test file, sorted.
std::vector<std::filesystem::path> statement_files();

// Every bound expression of a statement with the parser tree it keeps.
void each_bound(const BoundStatement& s, const std::function<void(const BoundExpression&)>& visit);

}  // namespace tolv::binder::bound_expr_test
