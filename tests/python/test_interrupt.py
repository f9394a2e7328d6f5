"""Ctrl-C during a long compile: the compile ends with KeyboardInterrupt soon
after the signal, also during a grounding that cannot be stopped, drops what
it built, and the process compiles again."""
import os
import queue
import random
import shutil
import signal
import subprocess
import threading
import time

# A child process, so that the signal reaches an interpreter of its own. It
# compiles a model of 20 independent sources (2^20 stable models; seconds
# of work) verbosely, so the parent can tell from the "Found stable model"
# lines that the solve runs, then reports how it ended and compiles again.
CHILD = r'''
import os, sys, time
import tallo

def threads():
    return len(os.listdir("/proc/self/task"))

n = 20
model = "".join(f's{i} <- source("/s/{i}", Probability).\n' for i in range(n))
model += "".join(f"t if s{i}.\n" for i in range(n)) + 't if not s0.\nt -> target("/t").\n'
before = threads()
try:
    tallo.Tallo.compile(model, verbose=True)
except KeyboardInterrupt:
    print("\nINTERRUPTED", flush=True)
else:
    print("\nFINISHED", flush=True)

# The cancelled model's reader threads end once its channels are gone.
deadline = time.monotonic() + 30
while threads() > before and time.monotonic() < deadline:
    time.sleep(0.005)
print("THREADS", threads() - before, flush=True)

again = tallo.Tallo.compile('a <- source("/a", Probability).\nt if a.\nt -> target("/t").\n')
print("AGAIN", again.get_names(), sorted(again.get_reactive_circuit().update()), flush=True)
'''

BOUND = 60.0  # seconds any one step may take before the test gives up


def test_sigint_cancels_a_long_compile_and_the_process_compiles_again(tmp_path):
    errors_path = tmp_path / "stderr"
    with open(errors_path, "w") as errors_file:
        child = subprocess.Popen(["/usr/bin/python3", "-c", CHILD], stdout=subprocess.PIPE, stderr=errors_file,
                                 text=True, env=dict(os.environ))
    solving = threading.Event()
    ended = threading.Event()
    seen = {"ended_at": None, "lines": []}

    def drain():
        for line in child.stdout:
            if line.startswith("Found stable model:"):
                solving.set()
            elif line.strip():
                if line.strip() in ("INTERRUPTED", "FINISHED"):
                    seen["ended_at"] = time.monotonic()
                    ended.set()
                seen["lines"].append(line.strip())
        ended.set()

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    try:
        assert solving.wait(BOUND), "the compile never started solving"
        sent_at = time.monotonic()
        child.send_signal(signal.SIGINT)
        assert ended.wait(BOUND)
        reader.join(BOUND)
        child.wait(BOUND)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    errors = errors_path.read_text()

    report = [line for line in seen["lines"] if line.split()[0] in ("INTERRUPTED", "FINISHED", "THREADS", "AGAIN")]
    assert report[0] == "INTERRUPTED", (report, errors)
    # The whole compile takes many seconds; the interrupt must end it within
    # a fraction of one. The bound is loose for a loaded machine.
    latency = seen["ended_at"] - sent_at
    assert latency < 2.0, latency
    assert report[1:] == ["THREADS 0", "AGAIN ['a', '-a'] ['/t']"], (report, errors)
    assert child.returncode == 0, errors
    # An interrupt is no stop: nothing is reported on standard error.
    assert errors == "", errors


# One rule with tens of thousands of body literals: the solver grounds it for
# half a minute or more, and nothing stops its grounding from outside. Ctrl-C
# during it raises at once; the abandoned compile grounds on in the background
# and is dropped, while the process compiles and updates a small model and
# then exits, without waiting for the grounding.
LONG_GROUNDING_CHILD = r'''
import time
import tallo

n = 30000
model = ('a <- source("/a", Probability).\n' + "t if a and " + " and ".join(f"b{i}" for i in range(n)) + ".\n"
         + "".join(f"b{i}.\n" for i in range(n)) + 't -> target("/t").\n')
print("COMPILING", flush=True)
try:
    tallo.Tallo.compile(model)
except KeyboardInterrupt:
    print("INTERRUPTED", flush=True)
else:
    print("FINISHED", flush=True)

small = tallo.Tallo.compile('a <- source("/a", Probability).\nt if a.\nt -> target("/t").\n')
small.make_writer("/a").write([0.25], None)
deadline = time.monotonic() + 30
while small.get_values()[0] != [0.25] and time.monotonic() < deadline:
    time.sleep(0.001)
print("AGAIN", small.get_reactive_circuit().update(), flush=True)
'''

