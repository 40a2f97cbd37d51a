// The submodule `search`: reciprocal-rank fusion of ranked result lists.
#include "core/search/rrf.h"
#include "src/binding/call.h"
#include "src/binding/convert.h"
#include "src/binding/module_builder.h"
#include "src/submodules.h"

namespace tolv::module {

namespace {

using namespace tolv::binding;
using search::ChannelItem;
using search::RankedItem;

// Applies when the caller omits `k`. hybrid_search_py has no `k` parameter and passes its own
// 60.0, so a change here does not reach it.
constexpr std::uint64_t kDefaultK = 60;
constexpr std::uint64_t kDefaultLimit = 20;

// The position of an entry is its index in `bound`, and the number of entries matches the N of the
// function's bind<N>, so a reordered or added parameter means changing the function too. Entries
// marked false may be omitted and are read through optional_u64.
constexpr Param kRrfParams[] = {{"sets"}, {"k", false}, {"limit", false}};
constexpr Param kWeightedFuseParams[] = {{"sets"}, {"weights"}, {"k", false}, {"limit", false}};
constexpr Param kHybridParams[] = {{"vector_results"}, {"fts_results"}, {"limit", false}};
constexpr Param kRecallParams[] = {{"queries"}, {"search_fn"}, {"k", false}, {"limit", false}};

// Keeps the caller's order and any repeated ids; nothing is sorted by score here. One bad item
// abandons the whole list, because the exception leaves before `list` is returned.
std::vector<RankedItem> to_ranked_list(PyObject* object) {
  check_sequence(object);
  std::vector<RankedItem> list;
  // The hint only sizes the reservation; the length comes from the items that are actually
  // iterated.
  list.reserve(static_cast<std::size_t>(sequence_size_hint(object)));
  for_each_item(object, [&](PyObject* item) {
    const auto [id, score] = to_pair(item);
    // Converting the id in its own statement, before the score, fixes which error is reported when
    // both are bad: the id's.
    const std::uint64_t converted_id = to_u64(id);
    list.push_back({converted_id, to_f64(score)});
  });
  return list;
}

std::vector<std::vector<RankedItem>> to_ranked_sets(PyObject* object) {
  check_sequence(object);
  std::vector<std::vector<RankedItem>> sets;
  for_each_item(object, [&](PyObject* item) { sets.push_back(to_ranked_list(item)); });
  return sets;
}

// A null object means the argument was omitted. An explicit None is not null, so it goes to to_u64
// and does not select the fallback.
std::uint64_t optional_u64(PyObject* object, const char* name, std::uint64_t fallback) {
  if (object == nullptr) return fallback;
  return argument(name, [&] { return to_u64(object); });
}

// Returns a new reference that the caller owns. to_dicts keeps it in a static and never releases
// it, so the key strings live as long as the process.
PyObject* interned(const char* text) {
  PyObject* s = PyUnicode_InternFromString(text);
  if (s == nullptr) throw_python_error();
  return s;
}

// One dict per fused entry: "id", "score" and, for channel items, "channel".
template <class Item>
PyObject* to_dicts(const search::FusedList<Item>& fused, std::uint64_t limit) {
  // The keys are created on the first call and reused for every dict. Each instantiation of the
  // template has its own statics, but interning makes them refer to the same string objects. If
  // creation throws, the static stays uninitialised and the next call tries again.
  static PyObject* const id_key = interned("id");
  static PyObject* const score_key = interned("score");
  static PyObject* const channel_key = interned("channel");
  // With 3 fused entries a limit of 50 gives 3 dicts, a limit of 2 gives the first 2, and a limit
  // of 0 gives an empty list.
  const std::size_t count = std::min<std::uint64_t>(limit, fused.size());
  // The list starts with `count` null slots, which the loop fills in order. If a later step
  // throws, destroying the half-filled list is fine, since list deallocation skips null slots.
  py::list out(count);
  for (std::size_t i = 0; i < count; ++i) {
    py::object dict = py::reinterpret_steal<py::object>(PyDict_New());
    if (!dict) throw_python_error();
    py::object id = py::reinterpret_steal<py::object>(new_int(fused[i].first.id));
    py::object score = py::reinterpret_steal<py::object>(new_float(fused[i].score));
    // PyDict_SetItem takes its own references to key and value, so `id` and `score` still release
    // theirs at the end of the iteration.
    if (PyDict_SetItem(dict.ptr(), id_key, id.ptr()) != 0) throw_python_error();
    if (PyDict_SetItem(dict.ptr(), score_key, score.ptr()) != 0) throw_python_error();
    // Decided at compile time: for RankedItem this block is discarded, so that item type needs no
    // `channel` member.
    if constexpr (std::is_same_v<Item, ChannelItem>) {
      py::object channel = py::str(search::channel_name(fused[i].first.channel));
      if (PyDict_SetItem(dict.ptr(), channel_key, channel.ptr()) != 0) throw_python_error();
    }
    // PyList_SET_ITEM steals the reference, hence the release(); keeping ownership in `dict` as
    // well would drop the count twice.
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), dict.release().ptr());
  }
  return out.release().ptr();
}

