#include "core/processor/column_demand.h"

#include <algorithm>
#include <span>

#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

namespace {

using planner::LogicalOperator;

// How an operator treats the running chunks: passes them on (adding the
// names it reads to `reads`, when given), replaces them by what it
// computes, or is not understood.
enum class Passage { Through, Ends, Unknown };

Passage passage(const LogicalOperator& op, ColumnDemand* reads) {
  const auto add = [reads](const binder::BoundExpr& e) {
    if (reads != nullptr) reads->add_expression(e);
  };
  const auto add_id = [reads](const std::string& variable) {
    if (reads != nullptr) reads->names.push_back(variable + "._id");
  };
  if (const auto* f = op.as<planner::LogicalFilter>()) {
    if (!f->children.empty()) return Passage::Unknown;
    add(*f->expression);
    return Passage::Through;
  }
  if (const auto* l = op.as<planner::LogicalLimit>()) return l->children.empty() ? Passage::Through : Passage::Unknown;
  if (const auto* f = op.as<planner::LogicalFlatten>()) return f->children.empty() ? Passage::Through : Passage::Unknown;
  if (const auto* o = op.as<planner::LogicalOrderBy>()) {
    if (!o->children.empty()) return Passage::Unknown;
    for (const auto& key : o->sort_keys) add(*key.first);
    return Passage::Through;
  }
  if (const auto* t = op.as<planner::LogicalTopK>()) {
    if (!t->children.empty()) return Passage::Unknown;
    for (const auto& key : t->sort_keys) add(*key.first);
    return Passage::Through;
  }
  if (const auto* p = op.as<planner::LogicalProjection>()) {
    if (!p->children.empty()) return Passage::Unknown;
    if (p->expressions.empty()) return Passage::Through;
    for (const auto& item : p->expressions) add(*item.bound);
    return Passage::Ends;
  }
  if (const auto* a = op.as<planner::LogicalAggregate>()) {
    if (!a->children.empty()) return Passage::Unknown;
    for (const auto& key : a->group_by) add(*key);
    // A Star argument counts rows and reads no column.
    for (const auto& call : a->aggregates) {
      for (const binder::BoundExpr& arg : call.args()) {
        if (!arg.is<binder::BoundExpr::Star>()) add(arg);
      }
    }
    return Passage::Ends;
  }
  if (const auto* set = op.as<planner::LogicalSet>()) {
    // A SET reads its targets' ids and what its items read; it hands on the
    // targets' columns as it reads them from the table after writing
    // (`demand_after` drops them from the demand on its output first), and
    // every other input column as it came.
    if (set->variable.empty()) return Passage::Unknown;
    add_id(set->variable);
    for (const auto& item : set->items) add(*item.value);
    return Passage::Through;
  }
  if (const auto* x = op.as<planner::LogicalExtend>()) {
    // A step reads its bound node's offsets and adds its own columns.
    add_id(x->bound_node_var);
    return Passage::Through;
  }
  if (const auto* w = op.as<planner::LogicalRecursiveExtend>()) {
    // A walk reads its sources' offsets, a bound destination's and a path
    // head's, adds its own columns and carries only the input columns
    // read after it.
    add_id(w->source_var);
    if (w->bound_target_var) add_id(*w->bound_target_var);
    if (w->head_node_var) add_id(*w->head_node_var);
    if (w->head_edge_var) {
      add_id(*w->head_edge_var);
      if (reads != nullptr) reads->names.push_back(*w->head_edge_var + "._rels");
    }
    return Passage::Through;
  }
  return Passage::Unknown;
}

void add_name(ColumnDemand& demand, std::string name) {
  // A decimal name selects a column by position: every column counts.
  if (column_position_of_name(name)) {
    demand.read_all();
    return;
  }
  demand.names.push_back(std::move(name));
}

// Whether `name` is "{variable}" or "{variable}.{...}".
bool names_variable(std::string_view name, std::string_view variable) {
  return name.starts_with(variable) && (name.size() == variable.size() || name[variable.size()] == '.');
}

// Whether `except` (sorted) holds `variable`.
bool excepted(const std::vector<std::string>& except, std::string_view variable) {
  if (except.empty()) return false;
  const auto it = std::lower_bound(except.begin(), except.end(), variable,
                                   [](const std::string& v, std::string_view x) { return std::string_view(v) < x; });
  return it != except.end() && *it == variable;
}

// Whether `name` is "{prefix}.{column}".
bool is_dotted(std::string_view name, std::string_view prefix, std::string_view column) {
  return name.size() == prefix.size() + 1 + column.size() && name[prefix.size()] == '.' && name.starts_with(prefix) &&
         name.ends_with(column);
}

// A relationship read as a whole carries its ends' ids (pattern_tables.h):
// the steps at or before the demanded position that bind a relationship
// read so, with an arrow, keep both ends' "_id". (Everything reads every
// id but a SET target's, which that SET reads itself.)
void add_relationship_ends(std::span<const LogicalOperator> bound, ColumnDemand& demand) {
  if (demand.everything) return;
  for (const LogicalOperator& op : bound) {
    const auto* x = op.as<planner::LogicalExtend>();
    if (x == nullptr || x->rel_var.empty() || x->direction == planner::Direction::Both) continue;
    if (std::find(demand.names.begin(), demand.names.end(), x->rel_var) == demand.names.end()) continue;
    demand.names.push_back(x->bound_node_var + "._id");
    demand.names.push_back(x->dst_node_var + "._id");
  }
}

}  // namespace

