"""Target probabilities against a brute-force reference of the possible-world
reading (reference_model.py): hand-computed models validate the reference,
then random small models check LogProb, ProbGradient (the probability and
the derivative by each rule's probability) and Boolean against it."""

import pytest

import tallo
from reference_model import (SLOTS, Atom, Categorical, Comparison, Literal, Model, NumberSource, Reference, Rule,
                             Source, random_model, written_out)
from support import close, eventually


def lit(predicate, *args, negated=False):
    return Literal(Atom(predicate, args), negated)


def rule(head, *body, p=None):
    return Rule(head if isinstance(head, Atom) else Atom(head), tuple(body), p)


def probability_source(name, p):
    return Source(Atom(name), "Probability", (p,))


T = Atom("t")

# Each value computed by hand from the possible worlds.
HAND_COMPUTED = [
    # A cause whose body is false weighs nothing: 0.5 * 0.3 + 0.5.
    ("body false: no say", Model([rule(Atom("d", ("a",)), p=0.5),
                                  rule(Atom("p", ("X",)), lit("d", "X"), p=0.3),
                                  rule("t", lit("p", "a")),
                                  rule("t", lit("d", "a", negated=True))], T), 0.65),
    # f(x) derived from the source a, b certain: t holds in every world.
    ("derived body, certain other rule", Model([rule(Atom("f", ("x",)), lit("a")),
                                                rule(Atom("g", ("X",)), lit("f", "X"), p=0.4),
                                                rule("t", lit("g", "x")),
                                                rule("t", lit("b"))], T,
                                               [probability_source("a", 0.5), probability_source("b", 1.0)]), 1.0),
    # Two rules with the same predicate: 1 - 0.7 * 0.6.
    ("two rules, one predicate", Model([rule(Atom("a", ("c",))), rule(Atom("b", ("c",))),
                                        rule(Atom("p", ("X",)), lit("a", "X"), p=0.3),
                                        rule(Atom("p", ("Y",)), lit("b", "Y"), p=0.4),
                                        rule("t", lit("p", "c"))], T), 0.58),
    ("heads apart by a constant", Model([rule(Atom("d", ("c",))),
                                         rule(Atom("p", ("X", "a")), lit("d", "X"), p=0.3),
                                         rule(Atom("p", ("X", "b")), lit("d", "X"), p=0.6),
                                         rule("t", lit("p", "c", "a"))], T), 0.3),
    # 1 - 0.7 * 0.4.
    ("names that sanitise alike", Model([rule(Atom("f", ("a_b",)), p=0.3), rule(Atom("f_a", ("b",)), p=0.6),
                                         rule("t", lit("f", "a_b")), rule("t", lit("f_a", "b"))], T), 0.72),
    ("a source as the target", Model([rule("t", lit("s"))], Atom("s"), [probability_source("s", 0.3)]), 0.3),
    ("a category as the target", Model([], Atom("cb"), [], [Categorical("/c", ("ca", "cb"), ((0.3, 0.7),))]), 0.7),
    # s chosen, or r: 1 - 0.7 * 0.5.
    ("a source a rule derives", Model([rule("s", lit("r")), rule("t", lit("s"))], T,
                                      [probability_source("s", 0.3), probability_source("r", 0.5)]), 0.65),
    # One cause for the ground head whatever b holds; one per grounding of a(X).
    ("a variable of the body alone", Model([rule(Atom("b", ("x",))), rule(Atom("b", ("y",))),
                                            rule("a", lit("b", "X"), p=0.5), rule("t", lit("a"))], T), 0.5),
    ("a variable of the head", Model([rule(Atom("b", ("x",))), rule(Atom("b", ("y",))),
                                      rule(Atom("a", ("X",)), lit("b", "X"), p=0.5),
                                      rule("t", lit("a", "Y"))], T), 0.75),
    # kx, or ky with n > 3 and the cause; n < 3 fails: 0.2 + 0.8 * 0.5.
    ("category and comparisons", Model([rule("t", lit("kx")),
                                        rule("t", lit("ky"), Literal(Comparison("n", ">", 3)), p=0.5),
                                        rule("t", Literal(Comparison("n", "<", 3)))], T, [],
                                       [Categorical("/k", ("kx", "ky"), ((0.2, 0.8),))],
                                       [NumberSource("n", (4.0,))]), 0.6),
    ("negation of a lower stratum", Model([rule("q", p=0.4), rule("t", lit("q", negated=True), p=0.5)], T), 0.3),
]


@pytest.mark.parametrize("model, expected", [case[1:] for case in HAND_COMPUTED],
                         ids=[case[0] for case in HAND_COMPUTED])
def test_reference_gives_the_hand_computed_probability(model, expected):
    assert Reference(model).probability() == pytest.approx(expected, abs=1e-12)


def test_reference_derivatives_by_rule_probability():
    # P(t) = p_d * p_p + (1 - p_d): d/dp_d = p_p - 1, d/dp_p = p_d.
    reference = Reference(HAND_COMPUTED[0][1])
    assert reference.derivative(0) == pytest.approx(0.3 - 1.0, abs=1e-9)
    assert reference.derivative(1) == pytest.approx(0.5, abs=1e-9)


