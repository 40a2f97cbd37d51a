// The submodule `spread`: spreading activation over edge lists.
#include "core/algo/spreading_activation.h"
#include "src/binding/call.h"
#include "src/binding/convert.h"
#include "src/binding/module_builder.h"
#include "src/graph_args.h"
#include "src/submodules.h"

namespace tolv::module {

namespace {

using namespace tolv::binding;

// The index of each entry is its index in `bound`. The two tables differ from index 3 on: `decay`
// is 3 here but 4 in kBatchParams, where `depth` comes first.
constexpr Param kSpreadParams[] = {{"edges"},         {"num_nodes"},        {"seeds"},         {"decay", false},
                                   {"threshold", false}, {"max_hops", false}, {"weights", false}};
constexpr Param kBatchParams[] = {{"edges"},          {"num_nodes"},        {"start_ids"},       {"depth", false},
                                  {"decay", false},   {"threshold", false}, {"k_per_seed", false}};

// Order and repeated nodes are kept, and positions are not compared with num_nodes here.
std::vector<algo::Seed> to_seeds(PyObject* object) {
  check_sequence(object);
  std::vector<algo::Seed> seeds;
  for_each_item(object, [&](PyObject* item) {
    const auto [node, activation] = to_pair(item);
    // The node is converted before the activation, so its error wins when both are bad.
    const std::uint64_t position = to_u64(node);
    seeds.push_back({position, to_f64(activation)});
  });
  return seeds;
}

// T follows from the fallback unless it is given. A plain 0.5 gives double, but an integer literal
// such as 3 would give int, and the cast would then cut 5000000000 to 705032704; that is why the
// integer settings name std::uint64_t explicitly.
template <class T, class Convert>
T optional_argument(PyObject* object, const char* name, T fallback, Convert convert) {
  // Only an omitted argument is null; an explicit None goes on to the conversion.
  if (object == nullptr) return fallback;
  return argument(name, [&] { return static_cast<T>(convert(object)); });
}

// Returns a new reference to a list with one tuple per activation, in the order given.
PyObject* to_triples(const std::vector<algo::Activation>& activations) {
  py::list out(activations.size());
  for (std::size_t i = 0; i < activations.size(); ++i) {
    const auto& a = activations[i];
    py::object node = py::reinterpret_steal<py::object>(new_int(a.node));
    py::object value = py::reinterpret_steal<py::object>(new_float(a.activation));
    py::object hop = py::reinterpret_steal<py::object>(new_int(a.hop));
    // All three values exist before any is released, so a failure while creating the third still
    // frees the first two. release() passes their references to new_tuple.
    PyObject* tuple = new_tuple({node.release().ptr(), value.release().ptr(), hop.release().ptr()});
    // Steals the reference to `tuple`, so nothing is left to release in this iteration.
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), tuple);
  }
  return out.release().ptr();
}

PyObject* spread_activation(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    const auto bound = bind<7>({"spread_activation", kSpreadParams}, args, nargs, kwnames);
    const auto edges = argument("edges", [&] { return to_edges(bound[0]); });
    const std::uint64_t num_nodes = argument("num_nodes", [&] { return to_u64(bound[1]); });
    const auto seeds = argument("seeds", [&] { return to_seeds(bound[2]); });
    algo::SpreadSettings settings;
    settings.decay = optional_argument(bound[3], "decay", 0.5, to_f64);
    settings.threshold = optional_argument(bound[4], "threshold", 0.01, to_f64);
    settings.max_hops = optional_argument<std::uint64_t>(bound[5], "max_hops", 3, to_u64);
    std::optional<graph::EdgeWeights> weights;
    // Here None counts the same as an omitted argument, matching the `weights=None` of the
    // signature. The other optional arguments have no such case.
    if (bound[6] != nullptr && bound[6] != Py_None) {
      weights = argument("weights", [&] { return to_edge_weights(bound[6]); });
    }
    // A null pointer stands for no weights, while an empty mapping still gives a non-null pointer
    // to an empty set of weights. The pointer refers to the local optional, which outlives the
    // call.
    const auto result = graph_checked(algo::spread_activation_core(edges, num_nodes, seeds, settings,
                                                                   weights ? &*weights : nullptr));
    return to_triples(result);
  });
}

