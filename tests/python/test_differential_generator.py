"""The differential tester's generator: a kind drawn from a stream of its
own leaves a seed's other cases as they were."""
import pathlib
import random
import sys

import pytest

pytest.importorskip("pyarrow")
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))

from differential.graph import random_graph  # noqa: E402
from differential.queries import DEFAULT_KINDS, choose_shape, generate  # noqa: E402


def drawn(kinds, seed, graphs=6, per_graph=60):
    """The statements of every case a seed draws over a few graphs."""
    rng = random.Random(seed)
    out = []
    for _ in range(graphs):
        graph = random_graph(rng)
        for _ in range(per_graph):
            case = generate(rng, kinds, graph, choose_shape(rng, kinds))
            out.append((case.statements(), case.features))
    return out


def test_repeated_merges_leave_the_other_cases_of_a_seed_as_they_were():
    kinds = frozenset(DEFAULT_KINDS - {"merge_repeat"})
    total = 0
    for seed in (3, 4):
        without = drawn(kinds, seed)
        with_repeats = drawn(kinds | {"merge_repeat"}, seed)
        assert len(without) == len(with_repeats)
        changed = [after for (before, _), (after, _) in zip(without, with_repeats) if before != after]
        repeats = [statements for statements, features in with_repeats if "merge_repeat" in features]
        # Only the cases whose MERGE became a repeated one differ.
        assert changed == repeats
        assert all(any(s.startswith(("UNWIND [", "MATCH (a:P {id: ")) and " MERGE (" in s for s in c) for c in changed)
        total += len(repeats)
    assert total > 0