// Returns a reference into `fused`, so the argument has to outlive the use of the result; the
// callers hold it in a local. A fusion error is thrown as Panic, not as a ValueError.
template <class Item>
const search::FusedList<Item>& checked(const std::expected<search::FusedList<Item>, search::RrfError>& fused) {
  if (!fused) throw Panic(fused.error().message);
  return *fused;
}

PyObject* rrf_fuse(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    const auto bound = bind<3>({"rrf_fuse", kRrfParams}, args, nargs, kwnames);
    // Arguments are converted in parameter order, so the first bad one determines the error. The
    // converted vectors no longer depend on the Python lists.
    const auto sets = argument("sets", [&] { return to_ranked_sets(bound[0]); });
    const std::uint64_t k = optional_u64(bound[1], "k", kDefaultK);
    const std::uint64_t limit = optional_u64(bound[2], "limit", kDefaultLimit);
    const auto fused = search::fuse_ranked_lists(std::span<const std::vector<RankedItem>>(sets), static_cast<double>(k));
    return to_dicts(checked(fused), limit);
  });
}

PyObject* weighted_rrf_fuse_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    const auto bound = bind<4>({"weighted_rrf_fuse_py", kWeightedFuseParams}, args, nargs, kwnames);
    const auto sets = argument("sets", [&] { return to_ranked_sets(bound[0]); });
    const auto weights = argument("weights", [&] { return to_f64_vector(bound[1]); });
    const std::uint64_t k = optional_u64(bound[2], "k", kDefaultK);
    const std::uint64_t limit = optional_u64(bound[3], "limit", kDefaultLimit);
    // Set i is paired with weight i, so 3 sets with 2 weights are refused before fusion. The check
    // comes after all conversions, so a bad `k` or `limit` is reported ahead of a length mismatch.
    if (sets.size() != weights.size()) raise(PyExc_ValueError, "sets and weights must have the same length");
    const auto fused = search::fuse_weighted_ranked_lists(sets, weights, static_cast<double>(k));
    return to_dicts(checked(fused), limit);
  });
}

// Tags every item of one list with the same channel and keeps the order, so that both result lists
// get one item type and can be fused in a single call.
std::vector<ChannelItem> with_channel(const std::vector<RankedItem>& items, search::Channel channel) {
  std::vector<ChannelItem> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back({channel, item.id, item.score});
  return out;
}

PyObject* hybrid_search_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    const auto bound = bind<3>({"hybrid_search_py", kHybridParams}, args, nargs, kwnames);
    const auto vector_results = argument("vector_results", [&] { return to_ranked_list(bound[0]); });
    const auto fts_results = argument("fts_results", [&] { return to_ranked_list(bound[1]); });
    // The limit cuts only the fused output; both input lists take part in full.
    const std::uint64_t limit = optional_u64(bound[2], "limit", kDefaultLimit);
    const std::vector<std::vector<ChannelItem>> lists = {with_channel(vector_results, search::Channel::Vector),
                                                         with_channel(fts_results, search::Channel::Fts)};
    const auto fused = search::fuse_ranked_lists(std::span<const std::vector<ChannelItem>>(lists), 60.0);
    return to_dicts(checked(fused), limit);
  });
}

// The text is copied into owned strings before any search runs, so a callback that changes the
// Python list cannot disturb the loop over the queries.
std::vector<std::string> to_queries(PyObject* object) {
  check_sequence(object);
  std::vector<std::string> queries;
  for_each_item(object, [&](PyObject* item) { queries.emplace_back(to_utf8(item)); });
  return queries;
}

