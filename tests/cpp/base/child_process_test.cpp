/*
 * Checks run_program by running sh or grep and reading what they print about themselves from
 * /proc. Standard output is collected whole, standard error only up to error_limit characters, and
 * standard input is the null device. The end is reported as an exit code or a signal. The program
 * starts with a fixed signal mask in a process group it leads, and a stop kills that group yet
 * still returns a value.
 */
#include "base/child_process.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>

namespace tallo {
namespace {

TEST(RunProgram, CollectsStandardOutputInFullAndTheStartOfStandardError) {
    // Each stream gets far more than a pipe holds, standard error last, so a
    // reader that drained standard output alone first would wait forever.
    Result<ProgramOutput, IoError> output = run_program(
        "sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' o; head -c 300000 /dev/zero | tr '\\0' e >&2; exit 3"});
    // The script's exit 3 still gives a value, so a failing program is reported in end rather than
    // as an IoError.
    ASSERT_TRUE(output);
    EXPECT_EQ(output.value().standard_output, std::string(300000, 'o'));
    // Standard error is cut to its first error_limit characters, while all 300000 characters of
    // standard output are kept.
    EXPECT_EQ(output.value().standard_error, std::string(error_limit, 'e'));
}

TEST(RunProgram, GivesTheNullDeviceAsStandardInput) {
    // readlink names what descriptor 0 points at; cat then copies standard input, which adds
    // nothing when that is the null device.
    Result<ProgramOutput, IoError> output = run_program("sh", {"-c", "readlink /proc/self/fd/0; cat"});
    ASSERT_TRUE(output);
    EXPECT_EQ(output.value().standard_output, "/dev/null\n");
}

TEST(RunProgram, ReportsHowTheProgramEnded) {
    struct Case {
        const char* script;
        ProgramEnd::How how;
        int code;
    };
    for (const Case& c : {Case{"exit 0", ProgramEnd::How::exited, 0}, Case{"exit 3", ProgramEnd::How::exited, 3},
                          Case{"kill -SEGV $$", ProgramEnd::How::signalled, SIGSEGV}}) {
        Result<ProgramOutput, IoError> output = run_program("sh", {"-c", c.script});
        ASSERT_TRUE(output) << c.script;
        EXPECT_EQ(output.value().end.how, c.how) << c.script;
        EXPECT_EQ(output.value().end.code, c.code) << c.script;
        // Only the exit 0 case succeeds; a signalled end carrying SIGSEGV as its code does not.
        EXPECT_EQ(output.value().end.succeeded(), c.code == 0) << c.script;
    }
}

// Whatever this thread blocks, the program starts with the terminal's
// signals blocked and no other: bits 2 (SIGINT), 3 (SIGQUIT), 20 (SIGTSTP).
TEST(RunProgram, StartsWithOnlyTheTerminalsSignalsBlocked) {
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &old), 0);
    Result<ProgramOutput, IoError> output = run_program("grep", {"SigBlk", "/proc/self/status"});
    // The old mask goes back before any ASSERT can return early, so later tests run with this
    // thread's usual mask.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_TRUE(output);
    EXPECT_EQ(output.value().standard_output, "SigBlk:\t0000000000080006\n");
}

// Field 5 of /proc/<pid>/stat is the process group.
TEST(RunProgram, StartsTheProgramInAProcessGroupOfItsOwn) {
    Result<ProgramOutput, IoError> output =
        run_program("sh", {"-c", "read -r pid comm state ppid pgrp rest < /proc/self/stat; echo $pgrp $$"});
    ASSERT_TRUE(output);
    const std::string own_group = std::to_string(::getpgrp());
    const std::string& printed = output.value().standard_output;
    const std::string group = printed.substr(0, printed.find(' '));
    // The group differs from the test's own and equals the shell's pid, so the shell leads a new
    // group.
    EXPECT_NE(group, own_group);
    EXPECT_EQ(printed, group + " " + group + "\n") << "the program leads its group";
}

// The program's own child holds the pipes too: only killing the whole group
// ends them. Without the kill the call would take two minutes.
TEST(RunProgram, AStopKillsTheProgramsGroupAndReapsIt) {
    const std::filesystem::path marker =
        std::filesystem::temp_directory_path() / ("tallo-started-" + std::to_string(::getpid()));
    for (bool while_running : {false, true}) {
        std::filesystem::remove(marker);
        std::stop_source stop;
        // The first pass asks for the stop before the call, the second only once the program runs.
        if (!while_running) stop.request_stop();
        std::jthread stopper([&stop, &marker, while_running] {
            if (!while_running) return;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // The shell touches the marker only after starting its background sleep, so the stop
            // comes while both processes hold the pipes; the deadline bounds the wait if the
            // marker never shows.
            while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            stop.request_stop();
        });
        Result<ProgramOutput, IoError> output = run_program(
            "sh", {"-c", "sleep 120 & touch \"$0\"; sleep 120; echo ended", marker.string()}, stop.get_token());
        ASSERT_TRUE(output);
        EXPECT_EQ(output.value().end.how, ProgramEnd::How::signalled) << while_running;
        EXPECT_EQ(output.value().end.code, SIGKILL) << while_running;
        // The shell dies in its second sleep, so echo ended never runs.
        EXPECT_EQ(output.value().standard_output, "") << while_running;
    }
    std::filesystem::remove(marker);
}

}  // namespace
}  // namespace tallo
