/*
 * Renders graph text into SVG files by running Graphviz programs as child processes.
 * `run_graphviz` runs one program and judges it failed when its end is known and not a success, or
 * when any line of its standard error starts with "Error:"; the error then carries the first lines
 * of that stream. `write_svg` writes the dot text to a file, has `dot -Tsvg` render it and puts
 * the SVG at `path` through `replace_file`. `write_combined_svg` does the same through `gvpack -u`
 * first, with `path` serving as the working file for every step. File errors are reworded with the
 * failing step and the path.
 */
#include "host/graphviz.h"

#include <string_view>
#include <utility>

#include "base/child_process.h"
#include "base/messages.h"
#include "base/output_file.h"
#include "base/panic.h"
#include "host/messages.h"

namespace tallo::graphviz {

namespace {

// The first `error_lines` lines of `errors`, each without its line end.
std::string first_lines(std::string_view errors) {
    std::string head;
    // The loop ends after `error_lines` lines or when the text runs out, so "a\r\nb \n" gives
    // "a\nb".
    for (std::size_t line = 0; line < error_lines && !errors.empty(); ++line) {
        const std::size_t end = errors.find('\n');
        std::string_view text = errors.substr(0, end);
        while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
        if (!head.empty()) head += '\n';
        head += text;
        // A last line without a line end empties `errors` and ends the loop.
        errors = end == std::string_view::npos ? std::string_view{} : errors.substr(end + 1);
    }
    return head;
}

bool reports_an_error(std::string_view errors) {
    constexpr std::string_view marker = "Error:";
    // Only the start of a line counts, so "warning: Error: x" on one line is not a failure.
    for (std::size_t at = 0; at < errors.size();) {
        if (errors.substr(at).starts_with(marker)) return true;
        const std::size_t end = errors.find('\n', at);
        // Without a further line end there is no further line start to check.
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return false;
}

// How a failed program ended, as its error names it.
std::string failure_of(const ProgramEnd& end) {
    switch (end.how) {
        case ProgramEnd::How::exited:
            // An exit status of 0 reaches here only when standard error reported an error, so it
            // falls through to the generic text.
            if (end.code != 0) return messages::exit_status(end.code);
            break;
        case ProgramEnd::How::signalled:
            return messages::ended_by_signal(end.code);
        case ProgramEnd::How::unknown:
            break;
    }
    return std::string(messages::reported_an_error());
}

IoError in_context(const IoError& error, std::string_view step, std::string_view path) {
    return IoError{messages::export_file_failed(error.message, step, path)};
}

// The file at `path`, created or truncated, holding `text`, synced when
// `synced`.
std::optional<IoError> write_dot(const std::string& path, std::string_view text, bool synced) {
    Result<OutputFile, IoError> file = OutputFile::create(path);
    if (!file) return in_context(file.error(), "create", path);
    if (auto error = file.value().write_all(text)) return in_context(*error, "write", path);
    if (!synced) return std::nullopt;
    if (auto error = file.value().sync()) return in_context(*error, "sync", path);
    return std::nullopt;
}

std::optional<IoError> replace(const std::string& path, std::string_view text) {
    if (auto error = replace_file(path, text)) return in_context(*error, "replace", path);
    return std::nullopt;
}

}  // namespace

Result<std::string> run_graphviz(const std::string& program, const std::vector<std::string>& arguments,
                                 std::stop_token cancel) {
    Result<ProgramOutput, IoError> output = run_program(program, arguments, std::move(cancel));
    // A program that cannot be run at all goes to `stop` and is not returned as a `Result` error.
    if (!output) stop(messages::failed_to_run_graphviz(output.error().message));
    ProgramOutput& done = output.value();
    // An unknown end counts as failed only through the "Error:" marker in standard error.
    const bool failed = (done.end.how != ProgramEnd::How::unknown && !done.end.succeeded()) ||
                        reports_an_error(done.standard_error);
    if (failed) {
        return Error{messages::graphviz_failed(program, failure_of(done.end), first_lines(done.standard_error))};
    }
    return std::move(done.standard_output);
}

std::optional<ExportError> write_svg(std::string_view dot_text, const std::string& path, bool keep_dot,
                                     std::stop_token cancel) {
    if (auto error = refuse_nul(path)) return *error;
    // Without `keep_dot`, the dot text goes to `path` itself and is later replaced by the SVG.
    // With it, "g.svg" gets "g.svg.dot", which stays beside the SVG.
    const std::string dot_path = keep_dot ? path + ".dot" : path;
    if (auto error = write_dot(dot_path, dot_text, false)) return *error;
    Result<std::string> rendered = run_graphviz("dot", {"-Tsvg", dot_path}, cancel);
    if (!rendered) return rendered.error();
    if (auto error = replace(path, rendered.value())) return *error;
    return std::nullopt;
}

std::optional<ExportError> write_combined_svg(std::string_view graphs, const std::string& path,
                                              std::stop_token cancel) {
    if (auto error = refuse_nul(path)) return *error;
    // The graphs are written to `path` itself and synced, which `gvpack` then reads. Its output
    // replaces the file, and `dot` reads that replaced file next.
    if (auto error = write_dot(path, graphs, true)) return *error;
    Result<std::string> packed = run_graphviz("gvpack", {"-u", path}, cancel);
    if (!packed) return packed.error();
    if (auto error = replace(path, packed.value())) return *error;
    Result<std::string> rendered = run_graphviz("dot", {"-Tsvg", path}, cancel);
    if (!rendered) return rendered.error();
    // The rendered SVG replaces the packed dot text at the same path.
    if (auto error = replace(path, rendered.value())) return *error;
    return std::nullopt;
}

}  // namespace tallo::graphviz
