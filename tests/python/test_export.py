"""ReactiveCircuit.to_svg and to_combined_svg through the Graphviz programs."""

import re

import pytest

import tallo
from support import POISONED, panic_of


@pytest.fixture
def circuit():
    circuit = tallo.ReactiveCircuit(1)
    circuit.add_leaf([0.5], 0.0, "a")
    circuit.add_leaf([0.25], 0.0, "b")
    circuit.add_sum_product([[0, 1], [1]], "/t")
    circuit.update()
    return circuit


@pytest.fixture
def no_graphviz(tmp_path, monkeypatch):
    empty = tmp_path / "empty-path"
    empty.mkdir()
    monkeypatch.setenv("PATH", str(empty))


@pytest.mark.parametrize("keep_dot", [True, False])
def test_to_svg_keeps_the_dot_text_only_when_asked(circuit, tmp_path, keep_dot):
    path = tmp_path / "c.svg"
    assert circuit.to_svg(str(path), keep_dot) is None
    assert "<svg" in path.read_text(encoding="utf-8")
    files = sorted(p.name for p in tmp_path.iterdir())
    assert files == (["c.svg", "c.svg.dot"] if keep_dot else ["c.svg"])
    if keep_dot:
        assert (tmp_path / "c.svg.dot").read_text(encoding="utf-8").startswith("digraph ReactiveCircuit {")


def test_to_combined_svg_renders_the_circuit_and_its_nodes(circuit, tmp_path):
    path = tmp_path / "all.svg"
    assert circuit.to_combined_svg(path=str(path)) is None
    svg = path.read_text(encoding="utf-8")
    assert "<svg" in svg
    assert "L0·L1" in svg


def test_a_missing_directory_raises_ioerror_naming_the_file_without_running_a_program(circuit, tmp_path,
                                                                                    no_graphviz):
    missing = str(tmp_path / "missing" / "c.svg")
    calls = [
        (lambda: circuit.to_svg(missing, True), missing + ".dot"),
        (lambda: circuit.to_svg(missing, False), missing),
        (lambda: circuit.to_combined_svg(missing), missing),
    ]
    for call, failed in calls:
        with pytest.raises(IOError) as info:
            call()
        assert type(info.value) is OSError
        assert str(info.value) == f"No such file or directory (os error 2): cannot create '{failed}'"
    assert circuit.update() == {}, "nothing stopped, so the circuit is not poisoned"


def test_a_file_in_a_place_that_takes_no_new_files_is_named(circuit):
    # /proc/version exists, but no file can be made beside it, and writing it fails.
    with pytest.raises(OSError) as info:
        circuit.to_svg("/proc/version", True)
    assert str(info.value) == "No such file or directory (os error 2): cannot create '/proc/version.dot'"
    with pytest.raises(OSError) as info:
        circuit.to_svg("/proc/version", False)
    assert re.fullmatch(r".* \(os error \d+\): cannot (create|write) '/proc/version'", str(info.value))


@pytest.mark.parametrize("export", ["svg", "combined"])
def test_a_missing_graphviz_stops_and_poisons_the_circuit(circuit, tmp_path, no_graphviz, export):
    path = tmp_path / "c.svg"
    assert circuit.to_dot(str(tmp_path / "still.dot")) is None
    if export == "svg":
        stopped = panic_of(lambda: circuit.to_svg(str(path), True))
        assert (tmp_path / "c.svg.dot").read_text(encoding="utf-8").startswith("digraph")
    else:
        stopped = panic_of(lambda: circuit.to_combined_svg(str(path)))
        combined = path.read_text(encoding="utf-8")
        assert combined.startswith((tmp_path / "still.dot").read_text(encoding="utf-8"))
        assert combined.count("digraph AlgebraicCircuit") == 1, "the circuit's one node"
    assert str(stopped).startswith("Failed to run graphviz!")
    assert str(panic_of(circuit.update)) == POISONED


def adapted_circuit(slow):
    """A circuit whose `slow` sources change every 10 s and one source every
    10 ms, adapted: the root then lists a product per term, which for a dozen
    sources makes a label longer than Graphviz reads."""
    model = "".join(f's{i} <- source("/slow/{i}", Probability).\n' for i in range(slow))
    model += 'fast <- source("/fast", Probability).\n'
    model += "".join(f"alarm if s{i}.\n" for i in range(slow)) + 'alarm if fast.\nalarm -> target("/alarm").\n'
    compiled = tallo.Tallo.compile(model)
    circuit = compiled.get_reactive_circuit()
    names = compiled.get_names()
    for step in range(50):
        p = 0.2 if step % 2 else 0.6
        for i in range(0, len(names), 2):
            every = 0.01 if names[i] == "fast" else 10.0
            circuit.update_leaf(i, [p], 1000.0 + every * step)
            circuit.update_leaf(i + 1, [1.0 - p], 1000.0 + every * step)
    circuit.adapt(1.0, 10)
    return circuit


def quoted_token_circuit():
    """A double quote in a target token ends a label early."""
    circuit = tallo.ReactiveCircuit(1)
    circuit.add_leaf([0.5], 0.0, "a")
    circuit.add_sum_product([[0]], '/t"x')
    return circuit


@pytest.mark.parametrize("make", [lambda: adapted_circuit(11), quoted_token_circuit], ids=["long-label", "quote"])
def test_a_graphviz_failure_raises_its_message_and_leaves_the_dot_text(tmp_path, make):
    circuit = make()
    circuit.to_dot(str(tmp_path / "expected.dot"))
    dot_text = (tmp_path / "expected.dot").read_text(encoding="utf-8")

    alone = tmp_path / "alone.svg"
    with pytest.raises(RuntimeError) as info:
        circuit.to_svg(str(alone), False)
    assert str(info.value).startswith(f"Graphviz's dot failed (exit status 1): Error: {alone}: syntax error")
    assert alone.read_text(encoding="utf-8") == dot_text

    kept = tmp_path / "kept.svg"
    with pytest.raises(RuntimeError):
        circuit.to_svg(str(kept), True)
    assert (tmp_path / "kept.svg.dot").read_text(encoding="utf-8") == dot_text
    assert not kept.exists()

    # gvpack reports the graph it cannot read and exits with 0: a failure all the same.
    combined = tmp_path / "all.svg"
    with pytest.raises(RuntimeError) as info:
        circuit.to_combined_svg(str(combined))
    assert str(info.value).startswith(f"Graphviz's gvpack failed (reported an error): Error: {combined}: syntax error")
    assert combined.read_text(encoding="utf-8").startswith(dot_text)

    assert sorted(p.name for p in tmp_path.iterdir()) == ["all.svg", "alone.svg", "expected.dot", "kept.svg.dot"]
    circuit.update()  # nothing stopped: the circuit is not poisoned


def test_a_program_killed_by_a_signal_is_a_failure(circuit, tmp_path, monkeypatch):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "dot").write_text("#!/bin/sh\necho 'Error: out of memory' >&2\nkill -ABRT $$\n")
    (bin_dir / "dot").chmod(0o755)
    monkeypatch.setenv("PATH", str(bin_dir))
    path = tmp_path / "c.svg"
    path.write_text("an older picture")
    with pytest.raises(RuntimeError) as info:
        circuit.to_svg(str(path), True)
    assert str(info.value) == "Graphviz's dot failed (signal 6): Error: out of memory"
    assert path.read_text() == "an older picture"
