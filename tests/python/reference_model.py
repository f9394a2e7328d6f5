"""Small models as data: their text, their probability by brute force, and a
seeded generator of random ones.

The reference reads the model from the data below, never from its text, and
shares nothing with the solver or the circuit. It is the possible-world
reading of a model: every free choice (a Probability or Boolean source true
or false, a categorical source's one category, a comparison true or false,
one cause per ground instance of a probabilistic rule's head) is enumerated;
in each world the atoms follow by plain fixpoint iteration of the ground
rules, stratum by stratum; the target's probability is the sum of the
weights of the worlds where it holds. A cause weighs p when chosen and 1 - p
when not, in every world, so a cause whose body is false weighs p + (1 - p)
= 1 overall. All worlds are evaluated at once, one numpy column per world.
"""
import itertools
import math
import random
import re
from dataclasses import dataclass, field
from typing import Optional, Union

import numpy


def is_variable(arg):
    return arg[0].isupper()


def sanitize(text):
    """Every character but a letter or digit becomes '_', and the ends lose theirs."""
    return re.sub(r"[^A-Za-z0-9]", "_", text).strip("_")


@dataclass(frozen=True)
class Atom:
    predicate: str
    args: tuple = ()

    def text(self):
        return f"{self.predicate}({', '.join(self.args)})" if self.args else self.predicate

    def variables(self):
        return [arg for arg in self.args if is_variable(arg)]

    def ground(self, binding):
        return Atom(self.predicate, tuple(binding.get(arg, arg) for arg in self.args))


@dataclass(frozen=True)
class Comparison:
    """`source op threshold` on a Number source without arguments."""
    source: str
    op: str  # ">" or "<"
    threshold: int

    def text(self):
        return f"{self.source} {self.op} {self.threshold}"

    def leaf(self):
        return f"{self.source}_{'gt' if self.op == '>' else 'lt'}_{self.threshold}"

    def holds(self, value):
        return value > self.threshold if self.op == ">" else value < self.threshold

    def variables(self):
        return []

    def ground(self, binding):
        return self


@dataclass(frozen=True)
class Literal:
    atom: Union[Atom, Comparison]
    negated: bool = False

    def text(self):
        return ("not " if self.negated else "") + self.atom.text()


@dataclass(frozen=True)
class Rule:
    head: Atom
    body: tuple = ()
    probability: Optional[float] = None

    def text(self):
        body = " and ".join(literal.text() for literal in self.body)
        if self.probability is None:
            return f"{self.head.text()} if {body}." if body else f"{self.head.text()}."
        chance = f"{self.head.text()} <- P({self.probability!r})"
        return f"{chance} if {body}." if body else f"{chance}."

    def variables(self):
        names = self.head.variables() + [v for literal in self.body for v in literal.atom.variables()]
        return list(dict.fromkeys(names))


@dataclass(frozen=True)
class Source:
    """A Probability or Boolean source. `values` holds one value per batch slot;
    a Boolean source holds one bool for every slot, as its writer sends."""
    atom: Atom
    kind: str  # "Probability" or "Boolean"
    values: tuple

    def channel(self):
        return "/" + sanitize(self.atom.text())

    def value(self, slot):
        return float(self.values[0]) if self.kind == "Boolean" else self.values[slot]


@dataclass(frozen=True)
class Categorical:
    channel: str
    categories: tuple
    probabilities: tuple  # one tuple per batch slot, one value per category


@dataclass(frozen=True)
class NumberSource:
    name: str
    values: tuple  # one raw number per batch slot