PyObject* batch_spread(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    const auto bound = bind<7>({"batch_spread", kBatchParams}, args, nargs, kwnames);
    const auto edges = argument("edges", [&] { return to_edges(bound[0]); });
    const std::uint64_t num_nodes = argument("num_nodes", [&] { return to_u64(bound[1]); });
    const auto start_ids = argument("start_ids", [&] { return to_u64_vector(bound[2]); });
    algo::SpreadSettings settings;
    // `depth` fills the same setting as `max_hops` in spread_activation, but the defaults differ:
    // 1 hop and a decay of 0.85 here, against 3 hops and 0.5 there.
    settings.max_hops = optional_argument<std::uint64_t>(bound[3], "depth", 1, to_u64);
    settings.decay = optional_argument(bound[4], "decay", 0.85, to_f64);
    settings.threshold = optional_argument(bound[5], "threshold", 0.01, to_f64);
    const std::uint64_t k_per_seed = optional_argument<std::uint64_t>(bound[6], "k_per_seed", 20, to_u64);
    const auto runs = graph_checked(algo::batch_spread_core(edges, num_nodes, start_ids, settings, k_per_seed));
    // The dict keeps the order of `runs`. Setting a key that is already present replaces its
    // value, so the last run for an id would be the one that stays.
    py::dict out;
    for (const auto& [id, activations] : runs) {
      py::object key = py::reinterpret_steal<py::object>(new_int(id));
      py::object value = py::reinterpret_steal<py::object>(to_triples(activations));
      // The dict takes its own references, so `key` and `value` release theirs when the iteration
      // ends.
      if (PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) != 0) throw_python_error();
    }
    return out.release().ptr();
  });
}


// The defaults in these signatures repeat the literals passed to optional_argument above and have
// to be changed together with them. The entries need static storage because the function objects
// point to them.
PyMethodDef kSpreadFunctions[] = {
    {"spread_activation", as_method(spread_activation), kFastCall,
     "spread_activation(edges, num_nodes, seeds, decay=0.5, threshold=0.01, max_hops=3, weights=None)\n--\n\n"
     "Run spread activation on a graph.\n\n"
     "- `edges`: list of `(src, dst)` tuples (undirected \u2014 both directions added).\n"
     "- `num_nodes`: total number of nodes.\n"
     "- `seeds`: list of `(node_position, initial_activation)` tuples.\n"
     "- `decay`: decay factor per hop (default 0.5).\n"
     "- `threshold`: minimum activation to propagate (default 0.01).\n"
     "- `max_hops`: maximum propagation depth (default 3).\n"
     "- `weights`: optional `{(src, dst): float}` edge weight map.\n\n"
     "Returns list of `(node_position, activation_score, hop_reached)` tuples."},
    {"batch_spread", as_method(batch_spread), kFastCall,
     "batch_spread(edges, num_nodes, start_ids, depth=1, decay=0.85, threshold=0.01, k_per_seed=20)\n--\n\n"
     "Run batch spread activation on a graph.\n\n"
     "Builds the CSR adjacency once, then runs BFS from every seed independently.\n"
     "Much faster than N individual `spread_activation()` calls when the graph\n"
     "fits in memory.\n\n"
     "- `edges`: list of `(src, dst)` tuples.\n"
     "- `num_nodes`: total number of nodes.\n"
     "- `start_ids`: list of node positions to spread from.\n"
     "- `depth`: max BFS depth per seed (default 1).\n"
     "- `decay`: decay factor per hop (default 0.85).\n"
     "- `threshold`: minimum activation to propagate (default 0.01).\n"
     "- `k_per_seed`: max results per seed (default 20).\n\n"
     "Returns a dict mapping each seed ID \u2192 list of `(node_position, activation, hop)` tuples."},
};

}  // namespace

void add_spread_module(PyObject* parent) { add_function_module(parent, "spread", kSpreadFunctions); }

}  // namespace tolv::module