bool ColumnDemand::reads(std::string_view prefix, std::string_view column) const {
  if (reads_whole(prefix, column)) return true;
  return std::any_of(fields.begin(), fields.end(),
                     [&](const auto& read) { return is_dotted(read.first, prefix, column); });
}

std::optional<std::vector<std::string>> ColumnDemand::struct_fields(std::string_view prefix,
                                                                   std::string_view column) const {
  if (reads_whole(prefix, column)) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& [property, field] : fields) {
    if (is_dotted(property, prefix, column)) out.push_back(field);
  }
  if (out.empty()) return std::nullopt;
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool ColumnDemand::reads_whole(std::string_view prefix, std::string_view column) const {
  if (everything && !excepted(except, prefix)) return true;
  const auto is_field = [&](std::string_view name) { return is_dotted(name, prefix, column); };
  // A few names (most demands): one pass over them.
  constexpr size_t kScanned = 8;
  if (names.size() <= kScanned) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return name == prefix || is_field(name); });
  }
  if (std::binary_search(names.begin(), names.end(), prefix)) return true;
  // "prefix.column" searched in place, without building the string.
  const auto dotted_less = [&](const std::string& name) {
    const std::string_view n = name;
    const size_t head = std::min(n.size(), prefix.size());
    if (const int c = n.substr(0, head).compare(prefix.substr(0, head)); c != 0) return c < 0;
    if (n.size() <= prefix.size()) return true;  // a proper prefix (or equal) sorts first
    if (n[prefix.size()] != '.') return static_cast<unsigned char>(n[prefix.size()]) < static_cast<unsigned char>('.');
    return n.substr(prefix.size() + 1) < column;
  };
  const auto it = std::partition_point(names.begin(), names.end(), dotted_less);
  return it != names.end() && is_field(*it);
}

void ColumnDemand::read_all() {
  everything = true;
  except.clear();
}

void ColumnDemand::drop_variable(const std::string& variable) {
  std::erase_if(names, [&](const std::string& name) { return names_variable(name, variable); });
  std::erase_if(fields, [&](const auto& read) { return names_variable(read.first, variable); });
  if (!everything || excepted(except, variable)) return;
  except.insert(std::upper_bound(except.begin(), except.end(), variable), variable);
}

void ColumnDemand::add_expression(const binder::BoundExpr& e) {
  using B = binder::BoundExpr;
  if (all_read()) return;
  if (const auto* v = e.as<B::ColumnRef>()) {
    add_name(*this, v->name);
  } else if (const auto* p = e.as<B::PropertyRef>()) {
    const B& object = e.children.front();
    const auto* inner = object.as<B::PropertyRef>();
    const auto* inner_base = inner != nullptr ? object.children.front().as<B::ColumnRef>() : nullptr;
    if (const auto* base = object.as<B::ColumnRef>()) {
      // The evaluator reads "v.k", else a struct column named v (which no
      // scan makes: it names only "v.k"); never a bare "k".
      add_name(*this, base->name + "." + p->key);
    } else if (inner_base != nullptr) {
      // `v.k.f`: property "v.k" read for its field f alone; the bare key
      // as below (the evaluator looks for a column "f" first).
      std::string property = inner_base->name + "." + inner->key;
      if (column_position_of_name(property)) {
        read_all();
        return;
      }
      fields.emplace_back(std::move(property), p->key);
      add_name(*this, p->key);
    } else {
      add_expression(object);
      add_name(*this, p->key);
    }
  } else if (e.is<B::Constant>() || e.is<B::Parameter>()) {
    // reads no column
  } else if (e.is<B::Star>() || e.is<B::Exists>()) {
    // Star, EXISTS subquery: reads whatever the row holds.
    read_all();
  } else {
    // Calls, operators, lists, maps, CASE, list predicates, lambdas: what
    // their operands read.
    for (const B& child : e.children) add_expression(child);
  }
}

