#include "base/child_process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/output_file.h"

extern char** environ;

namespace tallo {

namespace {

struct Pipe {
    Descriptor read;
    Descriptor write;
};

// Both ends close on exec; the child gets its copies through dup2, which
// clears that flag on the copy only.
Result<Pipe, IoError> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return os_error(errno);
    return Pipe{Descriptor(ends[0]), Descriptor(ends[1])};
}

// Owners of the spawn attribute objects, destroyed on every path.
struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct Attributes {
    posix_spawnattr_t attributes;
    Attributes() { posix_spawnattr_init(&attributes); }
    ~Attributes() { posix_spawnattr_destroy(&attributes); }
};

// Wakes the wait of `run_program` when a stop is requested: an event
// counter that becomes readable, written by the thread that asks for the stop.
class StopSignal {
public:
    explicit StopSignal(const std::stop_token& stop)
        : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), wake_(stop, Wake{event_.get()}) {}

    // Negative when no event counter could be made: then the stop is seen
    // only between the pipes' reads.
    int descriptor() const noexcept { return event_.get(); }

private:
    struct Wake {
        int descriptor;
        void operator()() const noexcept {
            if (descriptor >= 0) ::eventfd_write(descriptor, 1);
        }
    };

    Descriptor event_;
    std::stop_callback<Wake> wake_;  // after `event_`, so it goes first
};

// Appends `got` bytes to `sink`, keeping at most `limit` of them in all.
void keep(std::string& sink, const char* data, std::size_t got, std::size_t limit) {
    if (sink.size() < limit) sink.append(data, std::min(got, limit - sink.size()));
}

// Reads both pipes until each reports its end and, when `process` (a
// descriptor of the child) is open, until the child has ended. A stop kills
// the child's group once; its pipes then end with it. An error on a pipe ends
// the reading of that pipe; what was read stays.
void collect(Descriptor& out, Descriptor& err, const Descriptor& process, pid_t child, const std::stop_token& stop,
             const StopSignal& stop_signal, ProgramOutput& output) {
    std::array<char, 65536> buffer;
    std::array<Descriptor*, 2> sources{&out, &err};
    std::array<std::string*, 2> sinks{&output.standard_output, &output.standard_error};
    const std::array<std::size_t, 2> limits{std::string::npos, error_limit};
    bool killed = false;
    bool ended = !process.open();
    while (out.open() || err.open() || !ended) {
        if (!killed && stop.stop_requested()) {
            // The group is the child's own (its leader), with the programs it
            // started. Its id cannot be taken by another group while the child
            // is unreaped or any of them lives; when none does, this finds none.
            ::kill(-child, SIGKILL);
            killed = true;
        }
        std::array<pollfd, 4> watched{};
        for (std::size_t i = 0; i < 2; ++i) {
            watched[i].fd = sources[i]->open() ? sources[i]->get() : -1;  // a negative fd is skipped
            watched[i].events = POLLIN;
        }
        watched[2].fd = ended ? -1 : process.get();
        watched[2].events = POLLIN;
        watched[3].fd = killed ? -1 : stop_signal.descriptor();
        watched[3].events = POLLIN;
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < 2; ++i) {
            if (!sources[i]->open() || watched[i].revents == 0) continue;
            const ssize_t got = ::read(sources[i]->get(), buffer.data(), buffer.size());
            if (got > 0) {
                keep(*sinks[i], buffer.data(), static_cast<std::size_t>(got), limits[i]);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                sources[i]->close();
            }
        }
        if (watched[2].revents != 0) ended = true;
    }
    out.close();
    err.close();
}

// Waits for the child to end and says how it did. A host that ignores SIGCHLD
// has children reaped for it, and waitpid then reports ECHILD.
ProgramEnd wait_for(pid_t child) {
    int status;
    pid_t waited;
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != child) return {};
    if (WIFEXITED(status)) return {ProgramEnd::How::exited, WEXITSTATUS(status)};
    if (WIFSIGNALED(status)) return {ProgramEnd::How::signalled, WTERMSIG(status)};
    return {};
}

}  // namespace

Result<ProgramOutput, IoError> run_program(const std::string& program, const std::vector<std::string>& arguments,
                                           std::stop_token stop) {
    Result<Pipe, IoError> out = make_pipe();
    if (!out) return out.error();
    Result<Pipe, IoError> err = make_pipe();
    if (!err) return err.error();

    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files.actions, out.value().write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&files.actions, err.value().write.get(), STDERR_FILENO);

    // The child starts in a process group of its own, with SIGPIPE at its
    // default, whatever the host (the interpreter ignores SIGPIPE) or this
    // thread set. Until it has left the host's group it is still a member: a
    // Ctrl-C then is pending in it (the start blocks every signal), so it
    // starts with the terminal's signals blocked, which leaves such a one
    // pending for good, and no other signal blocked.
    Attributes attributes;
    sigset_t signals;
    sigemptyset(&signals);
    for (int terminal : {SIGINT, SIGQUIT, SIGTSTP}) sigaddset(&signals, terminal);
    posix_spawnattr_setsigmask(&attributes.attributes, &signals);
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes.attributes, &signals);
    posix_spawnattr_setpgroup(&attributes.attributes, 0);
    posix_spawnattr_setflags(&attributes.attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t child;
    const int failed = ::posix_spawnp(&child, program.c_str(), &files.actions, &attributes.attributes, argv.data(),
                                      environ);
    if (failed != 0) return os_error(failed);

    // Only the child keeps the write ends, so the pipes end when it does.
    out.value().write.close();
    err.value().write.close();
    // A descriptor of the child lets the wait for its end answer a stop too;
    // without one (an old kernel) that last wait is waitpid's alone.
    const StopSignal stop_signal(stop);
    const Descriptor process(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    ProgramOutput output;
    collect(out.value().read, err.value().read, process, child, stop, stop_signal, output);
    output.end = wait_for(child);
    return output;
}

}  // namespace tallo