def write_sources(compiled, model, slots):
    """Sends every source's values for the first `slots` batch slots and waits
    until the leaves show them."""
    for source in model.sources:
        value = source.values[0] if source.kind == "Boolean" else list(source.values[:slots])
        compiled.make_writer_for(source.atom.text()).write(value, None)
    for categorical in model.categoricals:
        flat = [row[i] for i in range(len(categorical.categories)) for row in categorical.probabilities[:slots]]
        compiled.make_categorical_writer(categorical.channel).write(flat, None)
    for number in model.numbers:
        compiled.make_writer_for(number.name).write(list(number.values[:slots]), None)

    expected = {}
    for slot in range(slots):
        for name, value in model.leaf_values(slot).items():
            expected.setdefault(name, []).append(value)
    names = compiled.get_names()
    wanted = [(names.index(name), values) for name, values in expected.items() if name in names]

    def shown(values):
        # A one-value write (a Boolean writer's) shows one value for every slot.
        return all(close(values[i][:slots] * (slots if len(values[i]) == 1 else 1), want)
                   for i, want in wanted)

    assert shown(eventually(compiled.get_values, shown)), f"the leaves never showed the writes:\n{model.text()}"


def compiled_with_sources(model, semiring, slots=1):
    compiled = tallo.Tallo.compile(model.text(), slots, False, semiring)
    write_sources(compiled, model, slots)
    return compiled


def has_variable_head(model):
    return any(r.probability is not None and r.head.variables() for r in model.rules)


SEEDS = range(300)


@pytest.mark.parametrize("seed", SEEDS)
def test_random_model_probability_and_rule_derivatives(seed):
    model, reference = random_model(seed)
    text = f"seed {seed}:\n{model.text()}"
    expected = reference.probability()

    logprob = compiled_with_sources(model, "logprob")
    value = logprob.get_reactive_circuit().full_update()[model.target_channel()][0]
    assert abs(value - expected) <= 1e-9, f"LogProb {value!r}, reference {expected!r}\n{text}"

    gradient = compiled_with_sources(model, "probgradient")
    result = gradient.get_reactive_circuit().full_gradient_update()[model.target_channel()]
    assert abs(result["probability"] - expected) <= 1e-9, \
        f"ProbGradient {result['probability']!r}, reference {expected!r}\n{text}"

    names = gradient.get_names()
    causes = {}
    for index, r in enumerate(model.rules):
        if r.probability is not None:
            causes[index] = model.cause_leaves(index, names)
    attributed = sorted(leaf for leaves in causes.values() for leaf in leaves)
    assert attributed == sorted(n for n in names if "_cause_" in n and not n.startswith("-")), \
        f"cause leaves by rule {causes} against the leaves {names}\n{text}"
    gradients = result["gradients"]
    for index, leaves in causes.items():
        derivative = sum(gradients[leaf] - gradients["-" + leaf] for leaf in leaves)
        want = reference.derivative(index)
        assert abs(derivative - want) <= 1e-6, \
            f"d/dP of rule {model.rules[index].text()!r} over {leaves}: {derivative!r}, reference {want!r}\n{text}"

    # A batch of SLOTS scenarios, each with values of its own, on every fourth model.
    if seed % 4 == 0:
        batch = compiled_with_sources(model, "logprob", SLOTS)
        values = batch.get_reactive_circuit().full_update()[model.target_channel()]
        expected = [reference.probability(slot) for slot in range(SLOTS)]
        assert close(values, expected), f"LogProb batch {values!r}, reference {expected!r}\n{text}"


VARIABLE_HEAD_SEEDS = [seed for seed in SEEDS if has_variable_head(random_model(seed)[0])]


# Validates the reference where it matters most: its reading of a variable
# head against the compiler's reading of ground heads, the model written out.
@pytest.mark.parametrize("seed", VARIABLE_HEAD_SEEDS)
def test_reference_reads_a_variable_head_as_its_ground_instances(seed):
    model, reference = random_model(seed)
    ground = written_out(model, reference)
    assert not has_variable_head(ground)
    expected = reference.probability()
    assert Reference(ground).probability() == pytest.approx(expected, abs=1e-12)
    compiled = compiled_with_sources(ground, "logprob")
    value = compiled.get_reactive_circuit().full_update()[model.target_channel()][0]
    assert abs(value - expected) <= 1e-9, \
        f"LogProb {value!r} of\n{ground.text()}\nreference {expected!r} of seed {seed}:\n{model.text()}"


@pytest.mark.parametrize("seed", range(1000, 1100))
def test_random_model_in_boolean_holds_where_some_world_does(seed):
    model, reference = random_model(seed, boolean=True)
    compiled = compiled_with_sources(model, "boolean")
    value = compiled.get_reactive_circuit().full_update()[model.target_channel()][0]
    expected = float(reference.possible())
    assert value == expected, f"Boolean {value!r}, reference {expected!r}\nseed {seed}:\n{model.text()}"