@dataclass
class Model:
    rules: list
    target: Atom
    sources: list = field(default_factory=list)
    categoricals: list = field(default_factory=list)
    numbers: list = field(default_factory=list)

    def text(self):
        lines = [f'{s.atom.text()} <- source("{s.channel()}", {s.kind}).' for s in self.sources]
        lines += [f'{{{", ".join(c.categories)}}} <- source("{c.channel}", Categorical).' for c in self.categoricals]
        lines += [f'{n.name} <- source("/{n.name}", Number).' for n in self.numbers]
        lines += [rule.text() for rule in self.rules]
        lines.append(f'{self.target.text()} -> target("{self.target_channel()}").')
        return "\n".join(lines) + "\n"

    def target_channel(self):
        return "/" + sanitize(self.target.text())

    def comparisons(self):
        found = [literal.atom for rule in self.rules for literal in rule.body
                 if isinstance(literal.atom, Comparison)]
        return list(dict.fromkeys(found))

    def leaf_values(self, slot):
        """The value each source leaf (and complement) must show in that slot once written."""
        values = {}
        for source in self.sources:
            values[source.atom.text()] = source.value(slot)
            values["-" + source.atom.text()] = 1.0 - source.value(slot)
        for categorical in self.categoricals:
            values.update(zip(categorical.categories, categorical.probabilities[slot]))
        numbers = {n.name: n.values[slot] for n in self.numbers}
        for comparison in self.comparisons():
            holds = float(comparison.holds(numbers[comparison.source]))
            values[comparison.leaf()] = holds
            values["-" + comparison.leaf()] = 1.0 - holds
        return values

    def cause_leaves(self, rule_index, names):
        """The cause leaves of one probabilistic rule among the model's leaf names.

        A ground head h's causes are numbered among the probabilistic rules with
        that same head text: sanitize(h) + "_cause_" + k. A variable head's are
        numbered among the probabilistic rules with a variable head and that
        predicate, and carry the ground arguments as the solver writes them:
        sanitize(predicate) + "_cause_" + k + "(a,b)".
        """
        rule = self.rules[rule_index]
        earlier = [r for r in self.rules[:rule_index] if r.probability is not None]
        if not rule.head.variables():
            k = sum(1 for r in earlier if r.head.text() == rule.head.text())
            name = f"{sanitize(rule.head.text())}_cause_{k}"
            return [name] if name in names else []
        k = sum(1 for r in earlier if r.head.variables() and r.head.predicate == rule.head.predicate)
        prefix = f"{sanitize(rule.head.predicate)}_cause_{k}("
        return [name for name in names
                if name.startswith(prefix) and name.count(",") == len(rule.head.args) - 1]


class TooManyWorlds(ValueError):
    pass


