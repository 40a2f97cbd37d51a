import importlib.util
import inspect

import pytest

import tolv
from tolv import dream, knn, louvain, lstm, search, spread

SUBMODULES = ["knn", "lstm", "spread", "louvain", "search", "dream"]
ALL_NAMES = ["Database", "Connection", "QueryResult"] + SUBMODULES

MEMBERS = {
    "knn": ["cosine_similarity", "euclidean_distance", "dot_product", "l2_distance", "normalize", "knn_search"],
    "lstm": ["LstmModel", "LstmCell", "TrainingResult"],
    "spread": ["spread_activation", "batch_spread"],
    "louvain": ["louvain", "louvain_weighted"],
    "search": ["rrf_fuse", "hybrid_search_py", "weighted_rrf_fuse_py", "multi_perspective_recall"],
    "dream": ["PyDreamConfig", "PyPhaseStats", "PyDreamStats"],
}

# Every callable with the text signature its documentation string begins with.
SIGNATURES = [
    (knn.cosine_similarity, "cosine_similarity(a, b)"),
    (knn.euclidean_distance, "euclidean_distance(a, b)"),
    (knn.dot_product, "dot_product(a, b)"),
    (knn.l2_distance, "l2_distance(a, b)"),
    (knn.normalize, "normalize(v)"),
    (knn.knn_search, 'knn_search(vectors, query, k, metric="cosine")'),
    (spread.spread_activation,
     "spread_activation(edges, num_nodes, seeds, decay=0.5, threshold=0.01, max_hops=3, weights=None)"),
    (spread.batch_spread,
     "batch_spread(edges, num_nodes, start_ids, depth=1, decay=0.85, threshold=0.01, k_per_seed=20)"),
    (louvain.louvain, "louvain(edges, num_nodes)"),
    (louvain.louvain_weighted, "louvain_weighted(edges, num_nodes, weights, min_gain=0.001, max_iterations=20)"),
    (search.rrf_fuse, "rrf_fuse(sets, k=..., limit=20)"),
    (search.hybrid_search_py, "hybrid_search_py(vector_results, fts_results, limit=20)"),
    (search.weighted_rrf_fuse_py, "weighted_rrf_fuse_py(sets, weights, k=..., limit=20)"),
    (search.multi_perspective_recall, "multi_perspective_recall(queries, search_fn, k=..., limit=20)"),
    (lstm.LstmModel, "LstmModel(input_size, hidden_size, output_size)"),
    (lstm.LstmModel.forward_cell, "forward_cell($self, x, h_prev, c_prev)"),
    (lstm.LstmModel.forward_sequence, "forward_sequence($self, sequence)"),
    (lstm.LstmModel.train, "train(input_size, hidden_size, output_size, inputs, targets, epochs, lr)"),
    (lstm.LstmModel.save, "save($self, path)"),
    (lstm.LstmModel.load, "load(path)"),
    (lstm.LstmCell.input_gate, "input_gate($self)"),
    (lstm.LstmCell.hidden_state, "hidden_state($self)"),
    (lstm.TrainingResult.final_loss, "final_loss($self)"),
    (lstm.TrainingResult.loss_history, "loss_history($self)"),
]


def test_all_lists_follow_registration_order():
    assert tolv.__all__ == ALL_NAMES
    for name, members in MEMBERS.items():
        assert getattr(tolv, name).__all__ == members
        for member in members:
            assert hasattr(getattr(tolv, name), member)


def test_submodules_are_attributes_not_importable_modules():
    from tolv import knn as imported

    assert imported is tolv.knn
    assert tolv.knn.__doc__ is None
    with pytest.raises(ModuleNotFoundError):
        importlib.import_module("tolv.knn")


@pytest.mark.parametrize(
    "obj, module",
    [(knn.knn_search, "knn"), (search.rrf_fuse, "search"), (dream.PyDreamConfig, "tolv.dream"),
     (dream.PyDreamStats, "tolv.dream"), (lstm.LstmModel, "builtins"), (lstm.TrainingResult, "builtins")],
)
def test_module_of_functions_and_classes(obj, module):
    assert obj.__module__ == module


