import json
import math

import pytest

from tolv import lstm

LstmModel = lstm.LstmModel


def test_repr_shows_the_sizes():
    assert repr(LstmModel(3, 8, 2)) == "<tolv.LstmModel input=3 hidden=8 output=2>"


def test_fresh_model_maps_zero_inputs_to_zero():
    model = LstmModel(3, 4, 2)
    assert model.forward_sequence([[0.0, 0.0, 0.0]] * 3) == [0.0, 0.0]
    cell = model.forward_cell([0.0] * 3, [0.0] * 4, [0.0] * 4)
    for gate in (cell.input_gate(), cell.forget_gate(), cell.output_gate()):
        assert gate == [0.5] * 4
    for state in (cell.candidate(), cell.cell_state(), cell.hidden_state()):
        assert state == [0.0] * 4


def test_short_input_is_padded_and_long_input_fails(panic):
    model = LstmModel(3, 2, 1)
    assert model.forward_sequence([[0.4]]) == model.forward_sequence([[0.4, 0.0, 0.0]])
    with pytest.raises(panic):
        model.forward_sequence([[0.1, 0.2, 0.3, 0.4]])


def test_short_c_prev_shortens_the_states():
    cell = LstmModel(1, 4, 1).forward_cell([1.0], [0.0] * 4, [0.0, 0.0])
    assert len(cell.cell_state()) == len(cell.hidden_state()) == 2
    assert len(cell.input_gate()) == 4


def test_empty_sequence_fails(panic):
    model = LstmModel(1, 1, 1)
    with pytest.raises(panic):
        model.forward_sequence([])
    assert len(model.forward_sequence([[1.0]])) == 1


def test_degenerate_sizes():
    assert LstmModel(0, 0, 0).forward_sequence([[]]) == []
    assert LstmModel(0, 0, 2).forward_sequence([[]]) == [0.0, 0.0]


def test_models_draw_different_weights(tmp_path):
    a, b = LstmModel(2, 2, 1), LstmModel(2, 2, 1)
    a.save(str(tmp_path / "a.json"))
    b.save(str(tmp_path / "b.json"))
    da = json.loads((tmp_path / "a.json").read_text())
    db = json.loads((tmp_path / "b.json").read_text())
    assert da["w_ih"] != db["w_ih"]
    assert da["b_ih"] == da["b_hh"] == [0.0] * 8 and da["b_ho"] == [0.0]
    bound = math.sqrt(6 / (2 + 8))
    assert all(-bound <= w < bound for row in da["w_ih"] for w in row)


# --- training --------------------------------------------------------------------

def test_no_epochs():
    result = LstmModel.train(1, 1, 1, [[[1.0]]], [[1.0]], 0, 0.1)
    assert (result.loss_history(), result.final_loss(), result.epochs()) == ([], 0.0, 0)


def test_unequal_lengths_fail_even_without_epochs(panic):
    with pytest.raises(panic, match="inputs and targets must have same length"):
        LstmModel.train(1, 1, 1, [[[1.0]]], [], 0, 0.1)


def test_no_samples_gives_nan_means():
    result = LstmModel.train(1, 1, 1, [], [], 3, 0.1)
    assert len(result.loss_history()) == 3 and all(math.isnan(v) for v in result.loss_history())
    assert math.isnan(result.final_loss()) and result.epochs() == 3


def test_zero_outputs_give_nan_loss():
    result = LstmModel.train(1, 1, 0, [[[1.0]]], [[]], 2, 0.1)
    assert all(math.isnan(v) for v in result.loss_history())


def test_bias_only_model_learns_in_one_step():
    result = LstmModel.train(1, 0, 1, [[[1.0]]], [[3.0]], 2, 0.5)
    assert result.loss_history() == [9.0, 0.0]
    assert result.final_loss() == 0.0


def test_zero_learning_rate_keeps_the_loss():
    history = LstmModel.train(2, 3, 1, [[[1.0, 0.5], [0.2, 0.1]]], [[1.0]], 3, 0.0).loss_history()
    assert history[0] == history[1] == history[2]


def test_training_reduces_the_loss():
    inputs = [[[0.1 * i], [0.1 * i + 0.1]] for i in range(5)]
    targets = [[0.2 * i] for i in range(5)]
    history = LstmModel.train(1, 4, 1, inputs, targets, 60, 0.1).loss_history()
    assert history[-1] < history[0]


def test_training_failures(panic):
    with pytest.raises(panic):
        LstmModel.train(1, 1, 2, [[[1.0]]], [[1.0]], 1, 0.1)  # target shorter than the output
    with pytest.raises(panic):
        LstmModel.train(1, 1, 1, [[]], [[1.0]], 1, 0.1)  # empty sequence
    with pytest.raises(panic):
        LstmModel.train(1, 1, 1, [[[1.0, 2.0]]], [[1.0]], 1, 0.1)  # step longer than input_size
    with pytest.raises(TypeError, match="argument 'inputs'"):
        LstmModel.train(1, 1, 1, "abc", [[1.0]], 1, 0.1)


def test_long_target_is_cut():
    # lr 0 keeps the weights, so equal losses mean the extra entries were ignored.
    a = LstmModel.train(1, 0, 1, [[[1.0]]], [[2.0]], 1, 0.0).loss_history()
    b = LstmModel.train(1, 0, 1, [[[1.0]]], [[2.0, 99.0]], 1, 0.0).loss_history()
    assert a == b == [4.0]


def test_training_result_methods_return_fresh_lists():
    result = LstmModel.train(1, 0, 1, [[[1.0]]], [[1.0]], 2, 0.1)
    assert result.loss_history() is not result.loss_history()


# --- sizes -----------------------------------------------------------------------

@pytest.mark.parametrize(
    "sizes, message",
    [
        ((2, 10**6, 1), "cannot allocate an LSTM of input size 2, hidden size 1000000 and output size 1: "
                        "4000017000001 parameters need 32000136000008 bytes"),
        ((2**40, 1, 0), "cannot allocate an LSTM of input size 1099511627776, hidden size 1 and output size 0"),
        ((0, 2**62, 0), "capacity overflow: cannot size an LSTM of input size 0, hidden size 4611686018427387904 "
                        "and output size 0"),
    ],
)
def test_sizes_too_large_to_hold_fail_before_allocating(sizes, message):
    # Each would otherwise allocate row by row until memory runs out.
    with pytest.raises(MemoryError) as info:
        LstmModel(*sizes)
    assert str(info.value).startswith(message)
    with pytest.raises(MemoryError):
        LstmModel.train(*sizes, [[[1.0]]], [[1.0]], 1, 0.1)
