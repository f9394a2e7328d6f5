#pragma once

// Rendering circuits through the Graphviz programs `dot` and `gvpack`.
//
// Guarantees:
// - The programs run as child processes (base/child_process.h), each in a
//   process group of its own: a terminal's Ctrl-C reaches the host only.
// - The export functions write only files. The first error ends the export,
//   skipping the steps after it: an I/O error (`IoError`, the operating
//   system's text followed by ": cannot <step> '<file>'", the step being
//   create, write, sync or replace), or a Graphviz program that failed
//   (`Error`, `messages::graphviz_failed`). The DOT text is written before
//   any program runs, so a path in a missing directory fails without running
//   one; a path holding a NUL character is refused before anything is
//   touched, with the plain "file name contained an unexpected NUL byte".
// - A program fails when it exits with a status other than 0, is ended by a
//   signal, or prints a line beginning "Error:" on its standard error
//   (`gvpack` reports a graph it cannot read that way and exits with 0). Its
//   error carries the first `error_lines` lines of its standard error.
// - A program's standard output replaces the file's contents only once the
//   program succeeded, and whole (base/output_file.h, `replace_file`): after
//   a failure the file at `path` holds what it held before the program ran,
//   so the DOT text stays readable there.
// - A program that cannot be started stops the export with
//   "Failed to run graphviz!: " and the start error; the files written up to
//   then stay.
// - A stop requested through the token kills the running program, which
//   then fails as one ended by SIGKILL; no file is replaced after it.
// - The caller holds the circuit's mutex for the whole export, programs
//   included, so the texts show one state; nothing here locks.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace tallo {

// Declared only: `combined_dot_text` needs the circuit where it is used, and
// the export functions below need nothing of it.
template <class S>
class ReactiveCircuit;

}  // namespace tallo

namespace tallo::graphviz {

inline constexpr std::size_t error_lines = 5;

// Why an export ended early: a file the operating system refused, or a
// Graphviz program that failed.
using ExportError = std::variant<IoError, Error>;

// The standard output of the Graphviz `program` run with `arguments`, or the
// error of its failure (above); stops when it cannot be started.
Result<std::string> run_graphviz(const std::string& program, const std::vector<std::string>& arguments,
                                 std::stop_token cancel = {});

// `dot_text` rendered by `dot -Tsvg` into `path`, synced. The DOT text goes
// to `path` + ".dot" when `keep_dot`, else to `path` itself, where the SVG
// replaces it once `dot` succeeded.
std::optional<ExportError> write_svg(std::string_view dot_text, const std::string& path, bool keep_dot,
                                     std::stop_token cancel = {});

// `graphs` (several DOT graphs, one after another) into `path`, synced,
// merged there by `gvpack -u`, then rendered by `dot -Tsvg`; each program's
// output replaces the file's contents once it succeeded.
std::optional<ExportError> write_combined_svg(std::string_view graphs, const std::string& path,
                                              std::stop_token cancel = {});

// The circuit's DOT text followed by the record text of every live node, in
// ascending node index.
template <class S>
std::string combined_dot_text(const ReactiveCircuit<S>& circuit) {
    std::string graphs = circuit.to_dot_text();
    for (std::uint32_t node : circuit.structure().node_indices()) {
        graphs += circuit.structure().unchecked_node(node).to_dot_text();
    }
    return graphs;
}

}  // namespace tallo::graphviz
