import json
import subprocess
import sys

import pytest

from tolv import lstm

LstmModel = lstm.LstmModel


def model_file(tmp_path, text, name="model.json"):
    path = tmp_path / name
    path.write_text(text) if isinstance(text, str) else path.write_bytes(text)
    return str(path)


def saved_text(tmp_path, model):
    path = str(tmp_path / "saved.json")
    model.save(path)
    with open(path) as f:
        return f.read()


def test_round_trip_is_exact(tmp_path):
    model = LstmModel(3, 4, 2)
    path = str(tmp_path / "m.json")
    model.save(path)
    again = LstmModel.load(path)
    assert repr(again) == repr(model)
    assert saved_text(tmp_path, again) == saved_text(tmp_path, model)
    sequence = [[0.5, -0.25, 1.0], [0.1, 0.2, 0.3]]
    assert again.forward_sequence(sequence) == model.forward_sequence(sequence)


def test_layout_of_the_smallest_model(tmp_path):
    text = saved_text(tmp_path, LstmModel(1, 1, 1))
    lines = text.split("\n")
    assert len(lines) == 55 and not text.endswith("\n")
    assert lines[:6] == ["{", '  "config": {', '    "input_size": 1,', '    "hidden_size": 1,',
                         '    "output_size": 1', "  },"]
    assert lines[6:9] == ['  "w_ih": [', "    [", lines[8]] and lines[8].startswith("      ")
    assert lines[-5:] == ["  ],", '  "b_ho": [', "    0.0", "  ]", "}"]
    assert list(json.loads(text)) == ["config", "w_ih", "w_hh", "b_ih", "b_hh", "w_ho", "b_ho"]


def test_hidden_size_zero_writes_empty_arrays(tmp_path):
    text = saved_text(tmp_path, LstmModel(2, 0, 2))
    for key in ("w_ih", "w_hh", "b_ih", "b_hh"):
        assert f'  "{key}": [],' in text
    assert '  "w_ho": [\n    [],\n    []\n  ],' in text


VALID = {
    "config": {"input_size": 1, "hidden_size": 0, "output_size": 1},
    "w_ih": [], "w_hh": [], "b_ih": [], "b_hh": [], "w_ho": [[]], "b_ho": [0.5],
}


def test_member_order_extra_members_and_array_form_load(tmp_path):
    shuffled = {"version": 3, **{k: VALID[k] for k in reversed(list(VALID))}, "extra": {"x": [1, None]}}
    assert LstmModel.load(model_file(tmp_path, json.dumps(shuffled))).forward_sequence([[1.0]]) == [0.5]
    as_array = json.dumps([[1, 0, 1], [], [], [], [], [[]], [2]])
    assert LstmModel.load(model_file(tmp_path, as_array)).forward_sequence([[1.0]]) == [2.0]


def test_shapes_are_not_checked_against_the_config(tmp_path, panic):
    odd = dict(VALID, config={"input_size": 2, "hidden_size": 3, "output_size": 1})
    model = LstmModel.load(model_file(tmp_path, json.dumps(odd)))
    assert repr(model) == "<tolv.LstmModel input=2 hidden=3 output=1>"
    with pytest.raises(panic):
        model.forward_sequence([[1.0]])


def test_huge_hidden_size_in_a_file_fails_before_sizing_the_state(tmp_path, panic):
    # The state vectors used to be sized from the claimed hidden size first.
    huge = dict(VALID, config={"input_size": 1, "hidden_size": 10**12, "output_size": 1})
    model = LstmModel.load(model_file(tmp_path, json.dumps(huge)))
    with pytest.raises(panic, match="b_ih holds 0 entries where 4000000000000 are needed"):
        model.forward_sequence([[1.0]])


