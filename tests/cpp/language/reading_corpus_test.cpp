// A seeded corpus of models that the statement patterns read exactly as
// written: every statement form, argument shapes, number spellings,
// separators (the word and directly after an atom's bracket among them),
// comments and white space. The generator knows what it wrote, so it says
// what each model must read into and which answer-set program it must
// compile into; neither is taken from the code under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "circuit/semiring.h"
#include "language/model_statements.h"
#include "language/tallo.h"
#include "stop_message.h"

namespace tallo {
namespace {

// A threshold as a writer spells it, and the text that names it.
struct Spelling {
    std::string_view written;
    std::string_view named;
};
constexpr Spelling thresholds[] = {{"30", "30"},     {"30.0", "30"},   {"+5", "5"},
                                   {"-2", "m2"},     {"0.25", "0_25"}, {"30.50", "30_5"},
                                   {"-0.5", "m0_5"}, {"007", "7"},     {"12.125", "12_125"}};
constexpr std::string_view probabilities[] = {"0.7", "0.25", "1.0", "0.05", "0.999", "0.5"};

class Corpus {
public:
    explicit Corpus(std::uint32_t seed) : rng_(seed) {}

    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool coin(int percent = 50) { return static_cast<int>(pick(100)) < percent; }
    template <class T, std::size_t N>
    const T& any(const T (&items)[N]) {
        return items[pick(N)];
    }

    // One or more blanks (a tab now and then) where the grammar asks for
    // white space.
    std::string blanks() {
        static constexpr std::string_view kinds[] = {" ", " ", " ", "  ", "\t", " \t "};
        return std::string(any(kinds));
    }