class Reference:
    """Every world of a model, enumerated once; probabilities follow for any
    values of the sources and of the rules' probabilities."""

    def __init__(self, model, max_bits=22):
        self.model = model
        constants = sorted({arg for rule in model.rules for literal in (Literal(rule.head),) + rule.body
                            for arg in getattr(literal.atom, "args", ()) if not is_variable(arg)}
                           | set(model.target.args))
        ground_rules = []  # (head, positive, negative, cause key or None)
        for index, rule in enumerate(model.rules):
            variables = rule.variables()
            for values in itertools.product(constants, repeat=len(variables)):
                binding = dict(zip(variables, values))
                head = rule.head.ground(binding)
                body = [(literal.atom.ground(binding), literal.negated) for literal in rule.body]
                cause = None if rule.probability is None else ("cause", index, head)
                ground_rules.append((head, [a for a, n in body if not n], [a for a, n in body if n], cause))

        # The free choices, each a list of alternatives: the atoms an alternative
        # makes true, and how to weigh it.
        self.choices = []
        for source in model.sources:
            self.choices.append((("source", source), [[source.atom], []]))
        for categorical in model.categoricals:
            self.choices.append((("categorical", categorical), [[Atom(c)] for c in categorical.categories]))
        for comparison in model.comparisons():
            self.choices.append((("comparison", comparison), [[comparison], []]))

        # A cause whose body can hold in no world weighs 1 in each and is left
        # out; what can hold at all is found with every choice open and every
        # negation ignored.
        possible = {atom for _, alternatives in self.choices for alternative in alternatives for atom in alternative}
        possible |= {cause for *_, cause in ground_rules if cause}
        while True:
            more = {head for head, positive, _, _ in ground_rules if all(a in possible for a in positive)}
            if more <= possible:
                break
            possible |= more
        self.rules = [r for r in ground_rules if all(a in possible for a in r[1])]
        self.cause_heads = {}  # rule index: the ground heads that have a cause
        for cause in dict.fromkeys(r[3] for r in self.rules if r[3]):
            self.choices.append((("cause", cause[1]), [[cause], []]))
            self.cause_heads.setdefault(cause[1], []).append(cause[2])

        sizes = [len(alternatives) for _, alternatives in self.choices]
        self.bits = sum(math.log2(size) for size in sizes)
        self.count = math.prod(sizes)
        if self.bits > max_bits:
            raise TooManyWorlds(f"{self.count} worlds are too many to enumerate")
        self.picks = []  # per choice, the alternative each world takes
        stride = 1
        for size in sizes:
            self.picks.append((numpy.arange(self.count) // stride) % size)
            stride *= size

        truth = {}
        for (_, alternatives), picks in zip(self.choices, self.picks):
            for number, alternative in enumerate(alternatives):
                for atom in alternative:
                    truth[atom] = truth.get(atom, False) | (picks == number)
        none = numpy.zeros(self.count, dtype=bool)
        for stratum in self._strata():
            while True:
                changed = False
                for head, positive, negative, cause in stratum:
                    fires = numpy.ones(self.count, dtype=bool)
                    for atom in positive + ([cause] if cause else []):
                        fires &= truth.get(atom, none)
                    for atom in negative:
                        fires &= ~truth.get(atom, none)
                    before = truth.get(head, none)
                    after = before | fires
                    if not numpy.array_equal(before, after):
                        truth[head] = after
                        changed = True
                if not changed:
                    break
        self.holds = truth.get(model.target, none)

    def _strata(self):
        """The ground rules grouped by their head predicate's stratum, lowest
        first: a predicate stands at or above those its bodies use, and above
        those they negate."""
        key = lambda atom: (atom.predicate, len(atom.args))
        level = {}
        for _ in range(len(self.rules) + 2):
            changed = False
            for head, positive, negative, _ in self.rules:
                need = max([level.get(key(a), 0) for a in positive if isinstance(a, Atom)]
                           + [level.get(key(a), 0) + 1 for a in negative if isinstance(a, Atom)], default=0)
                if level.get(key(head), 0) < need:
                    level[key(head)] = need
                    changed = True
            if not changed:
                break
        else:
            raise ValueError("the model is not stratified")
        strata = {}
        for rule in self.rules:
            strata.setdefault(level.get(key(rule[0]), 0), []).append(rule)
        return [strata[n] for n in sorted(strata)]

    def _weights(self, kind, subject, slot, probabilities, boolean):
        if kind == "source":
            p = subject.value(slot)
        elif kind == "categorical":
            weights = list(subject.probabilities[slot])
            return [float(w > 0) for w in weights] if boolean else weights
        elif kind == "comparison":
            number = next(n for n in self.model.numbers if n.name == subject.source)
            p = float(subject.holds(number.values[slot]))
        else:
            p = probabilities.get(subject, self.model.rules[subject].probability)
            # The Boolean semiring stores any probability above 0 as 1.0, and
            # the complement as one minus that.
            if boolean:
                p = float(p > 0)
        return [p, 1.0 - p]

    def world_weights(self, slot=0, probabilities=None, boolean=False):
        weights = numpy.ones(self.count)
        for ((kind, subject), _), picks in zip(self.choices, self.picks):
            weights *= numpy.asarray(self._weights(kind, subject, slot, probabilities or {}, boolean))[picks]
        return weights

    def probability(self, slot=0, probabilities=None):
        """P(target); `probabilities` replaces rules' P(...) by rule index."""
        return float(self.world_weights(slot, probabilities)[self.holds].sum())

    def possible(self, slot=0):
        """In the Boolean semiring: some world of nonzero weight makes the target hold."""
        return bool(self.world_weights(slot, boolean=True)[self.holds].any())

    def derivative(self, rule_index, slot=0, h=1e-6):
        """dP(target)/dp of one probabilistic rule, by central difference."""
        p = self.model.rules[rule_index].probability
        up = self.probability(slot, {rule_index: p + h})
        down = self.probability(slot, {rule_index: p - h})
        return (up - down) / (2 * h)


# ---------------------------------------------------------------------------
# Random models

PROBABILITIES = (0.1, 0.2, 0.25, 0.3, 0.4, 0.5, 0.6, 0.7, 0.75, 0.8, 0.9, 1.0)
CONSTANTS = ("a", "b", "c")
HEAD_VARIABLES = ("X", "Y")  # Z is left to the body alone
MAX_CHOICE_BITS = 14
SLOTS = 3  # values per source: slot 0 serves a batch width of 1


class _Draw:
    """One attempt at a random model; `model()` assembles it."""

    def __init__(self, rng, boolean):
        self.rng = rng
        self.constants = rng.sample(CONSTANTS, rng.randint(1, 3))
        self.rules = []
        self.sources, self.categoricals, self.numbers = [], [], []
        self.choice_literals = []  # positive literals over free choices
        self.negatable = []  # the atoms among them that a body may negate
        self.derived = []  # (predicate, arity) of the lower strata
        self._sources(boolean)
        self._domains()
        for predicate in self._predicates():
            for _ in range(rng.choice((1, 1, 2, 2, 3))):
                self.rules.append(self._rule(predicate))
            self.derived.append(predicate)

    def _value(self, boolean):
        return float(self.rng.random() < 0.5) if boolean else self.rng.choice((0.1, 0.2, 0.35, 0.5, 0.65, 0.8, 0.9))

    def _sources(self, boolean):
        rng = self.rng
        for n in range(rng.choice((0, 1, 1, 2, 2, 3))):
            if rng.random() < 0.3:
                source = Source(Atom("b" + str(n)), "Boolean", (rng.random() < 0.5,))
            elif rng.random() < 0.2:
                source = Source(Atom("sv", (rng.choice(self.constants),)), "Probability",
                                tuple(self._value(boolean) for _ in range(SLOTS)))
            else:
                source = Source(Atom("s" + str(n)), "Probability", tuple(self._value(boolean) for _ in range(SLOTS)))
            if any(s.atom == source.atom for s in self.sources):
                continue
            self.sources.append(source)
            self.choice_literals.append(Literal(source.atom))
            self.negatable.append(source.atom)
        if rng.random() < 0.35:
            categories = tuple("k" + c for c in "xyz"[:rng.choice((2, 3))])
            rows = []
            for _ in range(SLOTS):
                if boolean:
                    row = [0.0] * len(categories)
                    row[rng.randrange(len(categories))] = 1.0
                else:
                    cuts = sorted(rng.choice((0.1, 0.2, 0.3, 0.5, 0.6, 0.7, 0.8)) for _ in categories[1:])
                    row = [b - a for a, b in zip([0.0] + cuts, cuts + [1.0])]
                rows.append(tuple(row))
            self.categoricals.append(Categorical("/k", categories, tuple(rows)))
            self.choice_literals += [Literal(Atom(c)) for c in categories]
            self.negatable += [Atom(c) for c in categories]
        if rng.random() < 0.35:
            self.numbers.append(NumberSource("n", tuple(rng.choice((1.0, 4.0, 6.0)) for _ in range(SLOTS))))
            comparisons = [Comparison("n", ">", 3), Comparison("n", "<", 3), Comparison("n", ">", 5)]
            self.choice_literals += [Literal(c) for c in rng.sample(comparisons, rng.randint(1, 2))]

    def _domains(self):
        rng = self.rng
        for c in rng.sample(self.constants, rng.randint(1, len(self.constants))):
            self.rules.append(Rule(Atom("dom", (c,))))
        if rng.random() < 0.5:
            pairs = list(itertools.product(self.constants, repeat=2))
            for a, b in rng.sample(pairs, rng.randint(1, min(3, len(pairs)))):
                self.rules.append(Rule(Atom("rel", (a, b))))

    def _predicates(self):
        # One name may come with several arities (q, q(a), q(X, b)).
        chosen = []
        for _ in range(self.rng.randint(2, 4)):
            predicate = (self.rng.choice("pqrw"), self.rng.choice((0, 1, 1, 2)))
            if predicate not in chosen:
                chosen.append(predicate)
        return chosen + [("t", 0)]

    def _binder(self, variable):
        """A positive body atom that binds the variable: a domain fact or a
        lower derived atom (its other places constants or fresh variables)."""
        rng = self.rng
        candidates = [p for p in self.derived if p[1] >= 1]
        if candidates and rng.random() < 0.6:
            name, arity = rng.choice(candidates)
            place = rng.randrange(arity)
            args = [variable if i == place else rng.choice(self.constants + ["Z"]) for i in range(arity)]
            return Atom(name, tuple(args))
        if any(r.head.predicate == "rel" for r in self.rules) and rng.random() < 0.3:
            return Atom("rel", (variable, "Z") if rng.random() < 0.5 else ("Z", variable))
        return Atom("dom", (variable,))

    def _extra_literal(self, bound):
        """A further body literal: a free choice, or a lower derived atom over
        constants and bound variables, possibly negated."""
        rng = self.rng
        if self.derived and rng.random() < 0.6:
            name, arity = rng.choice(self.derived)
            atom = Atom(name, tuple(rng.choice(self.constants + bound) for _ in range(arity)))
            return Literal(atom, rng.random() < 0.35)
        if self.choice_literals:
            literal = rng.choice(self.choice_literals)
            if literal.atom in self.negatable and rng.random() < 0.3:
                return Literal(literal.atom, True)
            return literal
        return None

    def _rule(self, predicate):
        rng = self.rng
        name, arity = predicate
        shape = rng.choice(("fact", "chance", "rule", "rule", "ground", "ground", "variable", "variable", "variable"))
        if arity == 0 and shape == "variable":
            shape = "ground"
        # The causes of a head p without arguments and of variable heads p(X)
        # would share the name p_cause_k, which the compiler refuses.
        probabilistic = [r.head for r in self.rules if r.probability is not None]
        if arity == 0 and shape in ("chance", "ground") and any(h.predicate == name and h.variables()
                                                                for h in probabilistic):
            shape = "rule"
        if shape == "variable" and Atom(name) in probabilistic:
            shape = "ground"
        head_args = [rng.choice(self.constants) for _ in range(arity)]
        if shape == "variable":
            # p(X) and p(Y) are different head texts of one predicate.
            names = rng.sample(HEAD_VARIABLES, arity)
            for i in rng.sample(range(arity), rng.randint(1, arity)):
                head_args[i] = names[i]
        head = Atom(name, tuple(head_args))
        probability = rng.choice(PROBABILITIES) if shape in ("chance", "ground", "variable") else None
        if shape in ("fact", "chance"):
            return Rule(head, (), probability)
        bound = head.variables()
        if not bound and rng.random() < 0.3:
            bound = ["Y"]  # a variable of the body alone: the head keeps one cause
        body = [Literal(self._binder(v)) for v in bound]
        for _ in range(rng.choice((0, 1, 1, 2, 2, 3)) if body else rng.choice((1, 1, 2, 2, 3))):
            literal = self._extra_literal(bound)
            if literal:
                body.append(literal)
        if not body:
            return Rule(head, (), probability)
        return Rule(head, tuple(dict.fromkeys(body)), probability)

    def model(self):
        return Model(self.rules, Atom("t"), self.sources, self.categoricals, self.numbers)


def random_model(seed, boolean=False):
    """A deterministic random model for the seed, with its reference.

    Every source holds SLOTS values; with `boolean` they are all 0 or 1.
    Models whose target no world can make hold, or with more than
    MAX_CHOICE_BITS bits of free choices, are drawn again from the same stream.
    """
    rng = random.Random(seed)
    while True:
        model = _Draw(rng, boolean).model()
        try:
            reference = Reference(model, MAX_CHOICE_BITS)
        except TooManyWorlds:
            continue
        if reference.holds.any():
            return model, reference



def written_out(model, reference):
    """The model with every probabilistic rule whose head has variables replaced
    by its ground instances (those whose body can hold in some world, by the
    reference); the variables of the body alone stay."""
    rules = []
    for index, rule in enumerate(model.rules):
        variables = rule.head.variables()
        if rule.probability is None or not variables:
            rules.append(rule)
            continue
        for head in reference.cause_heads.get(index, []):
            binding = dict(zip(rule.head.args, head.args))
            body = tuple(Literal(literal.atom.ground(binding), literal.negated) for literal in rule.body)
            rules.append(Rule(head, body, rule.probability))
    return Model(rules, model.target, model.sources, model.categoricals, model.numbers)