def test_module_functions_are_bound_to_their_submodule():
    assert knn.knn_search.__self__ is tolv.knn
    assert louvain.louvain.__self__ is tolv.louvain


@pytest.mark.parametrize("obj, signature", SIGNATURES, ids=lambda v: v if isinstance(v, str) else None)
def test_text_signatures(obj, signature):
    name, _, params = signature.partition("(")
    assert obj.__text_signature__ == "(" + params
    expected = [p.split("=")[0] for p in params.rstrip(")").split(", ") if p and not p.startswith("$")]
    shown = [p for p in inspect.signature(obj).parameters if p != "self"]
    assert shown == expected


def test_defaults_visible_to_inspect():
    params = inspect.signature(spread.spread_activation).parameters
    assert params["weights"].default is None
    assert params["decay"].default == 0.5
    assert inspect.signature(knn.knn_search).parameters["metric"].default == "cosine"


@pytest.mark.parametrize("cls", [dream.PyPhaseStats, dream.PyDreamStats, lstm.LstmCell, lstm.TrainingResult])
def test_classes_without_constructor_cannot_be_called(cls):
    with pytest.raises(TypeError):
        cls()


@pytest.mark.parametrize(
    "call, fragment",
    [
        (lambda: knn.knn_search([[1.0]], [1.0]), "'k'"),
        (lambda: knn.dot_product([1.0], [1.0], c=[1.0]), "'c'"),
        (lambda: knn.dot_product([1.0], a=[1.0]), "'a'"),
        (lambda: knn.dot_product([1.0], [1.0], [1.0]), "dot_product"),
        (lambda: lstm.LstmModel(1, 2), "'output_size'"),
        (lambda: dream.PyDreamConfig(max_memories=1, bogus=2), "'bogus'"),
    ],
)
def test_argument_binding_errors_name_the_parameter(call, fragment):
    with pytest.raises(TypeError, match=fragment):
        call()


def test_conversion_errors_name_the_parameter_and_chain_the_cause():
    with pytest.raises(TypeError, match="argument 'b'") as info:
        knn.dot_product([1.0], [1.0, "x"])
    assert isinstance(info.value.__cause__, TypeError)
    with pytest.raises(TypeError, match="argument 'k'"):
        knn.knn_search([[1.0]], [1.0], -1)
    with pytest.raises(TypeError, match="argument 'k'"):
        knn.knn_search([[1.0]], [1.0], 1.0)
    with pytest.raises(TypeError, match="argument 'a'"):
        knn.dot_product("ab", [1.0])


def test_every_parameter_accepts_keywords():
    assert knn.knn_search(vectors=[[1.0]], query=[1.0], k=1, metric="dot") == [(0, 1.0)]
    assert lstm.LstmModel(input_size=1, hidden_size=1, output_size=1) is not None
    assert repr(dream.PyDreamConfig(decay=0.5, max_memories=3)) == "PyDreamConfig(max_memories=3, decay=0.5)"


def test_panic_is_a_base_exception_not_an_exception(panic):
    assert issubclass(panic, BaseException)
    assert not issubclass(panic, Exception)


def test_second_module_object_reuses_the_type_objects():
    spec = importlib.util.find_spec("tolv")
    again = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(again)
    assert again is not tolv
    assert again.__all__ == ALL_NAMES
    assert again.Database is tolv.Database
    assert again.lstm.LstmModel is tolv.lstm.LstmModel
    assert again.dream.PyDreamConfig is tolv.dream.PyDreamConfig
    assert again.knn is not tolv.knn
    assert again.knn.knn_search([[0.0]], [0.0], 1, "l2") == [(0, -0.0)]


def test_every_callable_has_a_signature_and_a_signature_doc():
    for module_name, members in MEMBERS.items():
        module = getattr(tolv, module_name)
        for member_name in members:
            member = getattr(module, member_name)
            callables = [member] if not isinstance(member, type) else [
                getattr(member, name) for name, value in vars(member).items()
                if callable(value) and not name.startswith("__")]
            if isinstance(member, type) and member.__text_signature__:
                callables.append(member)
            for obj in callables:
                inspect.signature(obj)
                assert obj.__text_signature__.startswith("("), obj