void ColumnDemand::add(const ColumnDemand& other) {
  if (all_read()) return;
  if (other.all_read()) {
    read_all();
    return;
  }
  if (other.everything) {
    // Either reads it: a variable stays excepted where both except it.
    if (everything) {
      std::erase_if(except, [&](const std::string& v) { return !excepted(other.except, v); });
    } else {
      everything = true;
      except = other.except;
    }
  }
  names.insert(names.end(), other.names.begin(), other.names.end());
  fields.insert(fields.end(), other.fields.begin(), other.fields.end());
}

void ColumnDemand::normalize() {
  if (everything) {
    // A variable read as a whole is no exception; only the reads of the
    // excepted variables' columns tell anything.
    std::erase_if(except,
                  [&](const std::string& v) { return std::find(names.begin(), names.end(), v) != names.end(); });
    const auto of_excepted = [&](std::string_view name) {
      return std::any_of(except.begin(), except.end(), [&](const std::string& v) { return names_variable(name, v); });
    };
    std::erase_if(names, [&](const std::string& name) { return !of_excepted(name); });
    std::erase_if(fields, [&](const auto& read) { return !of_excepted(read.first); });
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::sort(fields.begin(), fields.end());
  fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
}

bool demand_reads_tail(std::span<const LogicalOperator> operators, size_t index) {
  for (size_t i = index + 1; i < operators.size(); ++i) {
    if (passage(operators[i], nullptr) != Passage::Through) return false;
  }
  return true;
}

ColumnDemand demand_after(std::span<const LogicalOperator> operators, size_t index, const ColumnDemand& tail) {
  // The operators that pass the chunks on, up to the one that ends them
  // (whose reads are the whole demand after it), one not understood (which
  // may read everything) or the plan's end (the caller's demand).
  size_t end = index + 1;
  Passage last = Passage::Through;
  for (; end < operators.size(); ++end) {
    last = passage(operators[end], nullptr);
    if (last != Passage::Through) break;
  }
  ColumnDemand demand(false, {});
  if (last == Passage::Ends) {
    passage(operators[end], &demand);
  } else if (last == Passage::Unknown) {
    demand.read_all();
  } else {
    demand.add(tail);
  }
  // Back from there: a SET's target columns read after it are none of its
  // input's (it reads them back from the table); a relationship read as a
  // whole there still needs its ends' ids from its input.
  const auto bound = operators.first(index + 1);
  for (size_t j = end; j-- > index + 1;) {
    if (const auto* set = operators[j].as<planner::LogicalSet>()) {
      add_relationship_ends(bound, demand);
      demand.drop_variable(set->variable);
    }
    passage(operators[j], &demand);
  }
  add_relationship_ends(bound, demand);
  demand.normalize();
  return demand;
}

ColumnDemand demand_of_children(const LogicalOperator& op, const ColumnDemand& after) {
  if (const auto* j = op.as<planner::LogicalHashJoin>()) {
    // The output joins both sides' columns; the keys read either side. A
    // join gives no rows for two sides without columns, so a key side that
    // names no column (a constant) keeps every column.
    ColumnDemand demand = after;
    for (const binder::BoundExprHandle& key : j->join_keys) {
      if (!key->is<binder::BoundExpr::BinaryOp>()) return ColumnDemand::all();
      for (const binder::BoundExpr& side : key->children) {
        ColumnDemand names;
        names.everything = false;
        names.add_expression(side);
        if (!names.everything && names.names.empty() && names.fields.empty()) return ColumnDemand::all();
      }
      demand.add_expression(*key);
    }
    demand.normalize();
    return demand;
  }
  if (op.is<planner::LogicalCrossProduct>() || op.is<planner::LogicalAccumulate>()) {
    if (const auto* a = op.as<planner::LogicalAccumulate>(); a != nullptr && (!a->flat_exprs.empty() || a->mark)) {
      return ColumnDemand::all();
    }
    return after;
  }
  if (const auto* f = op.as<planner::LogicalFlatten>()) return f->children.empty() ? ColumnDemand::all() : after;
  if (const auto* p = op.as<planner::LogicalProjection>()) {
    if (p->children.empty()) return ColumnDemand::all();
    if (p->expressions.empty()) return after;
    ColumnDemand demand;
    demand.everything = false;
    for (const auto& item : p->expressions) demand.add_expression(*item.bound);
    demand.normalize();
    return demand;
  }
  return ColumnDemand::all();
}

bool reads_field(const ColumnDemand* demand, std::string_view name) {
  if (demand == nullptr || demand->all_read()) return true;
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return true;
  return demand->reads(name.substr(0, dot), name.substr(dot + 1));
}

}  // namespace tolv::processor