    // An argument list as written, and its text with every character that
    // is neither letter nor digit as '_' (what a generated name holds).
    struct Atom {
        std::string text;
        std::string named;
        bool variable = false;
    };
    Atom atom(std::string_view predicate, bool allow_variable) {
        Atom atom{std::string(predicate), std::string(predicate), false};
        if (coin(40)) return atom;
        static constexpr std::string_view constants[] = {"a", "kitchen_2", "_c", "10", "0", "b7", "x_y"};
        // Only X, which a positive literal binds wherever it is allowed.
        static constexpr std::string_view variables[] = {"X"};
        static constexpr std::string_view before[] = {"", "", " "};
        static constexpr std::string_view commas[] = {", ", ",", " , ", ",  "};
        std::string list = "(" + std::string(any(before));
        const std::size_t count = 1 + pick(3);
        for (std::size_t i = 0; i < count; ++i) {
            if (i) list += any(commas);
            if (allow_variable && coin(25)) {
                list += any(variables);
                atom.variable = true;
            } else {
                list += any(constants);
            }
        }
        list += coin(20) ? " )" : ")";
        atom.text += list;
        for (const char c : list) atom.named += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        while (atom.named.ends_with('_')) atom.named.pop_back();
        return atom;
    }

private:
    std::mt19937 rng_;
};

struct Expected {
    std::vector<Source> sources;
    std::vector<CategoricalSource> categorical_sources;
    std::vector<Target> targets;
    std::vector<Clause> clauses;  // `text` left empty
    std::string program;
};

// One statement as written, and what it reads into.
struct Written {
    std::string text;
    std::optional<Source> source;
    std::optional<CategoricalSource> categorical;
    std::optional<Clause> clause;
    std::string head_named;  // a probabilistic clause's head, as its cause names it
};

// The program the model compiles into, from what the generator wrote:
// the choices of the used sources and of the distinct comparisons of each
// numeric source, the categories' choices, the rules (a probabilistic one
// with its cause), the target's constraint.
std::string program_of(const std::vector<Written>& statements) {
    std::vector<const Clause*> clauses;
    for (const Written& written : statements) {
        if (written.clause) clauses.push_back(&*written.clause);
    }
    std::string program;
    for (const Written& written : statements) {
        if (!written.source) continue;
        const Source& source = *written.source;
        if (source.dtype == DataType::Number || source.dtype == DataType::Density) {
            std::vector<std::string> names;
            for (const Clause* clause : clauses) {
                for (const ComparisonLiteral& comparison : clause->comparisons) {
                    if (comparison.atom == source.atom &&
                        std::find(names.begin(), names.end(), comparison.name) == names.end()) {
                        names.push_back(comparison.name);
                    }
                }
            }
            for (const std::string& name : names) program += "{" + name + "}.\n";
            continue;
        }
        bool used = false;
        for (const Clause* clause : clauses) {
            for (std::string_view literal : clause->body) {
                // A negated literal uses its atom, whatever blanks follow the
                // "not" (the generator writes one or two).
                if (literal.starts_with("not ")) literal = literal.substr(literal.find_first_not_of(' ', 3));
                used = used || literal == source.atom;
            }
        }
        if (used) program += "{" + source.atom + "}.\n";
    }
    for (const Written& written : statements) {
        if (written.categorical)
            program += fmt::format("1 {{ {} }} 1.\n", fmt::join(written.categorical->categories, " ; "));
    }
    std::vector<std::pair<std::string, int>> causes;
    for (const Written& written : statements) {
        if (!written.clause) continue;
        const Clause& clause = *written.clause;
        if (!clause.probability) {
            program += clause.atom +
                       (clause.body.empty() ? "" : " :- " + fmt::format("{}", fmt::join(clause.body, ", "))) + ".\n";
            continue;
        }
        auto counter =
            std::find_if(causes.begin(), causes.end(), [&](const auto& c) { return c.first == clause.atom; });
        if (counter == causes.end()) counter = causes.insert(causes.end(), {clause.atom, 0});
        const std::string cause = fmt::format("{}_cause_{}", written.head_named, counter->second++);
        program += "{" + cause + "}.\n" + clause.atom + " :- " + cause;
        for (const std::string& literal : clause.body) program += ", " + literal;
        program += ".\n";
    }
    return program + ":- not t.\n";
}

struct Generated {
    std::string text;
    Expected expected;
};

Generated generate(Corpus& corpus, int index) {
    std::vector<Written> statements;
    const std::string p = fmt::format("m{}_", index);  // predicates of this model only

    // Sources: Probability and Boolean ones, which the rules use (or not),
    // Number and Density ones, which they compare; now and then one that
    // nothing names.
    std::vector<std::string> logical_atoms;
    std::vector<Corpus::Atom> numeric_atoms;
    const std::size_t logical = 1 + corpus.pick(3);
    const std::size_t numeric = 1 + corpus.pick(2);
    for (std::size_t i = 0; i < logical + numeric; ++i) {
        const bool is_numeric = i >= logical;
        const Corpus::Atom atom = corpus.atom(fmt::format("{}{}{}", p, is_numeric ? "temp" : "s", i), false);
        static constexpr DataType logical_types[] = {DataType::Probability, DataType::Boolean};
        static constexpr DataType numeric_types[] = {DataType::Number, DataType::Density};
        const DataType dtype = is_numeric ? corpus.any(numeric_types) : corpus.any(logical_types);
        const std::string topic = fmt::format("/{}/s{}{}", p, i, corpus.coin() ? "/v_2" : "");
        Written written;
        written.text = fmt::format("{}{}<-{}source(\"{}\",{}{}).", atom.text, corpus.blanks(), corpus.blanks(), topic,
                                   corpus.blanks(), dtype.keyword());
        written.source = Source{atom.text, topic, dtype};
        (is_numeric ? numeric_atoms.push_back(atom) : logical_atoms.push_back(atom.text));
        statements.push_back(std::move(written));
    }
    if (corpus.coin(30)) {
        Written written;
        written.text = fmt::format("{}unused <- source(\"/{}/unused\", Probability).", p, p);
        written.source = Source{p + "unused", "/" + p + "/unused", DataType::Probability};
        statements.push_back(std::move(written));
    }
    std::vector<std::string> categories;
    if (corpus.coin(40)) {
        const std::size_t count = 2 + corpus.pick(2);
        std::string braces;
        for (std::size_t i = 0; i < count; ++i) {
            categories.push_back(fmt::format("{}c{}", p, i));
            braces += (i ? (corpus.coin() ? ", " : " ,") : "") + categories.back();
        }
        Written written;
        written.text =
            fmt::format("{{{}}}{}<- source(\"/{}/sky\",{}Categorical).", braces, corpus.blanks(), p, corpus.blanks());
        written.categorical = CategoricalSource{categories, "/" + p + "/sky"};
        statements.push_back(std::move(written));
    }
    // Two thresholds per model at most, so that solving stays small.
    const Spelling spellings[] = {corpus.any(thresholds), corpus.any(thresholds)};

    std::vector<std::string> heads;
    // A body: its text, and the literals and comparisons it reads into.
    const auto body = [&](Clause& clause, bool variables) {
        std::string text;
        const std::size_t count = 1 + corpus.pick(4);
        for (std::size_t i = 0; i < count; ++i) {
            std::string literal;
            const std::size_t kind = corpus.pick(10);
            if (kind < 2) {
                const Corpus::Atom& atom = numeric_atoms[corpus.pick(numeric_atoms.size())];
                const Spelling& threshold = spellings[corpus.pick(2)];
                const char op = corpus.coin() ? '<' : '>';
                literal = fmt::format("{}{}{}{}{}", atom.text, corpus.blanks(), op, corpus.blanks(), threshold.written);
                const std::string name = fmt::format("{}_{}_{}", atom.named, op == '<' ? "lt" : "gt", threshold.named);
                clause.comparisons.push_back(
                    {op, atom.text, name, std::strtod(std::string(threshold.written).c_str(), nullptr), false});
                clause.body.push_back(name);
            } else {
                if (kind < 5) {
                    literal = logical_atoms[corpus.pick(logical_atoms.size())];
                } else if (kind < 6 && !categories.empty()) {
                    literal = categories[corpus.pick(categories.size())];
                } else if (kind < 7 && !heads.empty()) {
                    literal = heads[corpus.pick(heads.size())];
                } else {
                    literal = corpus.atom(fmt::format("{}d{}", p, corpus.pick(4)), variables).text;
                }
                if (corpus.coin(25)) literal = (corpus.coin() ? "not " : "not  ") + literal;
                clause.body.push_back(literal);
            }
            if (i) {
                // The word and directly after an atom's bracket, as the rule
                // reads it; line ends inside a statement, which join with a blank.
                static constexpr std::string_view separators[] = {" and ", ", ", ",", " and\n", " ,\n  ", "  and\t"};
                text += text.ends_with(')') && corpus.coin(40) ? "and " : std::string(corpus.any(separators));
            }
            text += literal;
        }
        return text;
    };
    const std::size_t rules = 2 + corpus.pick(5);
    std::size_t probabilistic_rules = 0;
    for (std::size_t r = 0; r < rules; ++r) {
        Written written;
        Clause clause;
        const bool probabilistic = probabilistic_rules < 2 && corpus.coin(35);
        // Heads with a variable only in deterministic rules (their
        // probabilistic form is another change's), and not the first, which
        // the target's rule names.
        const bool variable_head = r > 0 && !probabilistic && corpus.coin(25);
        const Corpus::Atom head = variable_head ? Corpus::Atom{fmt::format("{}v{}(X)", p, r), "", true}
                                                : corpus.atom(fmt::format("{}h{}", p, r), false);
        clause.atom = head.text;
        written.head_named = head.named;
        written.text = head.text;
        if (probabilistic) {
            ++probabilistic_rules;
            const std::string_view probability = corpus.any(probabilities);
            clause.probability = std::strtod(std::string(probability).c_str(), nullptr);
            written.text += fmt::format("{}<-{}P({})", corpus.blanks(), corpus.blanks(), probability);
        }
        if (!probabilistic || corpus.coin(70)) {
            std::string text;
            if (variable_head) {
                // Safe: the variable stands in a positive literal first.
                clause.body.push_back(p + "dom(X)");
                text = p + "dom(X)" + (corpus.coin() ? ", " : " and ");
            }
            text += body(clause, variable_head);
            written.text += fmt::format("{}if{}{}", corpus.blanks(), corpus.blanks(), text);
        }
        written.text += ".";
        // A head with a variable is no literal of a rule whose head is ground.
        if (!variable_head) heads.push_back(head.text);
        written.clause = clause;
        statements.push_back(std::move(written));
    }
    for (const std::string_view value : {"a", "b"}) {
        Clause fact;
        fact.atom = fmt::format("{}dom({})", p, value);
        statements.push_back({fact.atom + ".", std::nullopt, std::nullopt, fact, ""});
    }
    Clause goal;
    goal.atom = "t";
    goal.body = {heads.front()};
    statements.push_back({"t if " + heads.front() + ".", std::nullopt, std::nullopt, goal, ""});

    // The statements in any order; comments, blank lines, carriage returns
    // and indentation around them; two statements share a line now and then.
    std::shuffle(statements.begin(), statements.end(), std::mt19937(static_cast<std::uint32_t>(index)));
    Generated generated;
    for (const Written& written : statements) {
        static constexpr std::string_view before[] = {"", "", "  ", "\t", "# a comment\n", "\n", "\r\n  "};
        static constexpr std::string_view after[] = {"\n", "\n", " # why\n", "\r\n", " ", "\n\n"};
        generated.text += std::string(corpus.any(before)) + written.text + std::string(corpus.any(after));
        if (written.source) generated.expected.sources.push_back(*written.source);
        if (written.categorical) generated.expected.categorical_sources.push_back(*written.categorical);
        if (written.clause) generated.expected.clauses.push_back(*written.clause);
    }
    generated.text += fmt::format("t{}->{}target(\"/{}/t\").\n", corpus.blanks(), corpus.blanks(), p);
    generated.expected.targets.push_back({"t", "/" + p + "/t"});
    generated.expected.program = program_of(statements);
    return generated;
}

// The program a verbose compile prints.
std::string printed_program(const std::string& output) {
    constexpr std::string_view header = " into ASP:\n";
    const std::size_t begin = output.find(header);
    if (begin == std::string::npos) return "<no program printed>";
    const std::size_t from = begin + header.size();
    return output.substr(from, output.find("\n\n", from) + 1 - from);
}

TEST(ReadingCorpus, ModelsReadAsWrittenCompileIntoTheProgramTheirWriterMeant) {
    Corpus corpus(20261212);
    for (int index = 0; index < 400; ++index) {
        const Generated model = generate(corpus, index);
        SCOPED_TRACE(model.text);
        ModelStatements read;
        ASSERT_EQ(testing::stop_message([&] { read = parse_model(model.text); }), "<no stop>");
        EXPECT_EQ(read.sources, model.expected.sources);
        EXPECT_EQ(read.categorical_sources, model.expected.categorical_sources);
        EXPECT_EQ(read.targets, model.expected.targets);
        ASSERT_EQ(read.clauses.size(), model.expected.clauses.size());
        for (std::size_t i = 0; i < read.clauses.size(); ++i) {
            Clause clause = read.clauses[i];
            clause.text.clear();
            EXPECT_EQ(clause, model.expected.clauses[i]) << read.clauses[i].text;
        }
        ::testing::internal::CaptureStdout();
        const std::string stop = testing::stop_message([&] { Tallo<LogProb>::compile(model.text, 1, true); });
        const std::string output = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(stop, "<no stop>");
        EXPECT_EQ(printed_program(output), model.expected.program);
    }
}

}  // namespace
}  // namespace tallo
