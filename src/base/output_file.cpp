#include "base/output_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/messages.h"

namespace tallo {

IoError os_error(int error_number) {
    char buffer[256];
    // The GNU variant: returns the text, in `buffer` or in static storage.
    const char* description = strerror_r(error_number, buffer, sizeof buffer);
    return IoError{messages::os_error(description, error_number)};
}

std::optional<IoError> refuse_nul(const std::string& path) {
    if (path.find('\0') == std::string::npos) return std::nullopt;
    return IoError{std::string(messages::nul_in_file_name())};
}

void Descriptor::close() noexcept {
    if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
}

Result<OutputFile, IoError> OutputFile::create(const std::string& path) {
    if (auto refused = refuse_nul(path)) return *refused;
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return os_error(errno);
    return OutputFile(Descriptor(descriptor));
}

std::optional<IoError> OutputFile::write_all(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(descriptor_.get(), text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (written == 0) return IoError{std::string(messages::write_zero())};
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return std::nullopt;
}

std::optional<IoError> OutputFile::sync() {
    while (::fsync(descriptor_.get()) != 0) {
        if (errno != EINTR) return os_error(errno);
    }
    return std::nullopt;
}

std::optional<IoError> write_text_file(const std::string& path, std::string_view text) {
    Result<OutputFile, IoError> file = OutputFile::create(path);
    if (!file) return file.error();
    return file.value().write_all(text);
}

namespace {

// Tells apart the new files of one process's replacements; at namespace
// scope, as a function-local static's guard could be held at a fork.
std::atomic<unsigned> replacement_count{0};

struct Replacement {
    std::string target;  // the regular file to replace, links resolved, or the path of none
    bool existed = false;
    struct stat old {};
};

// What `replace_file` replaces, or nothing when it writes in place.
std::optional<Replacement> replacement_for(const std::string& path) {
    Replacement replacement;
    if (::stat(path.c_str(), &replacement.old) == 0) {
        if (!S_ISREG(replacement.old.st_mode)) return std::nullopt;
        char resolved[PATH_MAX];
        if (!::realpath(path.c_str(), resolved)) return std::nullopt;
        replacement.target = resolved;
        replacement.existed = true;
        return replacement;
    }
    struct stat link {};
    if (errno != ENOENT || ::lstat(path.c_str(), &link) == 0) return std::nullopt;
    replacement.target = path;
    return replacement;
}

// A new file beside `target`, created with permissions 0666 less the umask;
// its path goes to `made`.
Result<Descriptor, IoError> new_file_beside(const std::string& target, std::string& made) {
    const std::string directory = target.substr(0, target.rfind('/') + 1);  // empty: the working directory
    for (int tries = 0;; ++tries) {
        made = directory + ".tallo-" + std::to_string(::getpid()) + "-" +
               std::to_string(replacement_count.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
        const int descriptor = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0) return Descriptor(descriptor);
        if ((errno != EEXIST && errno != EINTR) || tries == 100) return os_error(errno);
    }
}

std::optional<IoError> write_in_place(const std::string& path, std::string_view text) {
    Result<OutputFile, IoError> file = OutputFile::create(path);
    if (!file) return file.error();
    if (auto error = file.value().write_all(text)) return error;
    return file.value().sync();
}

}  // namespace

std::optional<IoError> replace_file(const std::string& path, std::string_view text) {
    if (auto refused = refuse_nul(path)) return refused;
    const std::optional<Replacement> replacement = replacement_for(path);
    if (!replacement) return write_in_place(path, text);
    std::string made;
    Result<Descriptor, IoError> descriptor = new_file_beside(replacement->target, made);
    if (!descriptor) return write_in_place(path, text);

    OutputFile file(std::move(descriptor.value()));
    if (replacement->existed) {
        // Best effort: where either is refused (only a privileged process may
        // give a file away), the new file keeps its own.
        const int made_descriptor = file.descriptor_.get();
        if (::fchown(made_descriptor, replacement->old.st_uid, replacement->old.st_gid) != 0) {
        }
        if (::fchmod(made_descriptor, replacement->old.st_mode & 07777) != 0) {
        }
    }
    std::optional<IoError> error = file.write_all(text);
    if (!error) error = file.sync();
    if (!error && ::rename(made.c_str(), replacement->target.c_str()) != 0) error = os_error(errno);
    if (error) ::unlink(made.c_str());
    return error;
}

}  // namespace tallo