// Runs the caller's search function on one query. Ordinary exceptions of
// the call or of reading its result leave the query's list empty; anything
// else (KeyboardInterrupt, SystemExit, the panic exception) ends the call.
std::vector<RankedItem> recall_one(PyObject* search_fn, const std::string& query) {
  // The size is passed explicitly, so a query with an embedded NUL character reaches the search
  // function whole.
  py::object text = py::reinterpret_steal<py::object>(
      PyUnicode_FromStringAndSize(query.data(), static_cast<Py_ssize_t>(query.size())));
  if (!text) throw_python_error();
  py::object result = py::reinterpret_steal<py::object>(PyObject_CallOneArg(search_fn, text.ptr()));
  if (!result) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_python_error();
    // The error has to be cleared before going on, because later Python calls must not start with
    // an exception pending.
    PyErr_Clear();
    return {};
  }
  try {
    // The conversion is all or nothing: if the third pair is bad, the two good ones before it are
    // dropped too.
    return to_ranked_list(result.ptr());
  } catch (py::error_already_set& e) {
    // No PyErr_Clear is needed here, since pybind11 moved the error out of the interpreter into
    // `e`.
    if (!e.matches(PyExc_Exception)) throw;
    return {};
  }
}

PyObject* multi_perspective_recall(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    const auto bound = bind<4>({"multi_perspective_recall", kRecallParams}, args, nargs, kwnames);
    const auto queries = argument("queries", [&] { return to_queries(bound[0]); });
    PyObject* search_fn = bound[1];
    const std::uint64_t k = optional_u64(bound[2], "k", kDefaultK);
    const std::uint64_t limit = optional_u64(bound[3], "limit", kDefaultLimit);
    std::vector<std::vector<RankedItem>> lists;
    lists.reserve(queries.size());
    // Queries run one after another, after all arguments have been converted, so a bad `limit`
    // costs no search. A failed query still adds an empty list, which keeps list i belonging to
    // query i.
    for (const auto& query : queries) lists.push_back(recall_one(search_fn, query));
    const auto fused = search::fuse_ranked_lists(std::span<const std::vector<RankedItem>>(lists), static_cast<double>(k));
    return to_dicts(checked(fused), limit);
  });
}


// The table must stay in static storage, because CPython function objects keep pointers to their
// entries. The text before the `--` line becomes the signature shown by Python and the rest the
// docstring, so the name and separator must stay in that form. Defaults given there are only text;
// the constants above decide.
PyMethodDef kSearchFunctions[] = {
    {"rrf_fuse", as_method(rrf_fuse), kFastCall,
     "rrf_fuse(sets, k=..., limit=20)\n--\n\n"
     "Reciprocal Rank Fusion: merge N ranked result lists.\n\n"
     "- `sets`: list of ranked result lists, each a list of `(id: int, score: float)` tuples.\n"
     "- `k`: RRF constant (default 60).\n"
     "- `limit`: max results to return (default 20).\n\n"
     "Returns list of `{id: int, score: float}` dicts sorted by descending RRF score."},
    {"hybrid_search_py", as_method(hybrid_search_py), kFastCall,
     "hybrid_search_py(vector_results, fts_results, limit=20)\n--\n\n"
     "Hybrid search: fuse vector results and FTS results via RRF.\n\n"
     "- `vector_results`: list of `(id, score)` tuples from vector search.\n"
     "- `fts_results`: list of `(id, score)` tuples from full-text search.\n"
     "- `limit`: max results to return (default 20).\n\n"
     "Returns list of `{id: int, score: float, channel: str}` dicts sorted by descending RRF score."},
    {"weighted_rrf_fuse_py", as_method(weighted_rrf_fuse_py), kFastCall,
     "weighted_rrf_fuse_py(sets, weights, k=..., limit=20)\n--\n\n"
     "Weighted RRF: fuse N ranked result lists with per-channel weights.\n\n"
     "- `sets`: list of ranked result lists, each a list of `(id: int, score: float)` tuples.\n"
     "- `weights`: list of floats, one per set (e.g. `[1.0, 0.8, 0.6]`).\n"
     "- `k`: RRF constant (default 60).\n"
     "- `limit`: max results to return (default 20).\n\n"
     "Formula: `weight / (k + rank)` per item (rank is 1-based).\n"
     "Returns list of `{id: int, score: float}` dicts sorted by descending weighted RRF score."},
    {"multi_perspective_recall", as_method(multi_perspective_recall), kFastCall,
     "multi_perspective_recall(queries, search_fn, k=..., limit=20)\n--\n\n"
     "Multi-perspective recall: run N search queries and fuse results via RRF.\n\n"
     "- `queries`: list of query strings.\n"
     "- `search_fn`: a callable that takes a query string and returns a list of `(id, score)` tuples.\n"
     "- `k`: RRF constant (default 60).\n"
     "- `limit`: max results to return (default 20).\n\n"
     "Returns list of `{id: int, score: float}` dicts sorted by descending RRF score."},
};

}  // namespace

void init_search_module(PyObject* parent) { add_function_module(parent, "search", kSearchFunctions); }

}  // namespace tolv::module
