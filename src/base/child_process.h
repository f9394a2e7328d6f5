#pragma once

// Running a program as a child process and collecting what it prints.
//
// Guarantees:
// - `run_program` starts a program by name through the search path, without
//   a shell, with the null device as its standard input. It collects its
//   standard output in full and the first `error_limit` bytes of its standard
//   error (the rest is read and dropped), reading both pipes together, so a
//   program that fills one while we wait on the other cannot stall, and waits
//   until the program has ended; it reports how the program ended. The pipes
//   are closed on exec, so a program started by another thread at the same
//   time never holds our pipe open.
// - The child starts in a process group of its own, so the signals a
//   terminal sends to the host's group (Ctrl-C's SIGINT, SIGQUIT, SIGTSTP)
//   never reach it: the host decides what they mean. It starts with those
//   three blocked (one sent to the host's group while the child was being
//   started stays pending in it, never delivered), no other signal blocked,
//   and SIGPIPE at its default, whatever the calling thread or the host
//   process set.
// - A stop requested through the token, before or while the program runs,
//   kills the program's process group with SIGKILL; the call still collects
//   what the program wrote and reaps it, and returns once it has ended (by
//   that signal, unless it had ended before).
//
// Thread-safety: any thread may run programs at the same time.
#include <cstddef>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.h"

namespace tallo {

inline constexpr std::size_t error_limit = 64 * 1024;

// How a program ended. `unknown` when its status could not be had: a host
// that ignores SIGCHLD has its children reaped by the system.
struct ProgramEnd {
    enum class How { exited, signalled, unknown };
    How how = How::unknown;
    int code = 0;  // the exit status, or the number of the signal that ended it

    bool succeeded() const noexcept { return how == How::exited && code == 0; }
};

struct ProgramOutput {
    std::string standard_output;
    std::string standard_error;  // at most `error_limit` bytes: the first ones
    ProgramEnd end;
};

// Runs `program` with `arguments` and waits for it. An error only when it
// could not be started: the operating system's "{} (os error {})" text.
Result<ProgramOutput, IoError> run_program(const std::string& program, const std::vector<std::string>& arguments,
                                           std::stop_token stop = {});

}  // namespace tallo
