"""What a probabilistic rule with variables means: exactly what its groundings
mean when written out one by one as rules with ground heads, in LogProb,
ProbGradient and Boolean; and the six shapes of model that once came out
wrong, each with the value worked out by hand beside it.

Values are set on the leaves by hand (a source's leaf and its complement);
what a writer sends takes the same road into the same leaves."""
import json
from pathlib import Path

import pytest

import tallo
from support import panic_of

TAIL = 't -> target("/t").\n'


def compiled(model, semiring="logprob"):
    return tallo.Tallo.compile(model + TAIL, 1, False, semiring)


def set_leaves(model, values):
    """Sets each named source (and its complement, where it has one) or
    category to its probability."""
    circuit = model.get_reactive_circuit()
    names = model.get_names()
    for name, p in values.items():
        circuit.update_leaf(names.index(name), [p], 0.0)
        if "-" + name in names:
            circuit.update_leaf(names.index("-" + name), [1.0 - p], 0.0)
    return circuit


def value(model_text, values=None, semiring="logprob"):
    model = compiled(model_text, semiring)
    return set_leaves(model, values or {}).full_update()["/t"][0]


# Each case: its name, the model with a variable head, the same model with
# each such rule written out as its ground instances, the source values, and
# per rule with a variable head its group key and the causes of its written-
# out instances.
EQUIVALENT = [
    ("a cause whose condition fails",
     "d(a) <- P(0.5).\np(X) <- P(0.3) if d(X).\nt if p(a).\nt if not d(a).\n",
     "d(a) <- P(0.5).\np(a) <- P(0.3) if d(a).\nt if p(a).\nt if not d(a).\n",
     {}, {"p#0": ["p_a_cause_0"]}),
    ("two groundings, a derived domain and negation",
     "s <- source(\"/s\", Probability).\nr <- source(\"/r\", Probability).\ndom(a). dom(b).\nq(a) if s.\n"
     "q(b) if r.\nz(b) if s.\np(X) <- P(0.3) if dom(X) and q(X) and not z(X).\nt if p(a) and not p(b).\n"
     "t if p(b) and r.\nt if not s and not r.\n",
     "s <- source(\"/s\", Probability).\nr <- source(\"/r\", Probability).\ndom(a). dom(b).\nq(a) if s.\n"
     "q(b) if r.\nz(b) if s.\np(a) <- P(0.3) if dom(a) and q(a) and not z(a).\n"
     "p(b) <- P(0.3) if dom(b) and q(b) and not z(b).\nt if p(a) and not p(b).\nt if p(b) and r.\n"
     "t if not s and not r.\n",
     {"s": 0.3, "r": 0.6}, {"p#0": ["p_a_cause_0", "p_b_cause_0"]}),
    ("two rules with one predicate",
     "a(c).\nb(c).\np(X) <- P(0.3) if a(X).\np(Y) <- P(0.4) if b(Y).\nt if p(c).\n",
     "a(c).\nb(c).\np(c) <- P(0.3) if a(c).\np(c) <- P(0.4) if b(c).\nt if p(c).\n",
     {}, {"p#0": ["p_c_cause_0"], "p#1": ["p_c_cause_1"]}),
    ("heads with constants, a source in a body",
     "s <- source(\"/s\", Probability).\nd(c). d(e).\np(X, a) <- P(0.3) if d(X) and s.\n"
     "p(X, b) <- P(0.6) if d(X).\nt if p(c, a) and not p(e, b).\nt if p(e, a).\n",
     "s <- source(\"/s\", Probability).\nd(c). d(e).\np(c, a) <- P(0.3) if d(c) and s.\n"
     "p(e, a) <- P(0.3) if d(e) and s.\np(c, b) <- P(0.6) if d(c).\np(e, b) <- P(0.6) if d(e).\n"
     "t if p(c, a) and not p(e, b).\nt if p(e, a).\n",
     {"s": 0.7}, {"p#0": ["p_c__a_cause_0", "p_e__a_cause_0"], "p#1": ["p_c__b_cause_0", "p_e__b_cause_0"]}),
    ("a domain that a source derives",
     "a <- source(\"/a\", Probability).\nb <- source(\"/b\", Probability).\nf(x) if a.\n"
     "g(X) <- P(0.4) if f(X).\nt if g(x).\nt if b.\n",
     "a <- source(\"/a\", Probability).\nb <- source(\"/b\", Probability).\nf(x) if a.\n"
     "g(x) <- P(0.4) if f(x).\nt if g(x).\nt if b.\n",
     {"a": 0.5, "b": 0.2}, {"g#0": ["g_x_cause_0"]}),
    ("a chain of variable heads",
     "s <- source(\"/s\", Probability).\nn(a). n(b).\nu(X) <- P(0.5) if n(X) and s.\n"
     "v(X) <- P(0.2) if u(X).\nt if v(a).\nt if u(b) and not v(b).\n",
     "s <- source(\"/s\", Probability).\nn(a). n(b).\nu(a) <- P(0.5) if n(a) and s.\n"
     "u(b) <- P(0.5) if n(b) and s.\nv(a) <- P(0.2) if u(a).\nv(b) <- P(0.2) if u(b).\nt if v(a).\n"
     "t if u(b) and not v(b).\n",
     {"s": 0.9}, {"u#0": ["u_a_cause_0", "u_b_cause_0"], "v#0": ["v_a_cause_0", "v_b_cause_0"]}),
]
IDS = [case[0] for case in EQUIVALENT]


