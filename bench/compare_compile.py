"""Compile time of two builds side by side: `bench_compile` of a build before
a change against that of the build after it, run in turns.

Run from the repository root after building both trees, e.g. the commit
before a change exported and built in /tmp/before:

    /usr/bin/python3 bench/compare_compile.py /tmp/before/build/release build/release [rounds]

Rounds run `bench_compile all` of both builds in turns, the order swapped
every round, so that load and its drift hit both alike. Per model it prints
the median over the rounds of the whole compile (the "compile us" column of
the phases, the "wall" column of the models against clingo) for each build,
and their ratio, after / before: below 1 is faster. Beside it, as a control,
the same ratio of solving alone (`asp::solve` on the generated program),
code that a change of the compiler leaves alone: where its ratio is away
from 1, so much of the compile ratio is the machine's drift, not the change.
"""
import statistics
import subprocess
import sys


def compile_times(build):
    """Model label to (compile, solve) of one `bench_compile all` run (us)."""
    output = subprocess.run([f"{build}/bench/bench_compile", "all"], capture_output=True, text=True,
                            check=True).stdout
    times = {}
    for line in output.splitlines():
        fields = line.split()
        if "|" in fields and len(fields) > 4 and fields[1].isdigit():
            times[fields[0]] = (float(fields[3]) * 1e3, float(fields[4]) * 1e3)  # wall, solve: ms
        elif len(fields) == 8 and fields[1].isdigit():
            times[fields[0]] = (float(fields[6]), float(fields[3]))                # compile, solve: us
    return times


def main():
    before, after = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    runs = {before: [], after: []}
    for round_ in range(rounds):
        for build in (before, after) if round_ % 2 == 0 else (after, before):
            runs[build].append(compile_times(build))
    print(f"{'model':<10} {'before us':>12} {'after us':>12} {'after/before':>13} {'solve a/b':>10}")
    for model in runs[before][0]:
        old, new = (statistics.median(run[model][0] for run in runs[b]) for b in (before, after))
        old_solve, new_solve = (statistics.median(run[model][1] for run in runs[b]) for b in (before, after))
        print(f"{model:<10} {old:>12.1f} {new:>12.1f} {new / old:>13.3f} {new_solve / old_solve:>10.3f}")


if __name__ == "__main__":
    main()