# Far less than the grounding takes, even on a quiet machine.
INTERRUPT_BOUND = 5.0


def test_sigint_during_a_long_grounding_raises_at_once_and_the_process_goes_on(tmp_path):
    errors_path = tmp_path / "stderr"
    with open(errors_path, "w") as errors_file:
        child = subprocess.Popen(["/usr/bin/python3", "-c", LONG_GROUNDING_CHILD], stdout=subprocess.PIPE,
                                 stderr=errors_file, text=True, env=dict(os.environ))
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line.strip()) for line in child.stdout], daemon=True).start()
    try:
        assert lines.get(timeout=BOUND) == "COMPILING"
        time.sleep(1.0)  # into the grounding, most likely; the outcome is the same before it
        child.send_signal(signal.SIGINT)
        assert lines.get(timeout=INTERRUPT_BOUND) == "INTERRUPTED"
        assert lines.get(timeout=BOUND) == "AGAIN {'/t': [0.25]}"
        # The exit does not wait for the grounding either.
        child.wait(INTERRUPT_BOUND + 10)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0
    assert errors_path.read_text() == ""


# Ctrl-C during SVG exports. The host runs in a process group of its own and
# exports in a loop; the test sends SIGINT to that group, as a terminal's
# Ctrl-C does, once per export. The Graphviz programs run in groups of their
# own, so the signal reaches the host alone; the export kills its program and
# raises KeyboardInterrupt once it has ended. The host reports how each export
# ended and what its files hold:
#   dot     the DOT text the export wrote before its program ran
#   packed  gvpack's merge (to_combined_svg interrupted in dot)
#   svg     the finished picture
#   absent  nothing at the path (to_svg(path, True) before dot's output)
# and flags a file of another content, or a temporary file left behind.
EXPORT_CHILD = r'''
import os, sys, time
import tallo

directory, tries = sys.argv[1], int(sys.argv[2])
circuit = tallo.ReactiveCircuit(1)
circuit.add_leaf([0.5], 0.0, "a")
circuit.add_leaf([0.25], 0.0, "b")
circuit.add_sum_product([[0, 1], [1]], "/t")
circuit.update()
circuit.to_dot(os.path.join(directory, "expected.dot"))
with open(os.path.join(directory, "expected.dot")) as f:
    dot_text = f.read()

def read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None

def state(kind, path):
    if any(name.startswith(".tallo-") for name in os.listdir(directory)):
        return "temporary-file-left"
    if kind == "kept" and read(path + ".dot") != dot_text:
        return "bad-dot-file"
    text = read(path)
    if text is None:
        return "absent" if kind == "kept" else "missing"
    if text.startswith("<?xml") and text.endswith("</svg>\n"):
        return "svg"
    if kind == "alone" and text == dot_text:
        return "dot"
    if kind == "combined" and text.startswith(dot_text) and text.count("digraph AlgebraicCircuit") == 1:
        return "dot"
    if kind == "combined" and text.startswith("digraph root") and text.rstrip().endswith("}"):
        return "packed"
    return f"other-{len(text)}"

for i in range(tries):
    kind = ("alone", "kept", "combined")[i % 3]
    path = os.path.join(directory, f"{i}.svg")
    try:
        print("EXPORTING", i, flush=True)
        if kind == "combined":
            circuit.to_combined_svg(path)
        else:
            circuit.to_svg(path, kind == "kept")
        try:
            # This export's SIGINT comes here at the latest. Short sleeps, not
            # one long one: a signal that lands just before the sleep's system
            # call is only noted by the interpreter and would leave that call
            # sleeping on; the next short sleep raises it.
            for _ in range(6000):
                time.sleep(0.01)
            ended = "UNSIGNALLED"
        except KeyboardInterrupt:
            ended = "DONE"
    except KeyboardInterrupt:
        ended = "INTERRUPTED"
    print(ended, i, state(kind, path), flush=True)

circuit.update_leaf(0, [1.0], 1.0)
print("UPDATE", circuit.update(), flush=True)
circuit.to_dot(os.path.join(directory, "after.dot"))
print("EXPORT", read(os.path.join(directory, "after.dot")) == dot_text, flush=True)
'''

# Stand-ins for `dot` and `gvpack` that take half a minute: each notes its
# process id when it starts, and in a second file if a SIGINT reaches it.
SLOW_GRAPHVIZ = """#!/bin/sh
echo $$ >> "${0%/*}/started"
trap 'echo $$ >> "${0%/*}/interrupted"' INT
/bin/sleep 30 &
wait
"""

