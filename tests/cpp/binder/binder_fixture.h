// A small catalog and helpers shared by the binder tests: statements go
// through parse_query and bind_statement as the connection runs them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/binder/bind_statement.h"
#include "core/parser/parse_query.h"

namespace tolv::binder::testing {

inline CatalogColumn column(std::string name, LogicalType type, bool pk = false) {
  CatalogColumn c;
  c.name = std::move(name);
  c.logical_type = type;
  c.is_primary_key = pk;
  return c;
}

// Person(id PK, name STRING, age INT64, flag BOOL) id 0, City(id PK, name)
// id 1, KNOWS(since INT64) Person->Person id 2, LIVES_IN() Person->City id 3,
// sequence seq id 4.
class BinderTest : public ::testing::Test {
 protected:
  BinderTest() : shared_(std::make_shared<SharedCatalog>()), context_{shared_} {
    Catalog& c = shared_->catalog;
    c.create_node_table("Person", {column("id", LogicalType::Int64, true), column("name", LogicalType::String),
                                   column("age", LogicalType::Int64), column("flag", LogicalType::Bool)});
    c.create_node_table("City", {column("id", LogicalType::Int64, true), column("name", LogicalType::String)});
    c.create_rel_table("KNOWS", 0, 0, {column("since", LogicalType::Int64)});
    c.create_rel_table("LIVES_IN", 0, 1, {});
    c.create_sequence("seq", 1, 1, 1, 100, false);
  }

  Catalog& catalog() { return shared_->catalog; }

  std::expected<BoundStatement, BindError> bind(std::string_view text) {
    auto statement = parser::parse_query(text);
    if (!statement) {
      ADD_FAILURE() << "parse failed: " << statement.error().message;
      return std::unexpected(BindError::message("<parse error>"));
    }
    return bind_statement(context_, std::move(*statement));
  }

  // The error text, or "<bound>".
  std::string error(std::string_view text) {
    auto bound = bind(text);
    return bound ? std::string("<bound>") : bound.error().to_string();
  }

  // The bound query of a statement that must bind to kind Query.
  BoundQuery query(std::string_view text) {
    auto bound = bind(text);
    if (!bound) {
      ADD_FAILURE() << text << ": " << bound.error().to_string();
      return {};
    }
    auto* q = bound->as<BoundQuery>();
    if (q == nullptr) {
      ADD_FAILURE() << text << ": not a query";
      return {};
    }
    return std::move(*q);
  }

  // Clause tags of a bound query, e.g. "0 2 1" for Match, Where, Return.
  std::string tags(std::string_view text) {
    std::string out;
    for (const BoundClause& c : query(text).clauses) {
      if (!out.empty()) out += ' ';
      out += std::to_string(c.tag());
    }
    return out;
  }

  std::shared_ptr<SharedCatalog> shared_;
  BinderContext context_;
};

struct ErrorCase {
  const char* text;
  const char* error;  // "<bound>" when the statement must bind
};

}  // namespace tolv::binder::testing