@pytest.mark.parametrize(
    "text, message",
    [
        (json.dumps({k: v for k, v in VALID.items() if k != "b_ho"}), "missing field `b_ho`"),
        ('{"w_ih": [], "w_ih": []}', "duplicate field `w_ih`"),
        (json.dumps([[1, 0, 1], [], []]), "invalid length 3, expected struct LstmModel with 7 elements"),
        (json.dumps(dict(VALID, config={"input_size": 1})), "missing field `hidden_size`"),
        (json.dumps(dict(VALID, config=[1, 2])), "invalid length 2, expected struct LstmConfig with 3 elements"),
        (json.dumps(dict(VALID, b_ho=[None])), "invalid type: null"),
        (json.dumps(dict(VALID, b_ho=["1"])), "invalid type"),
        (json.dumps(dict(VALID, w_ih=[1.0])), "expected a sequence"),
        (json.dumps(dict(VALID, config={"input_size": -1, "hidden_size": 0, "output_size": 1})), "-1"),
        (json.dumps(dict(VALID, config={"input_size": 1.5, "hidden_size": 0, "output_size": 1})), "1.5"),
        (json.dumps(dict(VALID, config={"input_size": 2**64, "hidden_size": 0, "output_size": 1})), "invalid"),
        ("5", "expected struct LstmModel"),
        (json.dumps(VALID) + " {}", "line 1"),
        (json.dumps(dict(VALID, b_ho=[0.5])).replace("0.5", "1e400"), "line 1"),
        ("{", "line"),
    ],
)
def test_damaged_files_fail_to_load(tmp_path, text, message):
    with pytest.raises(ValueError, match=r"^deserialize: ") as info:
        LstmModel.load(model_file(tmp_path, text))
    assert message in str(info.value)


def test_more_than_seven_array_elements_fail(tmp_path):
    with pytest.raises(ValueError, match="^deserialize: "):
        LstmModel.load(model_file(tmp_path, json.dumps([[1, 0, 1], [], [], [], [], [[]], [2], []])))


def test_weights_may_be_integers(tmp_path):
    model = LstmModel.load(model_file(tmp_path, json.dumps(dict(VALID, b_ho=[-3]))))
    assert model.forward_sequence([[0.0]]) == [-3.0]


def test_file_errors(tmp_path):
    with pytest.raises(ValueError, match="^read: "):
        LstmModel.load(str(tmp_path / "missing.json"))
    with pytest.raises(ValueError, match="^read: "):
        LstmModel.load(model_file(tmp_path, b'{"config": "\xff"}'))
    with pytest.raises(ValueError, match="^read: "):
        LstmModel.load("bad\0path")
    with pytest.raises(ValueError, match="^write: "):
        LstmModel(1, 1, 1).save(str(tmp_path / "no" / "such" / "dir.json"))
    with pytest.raises(TypeError, match="argument 'path'"):
        LstmModel.load(tmp_path / "m.json")


def test_failed_save_keeps_the_previous_file(tmp_path):
    # A file-size limit makes the second, larger save fail part-way.
    path = tmp_path / "m.json"
    script = f"""
import resource, signal
from tolv import lstm
path = {str(path)!r}
lstm.LstmModel(1, 1, 1).save(path)
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.RLIM_INFINITY))
try:
    lstm.LstmModel(20, 20, 20).save(path)
except ValueError as error:
    print(error)
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert done.stdout.startswith("write: ")
    assert repr(LstmModel.load(str(path))) == "<tolv.LstmModel input=1 hidden=1 output=1>"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["m.json"]


def test_save_writes_through_a_link_and_spares_other_files(tmp_path):
    (tmp_path / "real.json").write_text("old")
    (tmp_path / "real.json.tmp").write_text("mine")
    (tmp_path / "link.json").symlink_to(tmp_path / "real.json")
    LstmModel(1, 2, 3).save(str(tmp_path / "link.json"))
    assert (tmp_path / "link.json").is_symlink()
    assert repr(LstmModel.load(str(tmp_path / "real.json"))) == "<tolv.LstmModel input=1 hidden=2 output=3>"
    assert (tmp_path / "real.json.tmp").read_text() == "mine"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.json", "real.json", "real.json.tmp"]
