#include "base/teardown.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "forked_child.h"

namespace tallo {
namespace {

// A Work on the forking thread's stack is the child's to destroy; its entry
// is in the registry the child forgot, so destroying it must leave the
// child's own registry, and the work counted there, as they are: the child's
// teardown still finds its own work and stops it.
TEST(Teardown, AWorkInheritedByAChildIsDestroyedThereWithoutTouchingTheChildsWork) {
    std::optional<teardown::Work> inherited;
    inherited.emplace();
    ASSERT_TRUE(inherited->started());
    const char said = testing::child_answer([&inherited] {
        std::stop_source stop;
        std::atomic<bool> counted{false};
        std::atomic<bool> stopped{false};
        std::thread own([&] {
            const teardown::Work work(stop);
            counted = true;
            stopped = testing::eventually([&] { return stop.stop_requested(); }, std::chrono::seconds(5));
        });
        testing::eventually([&] { return counted.load(); });
        inherited.reset();
        teardown::begin();  // stops the child's own work and waits for it
        own.join();
        return stopped ? 'y' : 'n';
    });
    inherited.reset();
    EXPECT_EQ(said, 'y');
    EXPECT_FALSE(teardown::begun()) << "the child's teardown is its own";
}

// Waits for `child` at most until `deadline`; its status, or nothing when it
// had not ended by then (it is then killed and reaped).
std::optional<int> reap_by(pid_t child, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    const bool ended = testing::eventually(
        [&] { return waitpid(child, &status, WNOHANG) == child; },
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (ended) return status;
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return std::nullopt;
}

constexpr const char* first_record_trial_variable = "TALLO_FIRST_RECORD_TRIAL";

// One trial, in a process that has made no teardown record yet: a thread
// makes the process's first record while this thread forks again and again,
// so that a fork lands while the record is being made (at a varying moment
// from trial to trial, `phase`). Every child leaves as soon as fork()
// returns there, that is once the child's fork step has run; a child that
// has not left within seconds hangs in that step. Returns the number of
// children that hung.
int first_record_trial(int phase) {
    std::atomic<int> forks{0};
    std::atomic<bool> recorded{false};
    std::thread first([&] {
        while (forks.load() < 1 + phase % 3) std::this_thread::yield();
        const auto start = std::chrono::steady_clock::now() + std::chrono::microseconds(phase);
        while (std::chrono::steady_clock::now() < start) {
        }
        {
            const teardown::Work work;
        }
        recorded = true;
    });
    std::vector<pid_t> children;
    children.reserve(256);
    while (!recorded && children.size() < children.capacity()) {
        const pid_t child = fork();
        if (child == 0) _exit(0);
        if (child > 0) children.push_back(child);
        forks.fetch_add(1);
    }
    first.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    return static_cast<int>(std::count_if(children.begin(), children.end(),
                                          [&](pid_t child) { return !reap_by(child, deadline); }));
}

// Runs this test's executable for the test `self` alone, with `phase` in the
// trial's variable, so that it runs one trial; its exit status, or nothing
// when it did not end within a minute (it is then killed).
std::optional<int> run_trial(const ::testing::TestInfo& self, int phase) {
    std::string filter = std::string("--gtest_filter=") + self.test_suite_name() + "." + self.name();
    std::string variable = std::string(first_record_trial_variable) + "=" + std::to_string(phase);
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
    envp.push_back(variable.data());
    envp.push_back(nullptr);
    char executable[] = "/proc/self/exe";
    char* argv[] = {executable, filter.data(), nullptr};
    posix_spawn_file_actions_t quiet;  // gtest's report of the trial is not ours
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t process = 0;
    const int spawned = posix_spawn(&process, executable, &quiet, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0) return std::nullopt;
    return reap_by(process, std::chrono::steady_clock::now() + std::chrono::minutes(1));
}

// The teardown registry must be there before any thread can make a record:
// a child forked while another thread makes the process's first record runs
// its fork step on the registry, and a registry built on first use would
// leave the child waiting for good on the build's guard, which the thread it
// lacks holds. Each trial is a fresh process; 300 trials fork about 6,000
// children while a first record is being made.
TEST(Teardown, AForkWhileTheFirstRecordIsMadeLeavesAChildThatFinishesItsForkStep) {
    if (const char* phase = std::getenv(first_record_trial_variable)) _exit(first_record_trial(std::atoi(phase)));

    const ::testing::TestInfo& self = *::testing::UnitTest::GetInstance()->current_test_info();
    for (int trial = 0; trial < 300; ++trial) {
        const std::optional<int> status = run_trial(self, trial % 40);
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "trial " << trial << ": "
            << (!status                ? std::string("did not end")
                : WIFEXITED(*status)   ? std::to_string(WEXITSTATUS(*status)) + " children hung in their fork step"
                                       : "ended by signal " + std::to_string(WTERMSIG(*status)));
    }
}

}  // namespace
}  // namespace tallo