@pytest.mark.parametrize("what, variable, written_out, sources, rules", EQUIVALENT, ids=IDS)
def test_a_variable_head_means_its_written_out_groundings_in_logprob_and_boolean(what, variable, written_out,
                                                                               sources, rules):
    assert value(variable, sources) == pytest.approx(value(written_out, sources), abs=1e-9)
    for certain in ({name: 1.0 for name in sources}, {name: 0.0 for name in sources}):
        assert value(variable, certain, "boolean") == value(written_out, certain, "boolean")


def rule_derivatives(model_text, sources, causes_of):
    """The target's probability, and its derivative by each rule's
    probability: a cause and its complement moved together, summed over the
    rule's causes (`causes_of(model)` gives them per rule)."""
    model = compiled(model_text, "probgradient")
    update = set_leaves(model, sources).full_gradient_update()["/t"]
    gradients = update["gradients"]
    return update["probability"], {
        rule: sum(gradients[c] - gradients["-" + c] for c in causes) for rule, causes in causes_of(model).items()}


@pytest.mark.parametrize("what, variable, written_out, sources, rules", EQUIVALENT, ids=IDS)
def test_a_variable_head_has_the_written_out_derivative_by_its_probability(what, variable, written_out, sources,
                                                                          rules):
    p, by_rule = rule_derivatives(variable, sources, lambda m: {k: m.get_parameter_groups()[k] for k in rules})
    q, expected = rule_derivatives(written_out, sources, lambda m: rules)
    assert p == pytest.approx(q, abs=1e-9)
    assert by_rule == pytest.approx(expected, abs=1e-9)


# The rule p(X) <- P(0.3) if d(X). in the worlds where d(a) fails (0.9): the
# variable head takes no factor there, the ground head's open cause weighs
# max(0.3, 0.7) in MaxProduct and min(0.9, 0.7) in Fuzzy. LogProb sums both
# to 0.1 * 0.3 + 0.9 = 0.93.
READING = ("d(a) <- P(0.1).\n{}\nt if p(a).\nt if not d(a).\n")


@pytest.mark.parametrize("semiring, variable, ground", [
    ("logprob", 0.93, 0.93),
    ("maxproduct", 0.9, 0.9 * 0.7),
    ("fuzzy", 0.9, 0.7),
])
def test_max_product_and_fuzzy_read_a_failed_condition_as_no_factor(semiring, variable, ground):
    assert value(READING.format("p(X) <- P(0.3) if d(X)."), None, semiring) == pytest.approx(variable)
    assert value(READING.format("p(a) <- P(0.3) if d(a)."), None, semiring) == pytest.approx(ground)


S_AND_R = 's <- source("/s", Probability).\nr <- source("/r", Probability).\n'


