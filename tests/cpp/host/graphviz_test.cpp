/*
 * Tests the export of a circuit's DOT text to SVG through the Graphviz programs dot and gvpack,
 * run as child processes. Each test gets a fresh temporary directory whose bin subdirectory starts
 * empty and can hold shell scripts standing in for those programs. A SearchPath points PATH at
 * that directory, so a program is found only when a script was written there; tests without one
 * use whatever Graphviz the system PATH finds. The fixture builds a two-node circuit whose
 * single-graph and combined DOT texts feed write_svg and write_combined_svg. The checks cover
 * which error kind comes back (IoError, Error, or a stop) and what each file holds afterwards.
 */
#include "host/graphviz.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>

#include "base/child_process.h"
#include "base/output_file.h"
#include "base/vector.h"
#include "circuit/reactive_circuit.h"
#include "circuit/semiring.h"
#include "host/messages.h"
#include "stop_message.h"

namespace tallo::graphviz {
namespace {

namespace fs = std::filesystem;
using testing::stop_message;

// A stream that failed to open reads nothing, so a missing file gives an empty string rather than
// an exception.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Expectations use the system's own text for the error number, so they match whatever wording the
// platform gives.
std::string os_text(int error_number) { return os_error(error_number).message; }

// Sets PATH for its lifetime.
class SearchPath {
public:
    // Remembers the old value only when PATH was set, so the destructor can tell an unset PATH
    // from an empty one.
    explicit SearchPath(const std::string& value) {
        if (const char* old = std::getenv("PATH")) old_ = old;
        ::setenv("PATH", value.c_str(), 1);
    }
    // Each instance restores what it found, so instances in separate scopes can follow one another
    // in a test.
    ~SearchPath() {
        if (old_) ::setenv("PATH", old_->c_str(), 1);
        else ::unsetenv("PATH");
    }

private:
    std::optional<std::string> old_;
};

class GraphvizTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place through data(), so afterwards pattern holds the
        // name of the directory it created.
        std::string pattern = (fs::temp_directory_path() / "tallo-graphviz-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // bin starts empty, so with PATH set to it alone no Graphviz program is found until a test
        // writes one.
        fs::create_directory(bin());
        // Every test starts from the circuit with target token "/t"; a test that needs another
        // token calls build again.
        build("/t");
    }