TRIES = 300


def run_export_loop(tmp_path, path_dir, before_signal, outcome_bound):
    """Runs EXPORT_CHILD with PATH set to `path_dir`; for each export calls
    before_signal(i), then sends SIGINT to the host's group and waits, within
    `outcome_bound` seconds, for the outcome. Returns the outcomes; the
    host's last lines are checked here."""
    out = tmp_path / "out"
    out.mkdir()
    errors_path = tmp_path / "stderr"
    with open(errors_path, "w") as errors_file:
        child = subprocess.Popen(["/usr/bin/python3", "-c", EXPORT_CHILD, str(out), str(TRIES)],
                                 stdout=subprocess.PIPE, stderr=errors_file, text=True, process_group=0,
                                 env={**os.environ, "PATH": str(path_dir)})
    lines = queue.Queue()

    def drain():
        for line in child.stdout:
            lines.put(line.strip())
        lines.put(None)  # the host's output ended

    threading.Thread(target=drain, daemon=True).start()

    def next_line(what, bound=BOUND):
        try:
            line = lines.get(timeout=bound)
        except queue.Empty:
            raise AssertionError(f"the host hung waiting for {what}; stderr: {errors_path.read_text()}") from None
        assert line is not None, f"the host ended waiting for {what}; stderr: {errors_path.read_text()}"
        return line

    outcomes = []
    try:
        for i in range(TRIES):
            assert next_line(f"export {i} to start") == f"EXPORTING {i}"
            before_signal(i)
            os.killpg(child.pid, signal.SIGINT)
            outcomes.append(next_line(f"export {i} to end", outcome_bound))
        last = [next_line("the update after the loop"), next_line("the export after the loop")]
        child.wait(BOUND)
    finally:
        if child.poll() is None:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
    assert child.returncode == 0, errors_path.read_text()
    assert errors_path.read_text() == ""
    # The circuit answers as before: a = 1, b = 0.25 give a·b + b = 0.5.
    assert last == ["UPDATE {'/t': [0.5]}", "EXPORT True"], last
    return outcomes


def test_sigint_to_the_group_during_a_slow_graphviz_interrupts_every_export_at_once(tmp_path):
    slow = tmp_path / "bin"
    slow.mkdir()
    for name in ("dot", "gvpack"):
        (slow / name).write_text(SLOW_GRAPHVIZ)
        (slow / name).chmod(0o755)
    started = slow / "started"

    def program_running(i):
        # Each export starts one stand-in before its signal: wait for it.
        deadline = time.monotonic() + BOUND
        while time.monotonic() < deadline:
            if started.exists() and len(started.read_text().split()) == i + 1:
                return
            time.sleep(0.001)
        raise AssertionError(f"export {i} never started its program")

    # Each export ends far sooner than the stand-ins' half minute.
    outcomes = run_export_loop(tmp_path, slow, program_running, INTERRUPT_BOUND)
    expected = [f"INTERRUPTED {i} {('dot', 'absent', 'dot')[i % 3]}" for i in range(TRIES)]
    assert outcomes == expected
    assert not (slow / "interrupted").exists(), "a Graphviz program got the terminal's SIGINT"
    assert running_from(slow) == [], "every stand-in was killed and reaped"


def running_from(directory):
    """The processes whose command line names a program in `directory`."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if str(directory).encode() in f.read():
                    found.append(int(entry))
        except (FileNotFoundError, ProcessLookupError, NotADirectoryError, PermissionError):
            pass
    return found


def test_sigint_to_the_group_during_real_graphviz_exports_never_hangs_nor_loses_a_file(tmp_path):
    delays = random.Random(30)
    outcomes = run_export_loop(tmp_path, os.path.dirname(shutil.which("dot")),
                               lambda i: time.sleep(delays.uniform(0.0, 0.04)), BOUND)
    allowed = {"alone": {"INTERRUPTED dot", "INTERRUPTED svg", "DONE svg"},
               "kept": {"INTERRUPTED absent", "INTERRUPTED svg", "DONE svg"},
               "combined": {"INTERRUPTED dot", "INTERRUPTED packed", "INTERRUPTED svg", "DONE svg"}}
    for i, outcome in enumerate(outcomes):
        ended, index, state = outcome.split()
        assert index == str(i)
        assert f"{ended} {state}" in allowed[("alone", "kept", "combined")[i % 3]], outcome
    assert any(outcome.startswith("INTERRUPTED") for outcome in outcomes)