@pytest.mark.parametrize("model, sources, expected", [
    # 1: where d(a) fails the cause has no say: 0.5 * 0.3 + 0.5
    ("d(a) <- P(0.5).\np(X) <- P(0.3) if d(X).\nt if p(a).\nt if not d(a).\n", {}, 0.65),
    # 1, with P(1.0): the worlds without d(a) keep their weight, 0.6
    ("d(a) <- P(0.4).\np(X) <- P(1.0) if d(X).\nt if not d(a).\n", {}, 0.6),
    # 1, a domain derived from a source: with b certain, t is certain
    (S_AND_R + "f(x) if s.\ng(X) <- P(0.4) if f(X).\nt if g(x).\nt if r.\n", {"s": 0.5, "r": 1.0}, 1.0),
    (S_AND_R + "f(x) if s.\ng(X) <- P(0.4) if f(X).\nt if g(x).\nt if r.\n", {"s": 0.5, "r": 0.0}, 0.2),
    # 2: two rules, two causes: 1 - 0.7 * 0.6
    ("a(c).\nb(c).\np(X) <- P(0.3) if a(X).\np(Y) <- P(0.4) if b(Y).\nt if p(c).\n", {}, 0.58),
    # 3: each head its own probability
    ("d(c).\np(X, a) <- P(0.3) if d(X).\np(X, b) <- P(0.6) if d(X).\nt if p(c, a).\n", {}, 0.3),
    # 4, renamed apart: 1 - 0.7 * 0.4
    ("f(a_b) <- P(0.3).\ng_a(b) <- P(0.6).\nt if f(a_b).\nt if g_a(b).\n", {}, 0.72),
    # 6: s holds when chosen or when r holds: 1 - 0.7 * 0.5
    (S_AND_R + "s if r.\nt if s.\n", {"s": 0.3, "r": 0.5}, 0.65),
], ids=["condition fails", "condition fails, P(1.0)", "derived domain, r certain", "derived domain, r false",
        "two rules of a predicate", "heads with constants", "atoms renamed apart", "source a rule derives"])
def test_the_shapes_that_once_came_out_wrong(model, sources, expected):
    assert value(model, sources) == pytest.approx(expected, abs=1e-9)


def test_a_source_or_a_category_as_the_target_reads_its_own_value():
    model = tallo.Tallo.compile('s <- source("/s", Probability).\nt if s.\ns -> target("/t").\n')
    circuit = model.get_reactive_circuit()
    assert circuit.full_update()["/t"] == [0.0], "before any write"
    assert set_leaves(model, {"s": 0.3}).full_update()["/t"] == pytest.approx([0.3])
    model = tallo.Tallo.compile('{ca, cb} <- source("/c", Categorical).\ncb -> target("/t").\n')
    assert set_leaves(model, {"ca": 0.3, "cb": 0.7}).full_update()["/t"] == pytest.approx([0.7])


@pytest.mark.parametrize("semiring, expected", [
    ("logprob", 0.65),     # 0.3 * 0.5 + 0.3 * 0.5 + 0.7 * 0.5
    ("maxproduct", 0.35),  # the world where s is not chosen and r holds
])
def test_a_source_a_rule_derives_keeps_the_worlds_where_only_the_rule_holds(semiring, expected):
    assert value(S_AND_R + "s if r.\nt if s.\n", {"s": 0.3, "r": 0.5}, semiring) == pytest.approx(expected)
    # The same of a category a rule derives: cb chosen (0.7) or derived from r.
    categorical = '{ca, cb} <- source("/c", Categorical).\nr <- source("/r", Probability).\ncb if r.\nt if cb.\n'
    assert value(categorical, {"ca": 0.3, "cb": 0.7, "r": 0.5}) == pytest.approx(0.7 + 0.3 * 0.5)


@pytest.mark.parametrize("model, name", [
    ("f(a_b) <- P(0.3).\nf_a(b) <- P(0.6).\nt if f(a_b).\nt if f_a(b).\n", "f_a_b_cause_0"),
    ('temp_k <- source("/a", Number).\ntemp(k) <- source("/b", Number).\nt if temp_k > 3.\nt if temp(k) > 3.\n',
     "temp_k_gt_3"),
])
def test_two_atoms_under_one_generated_name_stop_the_compile(model, name):
    message = panic_of(lambda: compiled(model)).args[0]
    assert message.startswith("Name collision: ") and message.endswith(f" would both be named {name}; rename one "
                                                                        "of the two")


@pytest.mark.parametrize("model, message", [
    ('a <- source("/x", Probability).\nb <- source("/x", Probability).\nt if a and b.\n',
     'Name collision: the channel /x is read twice, by the source a <- source("/x", Probability). and by the '
     'source b <- source("/x", Probability).; give one of the two another channel'),
    ('a <- source("/x", Probability).\na <- source("/y", Probability).\nt if a.\n',
     'Name collision: the atom a is declared twice, by the source a <- source("/x", Probability). and by the '
     'source a <- source("/y", Probability).; rename one of the two'),
])
def test_two_declarations_of_one_channel_or_atom_stop_the_compile(model, message):
    assert panic_of(lambda: compiled(model)).args == (message,)


