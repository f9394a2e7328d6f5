// Reading a model's statements (pre-processing, splitting, every check that
// stops a statement, classifying and parsing; no program, no solving) on
// large models, against one plain regular expression search over the same
// text: the ratio says what reading costs per byte, whatever the machine's
// speed, so the figures of two builds can be set side by side.
//
// Shapes, each at 10,000 and 100,000 statements: facts, rules with three
// literals, probabilistic rules with ground heads, rules with comparisons on
// numeric sources, and one rule of 30,000 literals. Runs of the two
// measurements take turns; each figure is the median.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "language/model_statements.h"
#include "language/regex.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view tail = "t -> target(\"/t\").\n";

std::string facts(int n) {
    std::string model;
    for (int i = 0; i < n; ++i) model += fmt::format("f{}(a, {}).\n", i, i);
    return model += tail;
}

std::string rules(int n) {
    std::string model = "s <- source(\"/s\", Probability).\n";
    for (int i = 0; i < n; ++i) model += fmt::format("h{} if s and not g{}(x, {}), k{} and s.\n", i, i, i, i);
    return model += tail;
}

std::string probabilistic_rules(int n) {
    std::string model = "s <- source(\"/s\", Probability).\n";
    for (int i = 0; i < n; ++i) model += fmt::format("h{}(a) <- P(0.{}) if s and k{}.\n", i, i % 97 + 1, i);
    return model += tail;
}

std::string comparisons(int n) {
    std::string model;
    for (int i = 0; i < 100; ++i) model += fmt::format("temp{} <- source(\"/temp/{}\", Number).\n", i, i);
    for (int i = 0; i < n; ++i) {
        model += fmt::format("hot{} if temp{} > {}.5 and temp{} < -3.\n", i, i % 100, i, i % 100);
    }
    return model += tail;
}

std::string long_rule(int n) {
    std::string model = "t if ";
    for (int i = 0; i < n; ++i) model += fmt::format("{}l{}(a)", i ? " and " : "", i);
    return model += ".\n" + std::string(tail);
}

double elapsed_ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> times) {
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

void measure(const std::string& label, const std::string& model, int reps) {
    // A word run on into a '#': never in a pre-processed model, so the search
    // reads the whole text once.
    const tallo::Regex plain(R"(\w+#)");
    std::vector<double> read, search;
    std::size_t statements = 0;
    for (int i = 0; i < reps; ++i) {
        auto start = Clock::now();
        const tallo::ModelStatements parsed = tallo::parse_model(model);
        read.push_back(elapsed_ms(start));
        statements = parsed.sources.size() + parsed.targets.size() + parsed.clauses.size();

        start = Clock::now();
        if (plain.find(model)) std::printf("unexpected match\n");
        search.push_back(elapsed_ms(start));
    }
    const double r = median(read), s = median(search);
    std::printf("%-22s %8zu %10zu %10.2f %10.3f %8.1f\n", label.c_str(), statements, model.size(), r, s, r / s);
}

}  // namespace

int main() {
    std::printf("%-22s %8s %10s %10s %10s %8s\n", "model", "stmts", "bytes", "read ms", "search ms", "ratio");
    for (const int n : {10'000, 100'000}) {
        const int reps = n > 10'000 ? 5 : 15;
        measure(fmt::format("facts {}", n), facts(n), reps);
        measure(fmt::format("rules {}", n), rules(n), reps);
        measure(fmt::format("prob. rules {}", n), probabilistic_rules(n), reps);
        measure(fmt::format("comparisons {}", n), comparisons(n), reps);
    }
    measure("one rule, 30000 lits", long_rule(30'000), 5);
    return 0;
}
