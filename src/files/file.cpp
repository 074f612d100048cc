/*
 * Wraps POSIX file calls so that failures come back as error codes and a descriptor has one owner.
 * Writers finish a temporary file first and give it its final name last: the bytes are synced, the
 * descriptor closed, the name changed, then the folder synced, and that order is what keeps a
 * partial file from showing under the final name. publish_file does this for a file the caller has
 * already written, while replace_file also creates and fills the temporary file itself.
 */
#include "files/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

namespace vantora::files {

// Moving an Fd onto itself works: release() has already set m_fd to -1 by the time this runs, so
// nothing is closed and the same number is stored back.
void Fd::reset(int fd) {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
}

std::error_code Fd::close() {
    if (m_fd < 0) {
        return {};
    }
    // release() empties the owner before close() runs, so the destructor cannot close the same
    // number again, even when close() reports an error.
    return ::close(release()) == 0 ? std::error_code() : last_error();
}

// Call it right after the failing call, since any later library call may overwrite errno. The
// generic category lets callers compare the result with std::errc values.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

bool is_no_space(const std::error_code& error) {
    // std::errc has no name for an exhausted quota, so EDQUOT is compared by number.
    return error == std::errc::no_space_on_device || error.value() == EDQUOT;
}

Result<void, std::error_code> write_all(int fd, std::span<const char> data) {
    while (!data.empty()) {
        const auto n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        // A short write leaves the rest for the next round: if 4096 of 10000 bytes were taken,
        // 5904 remain.
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                       std::size_t limit) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        return last_error();
    }
    // The check is made on the open descriptor, not on the path, so it describes the very file
    // that is read below even if the name changes meanwhile.
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) {
        return last_error();
    }
    if (!S_ISREG(st.st_mode)) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    if (static_cast<std::uintmax_t>(st.st_size) > limit) {
        return std::make_error_code(std::errc::file_too_large);
    }
    std::string text;
    std::array<char, 16 * 1024> chunk{};
    for (;;) {
        const auto n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        if (n == 0) {
            return text;
        }
        // The size seen by fstat may be outdated, so the limit is checked again before each
        // append. With a limit of 20000, reads of 16384 and 3616 bytes pass, and one byte more
        // fails with file_too_large.
        if (text.size() + static_cast<std::size_t>(n) > limit) {
            return std::make_error_code(std::errc::file_too_large);
        }
        text.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

std::error_code rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
#if defined(__linux__)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    // These three errors mean that the kernel or file system lacks the flag, so the slower ways
    // below are tried. Any other error, EEXIST for a taken name included, is final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return last_error();
    }
#endif
    // No atomic no-replace rename here: a hard link refuses a taken name just as well.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {};
    }
    if (errno == EEXIST) {
        return last_error();
    }
    // A file system without hard links: the best left is to look first.
    if (struct stat st{}; ::lstat(to.c_str(), &st) == 0) {
        return std::make_error_code(std::errc::file_exists);
    }
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

void sync_folder(const std::filesystem::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) {
        (void)::fsync(dir.get());
    }
}

std::error_code publish_file(Fd& file, const std::filesystem::path& temporary,
                             const std::filesystem::path& target, Existing existing) {
    // Without the fsync a rename may reach the disk before the bytes do: after a power cut the
    // name would hold an empty or partial file that looks finished.
    if (file) {
        // A failed sync returns with the file still open, so a later call with the same Fd syncs
        // again instead of taking it as done.
        if (::fsync(file.get()) != 0) {
            return last_error();
        }
        // Linux frees the descriptor even when close() is interrupted.
        if (auto closed = file.close(); closed && closed != std::errc::interrupted) {
            return closed;
        }
    }
    if (existing == Existing::keep) {
        if (auto error = rename_no_replace(temporary, target)) {
            return error;
        }
    } else if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return last_error();
    }
    // A bare name such as "a.txt" has no parent path, and its folder is then the current one.
    sync_folder(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."));
    return {};
}

std::filesystem::path replacement_path(const std::filesystem::path& path) {
    auto temporary = path;
    temporary += ".tmp";
    return temporary;
}

Result<void, ReplaceError> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                        mode_t mode) {
    using Step = ReplaceError::Step;
    const auto temporary = replacement_path(path);
    // No link is followed to put the bytes elsewhere, and a FIFO or device in the temporary
    // file's place fails the step instead of hanging it.
    Fd fd(::open(temporary.c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, mode));
    // Until the opened object is known to be a regular file, failures return without unlinking,
    // because whatever holds the temporary name may not be ours.
    if (!fd) {
        return ReplaceError{Step::open_temporary, last_error()};
    }
    if (struct stat st{}; ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return ReplaceError{Step::open_temporary,
                            std::make_error_code(std::errc::invalid_argument)};
    }
    // The error is passed in as an argument, so errno is read before the close and unlink here can
    // change it.
    const auto failed = [&](Step step, std::error_code error) {
        fd.reset();
        ::unlink(temporary.c_str());
        return ReplaceError{step, error};
    };
    // The mode given to open() is also cut down by the umask, whereas fchmod sets it exactly.
    if (::fchmod(fd.get(), mode) != 0) {  // an older temporary file may carry other bits
        return failed(Step::write_temporary, last_error());
    }
    if (auto written = write_all(fd.get(), bytes); !written) {
        return failed(Step::write_temporary, written.error());
    }
    if (::fsync(fd.get()) != 0) {
        return failed(Step::write_temporary, last_error());
    }
    if (auto closed = fd.close()) {
        return failed(Step::write_temporary, closed);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return failed(Step::rename, last_error());
    }
    sync_folder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
    return {};
}

}  // namespace vantora::files