# Models whose probabilistic rules all have ground heads, and whose names do
# not collide, compile as they did before variable heads got their meaning:
# ground_heads_before.json holds, per model, what the compiler of then gave
# (the program, the leaves, the groups, the count of stable models, and the
# leaves' and the target's values once the leaves below are set).
GROUND = {
    "worked example, ground": (
        'rain <- source("/weather/rain", Probability).\n'
        'temp(kitchen) <- source("/sensors/kitchen", Number).\n'
        '{sunny, cloudy} <- source("/sky", Categorical).\n'
        'wet <- P(0.9) if rain.\n'
        'hot(kitchen) <- P(0.7) if room(kitchen) and temp(kitchen) > 30.\n'
        'room(kitchen).\n'
        'alarm if wet and not sunny.\n'
        'alarm if hot(kitchen).\n'
        'alarm -> target("/out/alarm").\n',
        {"rain": 0.8, "temp_kitchen_gt_30": 1.0, "sunny": 0.4, "cloudy": 0.6}),
    "two rules of one head": (
        'rain <- source("/weather/rain", Probability).\n'
        'sprinkler <- source("/garden/sprinkler", Boolean).\n'
        'wet <- P(0.9) if rain.\n'
        'wet <- P(0.6) if sprinkler and not rain.\n'
        'wet -> target("/garden/wet").\n',
        {"rain": 0.3, "sprinkler": 1.0}),
    "repeated ground heads": (
        'a(1) <- P(0.1). a(2) <- P(0.2). a(1) <- P(0.3). b(1). c <- P(0.6) if b(1).\n'
        't if a(1) and c. t if a(2) and not c.\n'
        't -> target("/t").\n',
        {}),
    "variables in deterministic rules, bridging, categories": (
        'v(a) <- source("/va", Number).\n'
        'v(b) <- source("/vb", Density).\n'
        'r(a) <- source("/r", Boolean).\n'
        '{low, mid, high} <- source("/level", Categorical).\n'
        'n(a). n(b).\n'
        'cold(X) if n(X) and v(X) < 2.\n'
        'u <- P(0.4) if v(a) < 2 and r(X).\n'
        'w <- P(0.7) if cold(b) and not high.\n'
        't if u. t if w and mid. t if cold(a) and not r(a).\n'
        't -> target("/t").\n',
        {"v_a_lt_2": 0.5, "v_b_lt_2": 0.25, "r(a)": 0.6, "low": 0.2, "mid": 0.5, "high": 0.3}),
    "a source spelled with spaces": (
        'p(a, b) <- source("/p", Probability).\n'
        'q <- P(0.35) if p(a, b).\n'
        't if q. t if not p(a, b).\n'
        't -> target("/t").\n',
        {"p(a, b)": 0.2}),
    "independent sources": (
        ''.join(f's{i} <- source("/s/{i}", Probability).\n' for i in range(5)) +
        ''.join(f't if s{i}.\n' for i in range(5)) + 't if not s0.\nt -> target("/t").\n',
        {f"s{i}": 0.1 * (i + 1) for i in range(5)}),
}


@pytest.mark.parametrize("name", list(GROUND))
def test_models_with_ground_heads_compile_as_before(name, capfd):
    with open(Path(__file__).with_name("ground_heads_before.json"), encoding="utf-8") as file:
        before = json.load(file)[name]
    text, leaves = GROUND[name]
    capfd.readouterr()
    model = tallo.Tallo.compile(text, 1, True)
    printed = capfd.readouterr().out
    assert printed.split("into ASP:\n", 1)[1].split("\n\n", 1)[0] + "\n" == before["program"]
    assert int(printed.rsplit("DNF with ", 1)[1].split(" ")[0]) == before["clauses"]
    assert model.get_names() == before["names"]
    assert model.get_parameter_groups() == before["groups"]
    circuit = set_leaves(model, leaves)
    assert [v[0] for v in model.get_values()] == pytest.approx(before["values"], abs=1e-12)
    assert list(circuit.full_update().values())[0][0] == pytest.approx(before["value"], abs=1e-12)
