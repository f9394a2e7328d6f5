/*
 * Tests the output-file functions, each test in a fresh temporary directory. write_text_file
 * creates files with the umask applied and truncates existing ones, and OutputFile writes and
 * syncs through one handle. Failures come back as IoError values carrying the host's error text
 * and number. replace_file writes through a symbolic link and keeps the old file's mode, and when
 * its write fails it leaves the old contents and no other file.
 */
#include "base/output_file.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/messages.h"

namespace tallo {
namespace {

// Reads the file's bytes unchanged; a file that cannot be opened gives an empty string.
std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX inside the buffer itself, so pattern then names the
        // directory it made.
        std::string pattern = (std::filesystem::temp_directory_path() / "tallo-output-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

TEST_F(OutputFileTest, CreatesWithTheUmaskAppliedAndReplacesExistingContents) {
    const std::string path = (dir_ / "graph.dot").string();
    // Under umask 022 the new file must come out 0644, whatever this process's mask was before.
    const mode_t old_mask = ::umask(022);
    EXPECT_FALSE(write_text_file(path, "a much longer first text\n"));
    ::umask(old_mask);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    // The 7-byte second text must leave no tail of the 25-byte first one, so an existing file is
    // truncated.
    EXPECT_FALSE(write_text_file(path, "second\n"));
    EXPECT_EQ(contents(path), "second\n");
}

TEST_F(OutputFileTest, WritesAndSyncsThroughOneOwner) {
    const std::string path = (dir_ / "out.svg").string();
    Result<OutputFile, IoError> file = OutputFile::create(path);
    ASSERT_TRUE(file);
    EXPECT_FALSE(file.value().write_all("<svg/>"));
    // An empty write succeeds and adds nothing.
    EXPECT_FALSE(file.value().write_all(""));
    EXPECT_FALSE(file.value().sync());
    EXPECT_EQ(contents(path), "<svg/>");
}

TEST_F(OutputFileTest, FailuresAreErrorValuesWithTheHostTexts) {
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {(dir_ / "missing" / "graph.dot").string(), "No such file or directory (os error 2)"},
        {dir_.string(), "Is a directory (os error 21)"},
        {(dir_ / std::string("a\0b", 3)).string(), std::string(messages::nul_in_file_name())},
    };
    for (const Case& c : cases) {
        std::optional<IoError> error = write_text_file(c.path, "text");
        ASSERT_TRUE(error) << c.path;
        EXPECT_EQ(error->message, c.message);
    }
    // No missing parent is created, and the name holding a NUL is not cut short to a file named a.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "a"));
}

TEST_F(OutputFileTest, AFullDeviceFailsTheWrite) {
    Result<OutputFile, IoError> file = OutputFile::create("/dev/full");
    // Skips where /dev/full cannot be opened.
    if (!file) GTEST_SKIP() << "no /dev/full here: " << file.error().message;
    std::optional<IoError> error = file.value().write_all("text");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "No space left on device (os error 28)");
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    // Sorted so the comparison does not depend on the directory's order.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(OutputFileTest, ReplaceFileKeepsTheFilesModeAndReplacesThroughALink) {
    const std::filesystem::path file = dir_ / "out.svg";
    std::ofstream(file) << "old";
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    std::filesystem::create_symlink(file, dir_ / "link.svg");

    // Replacing through the link must update the target and leave the link itself a link.
    EXPECT_FALSE(replace_file((dir_ / "link.svg").string(), "new"));
    EXPECT_EQ(contents(file), "new");
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.svg"));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The replaced file keeps 0640 rather than taking the mode a freshly created one would get.
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    EXPECT_FALSE(replace_file((dir_ / "fresh.svg").string(), "made"));
    EXPECT_EQ(contents(dir_ / "fresh.svg"), "made");
    // No temporary file is left next to the results.
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"fresh.svg", "link.svg", "out.svg"}));
}

// A write that fails half way (here at a file size limit) leaves the old
// contents whole and no new file behind.
TEST_F(OutputFileTest, ReplaceFileThatFailsLeavesTheOldContents) {
    const std::filesystem::path file = dir_ / "out.svg";
    std::ofstream(file) << "the DOT text";
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Without this, crossing the size limit would kill the test process instead of failing the
    // write.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
    rlimit limit = old_limit;
    // 4096 bytes is below the 10000 written, so the write stops part way.
    limit.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::optional<IoError> error = replace_file(file.string(), std::string(10000, 's'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "File too large (os error 27)");
    EXPECT_EQ(contents(file), "the DOT text");
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"out.svg"}));
}

}  // namespace
}  // namespace tallo
