// RETURN / WITH parts: projected items, ORDER BY, LIMIT and SKIP.
#include <string>

#include "core/parser/builder/builders.h"

namespace tolv::parser {

using ast::Expression;

Built<std::vector<ast::ReturnItem>> build_return_items(Pair pair, std::uint32_t depth) {
  std::vector<ast::ReturnItem> items;
  items.reserve(pair.child_count());  // one item per child at most
  for (const Pair item : pair.children()) {
    if (item.rule() != Rule::return_item) continue;
    // expression ~ ("AS" ~ identifier)?: the item is built in place.
    std::optional<Pair> expression;
    std::optional<Pair> alias;
    for (const Pair c : item.children()) {
      if (c.rule() == Rule::expression) {
        expression = c;
      } else if (c.rule() == Rule::identifier) {
        alias = c;
      }
    }
    if (!expression) continue;
    auto built = build_expression(*expression, depth);
    if (!built) return fail(built.error());
    ast::ReturnItem& added = items.emplace_back(std::move(*built));
    if (alias) added.alias.emplace(alias->trimmed_text());
    added.text = expression->trimmed_text();
  }
  // RETURN * (the star leaves no pair), or nothing buildable.
  if (items.empty()) items.push_back(ast::ReturnItem{Expression(Expression::Star{}), std::nullopt, {}});
  return items;
}

// A sort key that cannot be built fails the statement like a projected item
// would: dropping the ORDER BY would return rows in an order nobody asked for.
Built<std::optional<std::vector<ast::OrderByItem>>> build_order_by(Pair pair, std::uint32_t depth) {
  const auto order_by = pair.first_child(Rule::order_by);
  if (!order_by) return std::optional<std::vector<ast::OrderByItem>>();
  std::vector<ast::OrderByItem> items;
  for (const Pair sort_item : order_by->children()) {
    if (sort_item.rule() != Rule::sort_item) continue;
    bool ascending = true;
    std::optional<Expression> expression;
    for (const Pair c : sort_item.children()) {
      if (c.rule() == Rule::sort_dir) {
        ascending = c.trimmed_text() == "ASC";
      } else if (c.rule() == Rule::expression) {
        auto built = build_expression(c, depth);
        if (!built) return fail(built.error());
        expression = std::move(*built);
      }
    }
    if (expression) items.push_back(ast::OrderByItem{std::move(*expression), ascending});
  }
  if (items.empty()) return std::optional<std::vector<ast::OrderByItem>>();
  return std::optional<std::vector<ast::OrderByItem>>(std::move(items));
}

Built<SkipLimit> build_skip_limit(Pair pair) {
  SkipLimit result;
  const auto limit = pair.first_child(Rule::limit);
  if (!limit) return result;
  for (const Pair c : limit->children()) {
    if (c.rule() == Rule::integer) {
      if (result.limit) continue;
      const std::string_view text = c.trimmed_text();
      auto v = read_uint64(text);
      if (!v) return fail("LIMIT must be a non-negative 64-bit integer, got `" + std::string(text) + "`");
      result.limit = *v;
    } else if (c.rule() == Rule::offset) {
      for (const Pair n : c.children()) {
        if (n.rule() != Rule::integer) continue;
        const std::string_view text = n.trimmed_text();
        auto v = read_uint64(text);
        if (!v) return fail("SKIP must be a non-negative 64-bit integer, got `" + std::string(text) + "`");
        result.skip = *v;
      }
    }
  }
  return result;
}

}  // namespace tolv::parser