    // Node 0 reports `token` over leaf 0 and the memory of edge 0 to node 1,
    // which reads leaf 1 and has left its value, -0.5, in the memory.
    void build(const std::string& token) {
        circuit_ = ReactiveCircuit<LogProb>(1);
        circuit_.add_leaf(Vector{1.0}, 0.0, "a");
        // exp(-0.5) makes the log-probability of leaf b exactly -0.5, the value the memory of edge
        // 0 ends up holding.
        circuit_.add_leaf(Vector{std::exp(-0.5)}, 0.0, "b");
        circuit_.add_sum_product({{0}}, token);
        circuit_.connect(0, circuit_.add_inner_node({{1}}), 0);
        // Propagates the leaf values so the memory holds -0.5 before any DOT text is produced.
        circuit_.update();
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path bin() const { return dir_ / "bin"; }
    std::string at(const char* name) const { return (dir_ / name).string(); }

    // A program in bin() that writes the file named by its last argument to
    // standard output, standing in for a Graphviz program.
    void fake(const char* name) const { script(name, "for last; do :; done\n/bin/cat \"$last\"\n"); }

    // A shell script in bin(), standing in for a Graphviz program.
    void script(const char* name, const std::string& body) const {
        const fs::path script = bin() / name;
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the script before its mode changes and before anything runs it.
        std::ofstream(script) << "#!/bin/sh\n" << body;
        // Replaces the mode with read, write and execute for the owner, so the script can be run.
        fs::permissions(script, fs::perms::owner_all);
    }

    std::string text() const { return circuit_.to_dot_text(); }
    std::string combined_text() const { return combined_dot_text(circuit_); }

    fs::path dir_;
    ReactiveCircuit<LogProb> circuit_{1};
};

TEST_F(GraphvizTest, AProgramThatCannotStartIsAStartErrorOrAStop) {
    // Written without execute permission, so starting it fails with EACCES while "dot" is simply
    // absent from bin and fails with ENOENT.
    const fs::path not_executable = bin() / "locked";
    std::ofstream(not_executable) << "#!/bin/sh\n";
    fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
    SearchPath path(bin().string());

    struct Case {
        const char* program;
        int error_number;
    };
    for (const Case& c : {Case{"dot", ENOENT}, Case{"locked", EACCES}}) {
        // run_program reports a start failure as an IoError value, while run_graphviz turns the
        // same failure into a stop carrying that message.
        Result<ProgramOutput, IoError> output = run_program(c.program, {});
        ASSERT_FALSE(output) << c.program;
        EXPECT_EQ(output.error().message, os_text(c.error_number));
        EXPECT_EQ(stop_message([&] { run_graphviz(c.program, {}); }),
                  messages::failed_to_run_graphviz(os_text(c.error_number)));
    }
}

TEST_F(GraphvizTest, SvgKeepsTheDotTextBesideItOnlyWhenAsked) {
    // No SearchPath here, so the system's real dot renders; an empty optional means success.
    EXPECT_FALSE(write_svg(text(), at("kept.svg"), true));
    EXPECT_EQ(contents(at("kept.svg.dot")), text());
    EXPECT_NE(contents(at("kept.svg")).find("<svg"), std::string::npos);

    EXPECT_FALSE(write_svg(text(), at("alone.svg"), false));
    EXPECT_NE(contents(at("alone.svg")).find("<svg"), std::string::npos);
    EXPECT_FALSE(fs::exists(at("alone.svg.dot")));
}

TEST_F(GraphvizTest, CombinedSvgRendersTheMergedGraphs) {
    EXPECT_FALSE(write_combined_svg(combined_text(), at("all.svg")));
    const std::string svg = contents(at("all.svg"));
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    // The text from node 0's record must come through rendering into the SVG.
    EXPECT_NE(svg.find("L0\u00b7M0"), std::string::npos) << "the node's record is part of the picture";
}

TEST_F(GraphvizTest, CombinedSvgHandsEveryGraphToGvpackAndItsOutputToDot) {
    // Both fakes print the file named by their last argument, so the final SVG equals exactly the
    // text dot was handed; matching combined_text shows gvpack got the combined text and dot got
    // gvpack's output unchanged.
    fake("gvpack");
    fake("dot");
    SearchPath path(bin().string());
    EXPECT_FALSE(write_combined_svg(combined_text(), at("all.svg")));
    EXPECT_EQ(contents(at("all.svg")), combined_text());

    // A circuit without nodes is one graph.
    circuit_ = ReactiveCircuit<LogProb>(1);
    // With no nodes the combined text equals the single-graph text, and export still goes through
    // both programs.
    EXPECT_EQ(combined_text(), text());
    EXPECT_FALSE(write_combined_svg(combined_text(), at("empty.svg")));
    EXPECT_EQ(contents(at("empty.svg")), text());
}

TEST_F(GraphvizTest, AMissingProgramStopsAndLeavesWhatWasWritten) {
    // Both programs are missing here, so every stop below carries the same ENOENT message.
    const std::string stopped = messages::failed_to_run_graphviz(os_text(ENOENT));
    {
        SearchPath path(bin().string());
        EXPECT_EQ(stop_message([&] { write_svg(text(), at("a.svg"), true); }), stopped);
        // The .dot file beside the SVG is written before dot is started, so it survives the stop,
        // and no SVG is made.
        EXPECT_EQ(contents(at("a.svg.dot")), text());
        EXPECT_FALSE(fs::exists(at("a.svg")));

        EXPECT_EQ(stop_message([&] { write_combined_svg(combined_text(), at("b.svg")); }), stopped);
        // The combined text is written into the destination itself before any program runs, so it
        // stays there when gvpack cannot start.
        EXPECT_EQ(contents(at("b.svg")), combined_text());
    }
    fake("gvpack");
    SearchPath path(bin().string());
    // gvpack now exists and copies its input, so the stop comes from dot being missing.
    EXPECT_EQ(stop_message([&] { write_combined_svg(combined_text(), at("d.svg")); }), stopped);
    EXPECT_EQ(contents(at("d.svg")), combined_text()) << "gvpack's output stays when dot is missing";
}

// Separates "no error" from an error of the other kind, so a mismatch reads plainly in the test
// output.
std::string io_message(const std::optional<ExportError>& error) {
    if (!error) return "<no error>";
    if (!std::holds_alternative<IoError>(*error)) return "<not an IoError>";
    return std::get<IoError>(*error).message;
}

std::string failure_message(const std::optional<ExportError>& error) {
    if (!error) return "<no error>";
    if (!std::holds_alternative<Error>(*error)) return "<not a program's failure>";
    return std::get<Error>(*error).message;
}

TEST_F(GraphvizTest, AFileErrorEndsTheExportBeforeAnyProgramRunsAndNamesTheFile) {
    // With an empty search path, running a program would stop instead.
    SearchPath path(bin().string());
    // The directory missing does not exist, so creating any file in it fails with ENOENT.
    const std::string missing = at("missing/out.svg");
    const std::string enoent = os_text(ENOENT);
    EXPECT_EQ(io_message(write_svg(text(), missing, false)), enoent + ": cannot create '" + missing + "'");
    // With the DOT text kept, the .dot file is the first one created, so its name is the one
    // reported.
    EXPECT_EQ(io_message(write_svg(text(), missing, true)), enoent + ": cannot create '" + missing + ".dot'");
    EXPECT_EQ(io_message(write_combined_svg(combined_text(), missing)), enoent + ": cannot create '" + missing + "'");
    const std::string nul(messages::nul_in_file_name());
    // A NUL inside the name gives its own message instead of an OS error.
    EXPECT_EQ(io_message(write_svg(text(), missing + std::string(1, '\0'), true)), nul);
    EXPECT_EQ(io_message(write_combined_svg(text(), missing + std::string(1, '\0'))), nul);
}

// A failed program's error carries how it ended and the first lines of what
// it printed; the file keeps the DOT text it held before the program ran.
TEST_F(GraphvizTest, AFailedDotLeavesTheDotTextAndSaysWhy) {
    struct Case {
        const char* body;
        std::string message;
    };
    // The second case exits with 0 yet reports an error because of its "Error:" line; the first
    // shows the trailing blank of "no good " dropped; the last prints seven lines but only five
    // are quoted; a signal shows its number and no output.
    const Case cases[] = {
        {"echo 'Error: no good ' >&2; echo second >&2; exit 1",
         "Graphviz's dot failed (exit status 1): Error: no good\nsecond"},
        {"echo 'Warning: fine' >&2; echo 'Error: in line 2' >&2",
         "Graphviz's dot failed (reported an error): Warning: fine\nError: in line 2"},
        {"kill -SEGV $$", "Graphviz's dot failed (signal 11)"},
        {"for i in 1 2 3 4 5 6 7; do echo line $i >&2; done; exit 2",
         "Graphviz's dot failed (exit status 2): line 1\nline 2\nline 3\nline 4\nline 5"},
    };
    SearchPath path(bin().string());
    for (const Case& c : cases) {
        // Each case's script first reads its standard input to the end and throws it away, then
        // runs the case's body.
        script("dot", std::string("/bin/cat >/dev/null\n") + c.body + "\n");
        // A picture already there checks that a failed dot with the DOT text kept beside it leaves
        // the older SVG untouched.
        std::ofstream(at("kept.svg")) << "an older picture";
        EXPECT_EQ(failure_message(write_svg(text(), at("kept.svg"), true)), c.message);
        EXPECT_EQ(contents(at("kept.svg.dot")), text());
        EXPECT_EQ(contents(at("kept.svg")), "an older picture") << "nothing replaced it";

        EXPECT_EQ(failure_message(write_svg(text(), at("alone.svg"), false)), c.message);
        // Without a kept .dot file the destination itself holds the DOT text after dot fails.
        EXPECT_EQ(contents(at("alone.svg")), text());

        // gvpack copies the combined text to dot, so dot fails in the same way as above.
        fake("gvpack");
        EXPECT_EQ(failure_message(write_combined_svg(combined_text(), at("all.svg"))), c.message);
        EXPECT_EQ(contents(at("all.svg")), combined_text()) << "gvpack's output, which dot could not render";
    }
}

// gvpack reports a graph it cannot read on standard error and exits with 0.
TEST_F(GraphvizTest, AFailedGvpackLeavesTheCombinedText) {
    // Prints an error yet exits with 0, and dot succeeds, so the failure can only be gvpack's
    // report.
    script("gvpack", "echo 'Error: syntax error in line 1' >&2\n");
    script("dot", "exit 0\n");
    SearchPath path(bin().string());
    EXPECT_EQ(failure_message(write_combined_svg(combined_text(), at("all.svg"))),
              "Graphviz's gvpack failed (reported an error): Error: syntax error in line 1");
    EXPECT_EQ(contents(at("all.svg")), combined_text());
}

// A double quote in a target token ends the label early: the real programs
// refuse the text.
TEST_F(GraphvizTest, TheRealProgramsRefuseAnUnreadableText) {
    // Rebuilds with a target token holding a double quote.
    build("/t\"x");
    const std::string dot_failed = failure_message(write_svg(text(), at("bad.svg"), false));
    // dot's error names the destination, since it is handed the file that holds the DOT text.
    EXPECT_TRUE(dot_failed.starts_with("Graphviz's dot failed (exit status 1): Error: " + at("bad.svg"))) << dot_failed;
    EXPECT_EQ(contents(at("bad.svg")), text());

    const std::string gvpack_failed = failure_message(write_combined_svg(combined_text(), at("all.svg")));
    EXPECT_TRUE(gvpack_failed.starts_with("Graphviz's gvpack failed (reported an error): Error: " + at("all.svg")))
        << gvpack_failed;
    EXPECT_EQ(contents(at("all.svg")), combined_text());
}

TEST_F(GraphvizTest, AStopKillsTheRunningProgramAndReplacesNothing) {
    // The marker file shows the script has started; exec makes sleep the very process that gets
    // killed.
    script("dot", "/bin/touch \"$0.running\"; exec /bin/sleep 120\n");
    SearchPath path(bin().string());
    std::stop_source stop;
    std::jthread stopper([&] {
        // The wait is bounded, so the stop is requested even if the marker never appears.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(bin() / "dot.running") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stop.request_stop();
    });
    // Signal 9 is SIGKILL, which the stop sends to the running dot.
    EXPECT_EQ(failure_message(write_svg(text(), at("c.svg"), false, stop.get_token())),
              "Graphviz's dot failed (signal 9)");
    // The destination keeps the DOT text written before dot started.
    EXPECT_EQ(contents(at("c.svg")), text());
}

}  // namespace
}  // namespace tallo::graphviz
