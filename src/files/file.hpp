#pragma once
// Files the agent reads and writes whole (settings, the password file, downloads, uploads): an
// owned descriptor, writing every byte, reading a regular file with a size limit, publishing a
// finished temporary file, and replacing a file in one step. Every function may block (file-system
// work).
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "runtime/result.hpp"

namespace vantora::files {

/// An open descriptor, closed once when the owner goes (or on reset()).
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(other.release());
        return *this;
    }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    /// Gives the descriptor up without closing it.
    int release() { return std::exchange(m_fd, -1); }
    /// Closes the descriptor held (if any) and holds `fd` instead.
    void reset(int fd = -1);
    /// Closes the descriptor now; the error of close() (a write-back failure may show there).
    std::error_code close();

  private:
    int m_fd = -1;
};

/// errno as an error code.
std::error_code last_error();

/// True for a full disk or an exhausted quota.
bool is_no_space(const std::error_code& error);

/// Writes all of `data`, retrying after signals and short writes.
Result<void, std::error_code> write_all(int fd, std::span<const char> data);
inline Result<void, std::error_code> write_all(int fd, std::string_view text) {
    return write_all(fd, std::span<const char>(text.data(), text.size()));
}

/// The whole of `path` when it is a regular file of at most `limit` bytes. The open never waits
/// (a FIFO without a writer would block a plain open for ever) and nothing but a regular file is
/// read, so a device such as /dev/zero never is. Errors: invalid_argument for anything but a
/// regular file, file_too_large beyond `limit` (also when it grows while read), else the errno
/// of the open or read (no_such_file_or_directory for a missing file).
Result<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                       std::size_t limit);

/// Renames `from` to `to` without ever replacing what `to` holds: file_exists when it is taken
/// (`from` is then left as it was), else the rename's own error.
std::error_code rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

/// Makes a rename or a new name inside `folder` survive a power cut.
void sync_folder(const std::filesystem::path& folder);

/// What publish_file does when the final name holds a file already.
enum class Existing {
    replace,  // the new file takes the name (an FTP STOR)
    keep,     // the name keeps its file: file_exists (an FTP STOU, a CloudFTP download)
};

/// Puts a finished temporary file under its final name so that, after a power cut too, the name
/// holds the whole file or what it held before, never an empty or partial one: `file` (open on
/// `temporary`) is put on disk and closed, `temporary` is renamed to `target` as `existing` says,
/// then the folder is synced. A `file` closed already counts as on disk: the caller synced it, or
/// an earlier call did before the name turned out taken. On failure (file_exists included)
/// `temporary` stays where it is, for the caller to try another name or remove it.
std::error_code publish_file(Fd& file, const std::filesystem::path& temporary,
                             const std::filesystem::path& target, Existing existing);

/// The temporary file replace_file writes first: `path` with ".tmp" added.
std::filesystem::path replacement_path(const std::filesystem::path& path);

/// Where replace_file stopped.
struct ReplaceError {
    enum class Step { open_temporary, write_temporary, rename };
    Step step;
    std::error_code error;  // invalid_argument when the temporary's place holds no regular file
};

/// Puts `bytes` under `path` in one step: they go to replacement_path(path), opened without
/// following a link and without waiting (anything but a regular file there fails the step),
/// given `mode` whatever an older temporary file carried, put on disk, renamed over `path`; then
/// the folder is synced. On failure `path` is as it was, and a temporary file this call wrote is
/// removed.
Result<void, ReplaceError> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                        mode_t mode);

}  // namespace vantora::files
