/*
 * Maps the virtual paths of clients onto a real folder tree and carries out file operations there
 * with POSIX calls. Each operation first passes its path through locate, which refuses special
 * names and anything resolving outside the root, and then works on the real path it returns. Reads
 * hand out a stream owning its descriptor, while uploads are prepared here and passed to
 * create_upload_file. Names starting with the upload prefix are reserved for unfinished uploads:
 * clients can neither address nor list them, and remove_unfinished_uploads clears them away.
 */
#include "ftp/filesystem_storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "files/file.hpp"
#include "ftp/path.hpp"
#include "ftp/upload_file.hpp"

namespace vantora::ftp {

namespace fs = std::filesystem;

namespace {

std::error_code error(std::errc e) {
    return std::make_error_code(e);
}

using vantora::files::Fd;
using vantora::files::last_error;

// Takes over the descriptor it is given and reads on from wherever that is positioned. A result of
// 0 means the end of the file.
class PosixReadStream final : public ReadStream {
  public:
    explicit PosixReadStream(int fd) : m_fd(fd) {}
    Result<std::size_t, std::error_code> read(std::span<char> buffer) override {
        for (;;) {
            const auto n = ::read(m_fd.get(), buffer.data(), buffer.size());
            if (n >= 0) {
                return static_cast<std::size_t>(n);
            }
            // A signal may interrupt the call before any byte was read; that is no failure, so the
            // read is tried again.
            if (errno != EINTR) {
                return last_error();
            }
        }
    }

  private:
    Fd m_fd;
};

// A regular file opened for reading, with its status. The type is judged on the descriptor
// opened, not on the path beforehand: a FIFO put in the file's place between the two would hold
// a plain open, and a pool thread with it, for ever. Not a symbolic link either.
Result<Fd, std::error_code> open_regular(const fs::path& real, struct stat& st) {
    // O_NONBLOCK lets the open of a FIFO return at once, and O_NOFOLLOW makes a link in the last
    // place fail. Paths from locate have had that link resolved already.
    Fd fd(::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        return last_error();
    }
    if (::fstat(fd.get(), &st) != 0) {
        return last_error();
    }
    // A directory opens for reading without error, so it has to be told apart here.
    if (!S_ISREG(st.st_mode)) {
        return error(S_ISDIR(st.st_mode) ? std::errc::is_a_directory
                                         : std::errc::operation_not_permitted);
    }
    // Reads wait for the file's bytes as before: a file system that passes the flag on (FUSE)
    // could answer them with EAGAIN.
    if (const int flags = ::fcntl(fd.get(), F_GETFL);
        flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return last_error();
    }
    return fd;
}

bool is_upload_name(std::string_view name) {
    return name.starts_with(k_upload_prefix);
}

// The name is passed in because `st` may describe the target of a link, which is shown under the
// link's own name.
FileInfo info_from(const std::string& name, const struct stat& st) {
    FileInfo info;
    info.name = name;
    info.type = S_ISDIR(st.st_mode)   ? FileType::directory
                : S_ISREG(st.st_mode) ? FileType::file
                                      : FileType::other;
    info.size = info.type == FileType::file ? static_cast<std::uint64_t>(st.st_size) : 0;
    info.modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // Keeps the permission bits alone: 0100644 becomes 0644.
    info.mode = st.st_mode & 0777;
    return info;
}

}  // namespace

FileSystemStorage::FileSystemStorage(const fs::path& root) {
    std::error_code ec;
    // The root is resolved once so that inside can compare it as text with other resolved paths.
    // If that fails, as for a folder that does not exist, the absolute form without "." and ".."
    // is used.
    m_root = fs::canonical(root, ec);
    if (ec) {
        m_root = fs::absolute(root, ec).lexically_normal();
    }
}

// Compares text, so `real` must be resolved already. The character after the prefix decides: with
// root "/srv/ftp", "/srv/ftp/a" is inside but "/srv/ftp2" is not. The root "/" ends in its own
// slash and needs no further one.
bool FileSystemStorage::inside(const fs::path& real) const {
    const auto& root = m_root.native();
    const auto& p = real.native();
    if (p.size() < root.size() || p.compare(0, root.size(), root) != 0) {
        return false;
    }
    return p.size() == root.size() || root.ends_with('/') || p[root.size()] == '/';
}

// Turns a virtual path into a real one. With `follow_last` a link in the last place is replaced by
// its target, for callers that want the content; without it the link itself is meant, for those
// that create, remove or rename the entry.
Result<fs::path, std::error_code> FileSystemStorage::locate(const std::string& path,
                                                            bool follow_last) const {
    const auto parts = split_virtual(path);
    if (parts.empty()) {
        return m_root;
    }
    for (const auto part : parts) {
        // A NUL would cut the name short in the system calls, which would then act on a different
        // path from the one checked.
        if (part == "." || part == ".." || part.find('\0') != std::string_view::npos ||
            is_upload_name(part)) {
            return error(std::errc::permission_denied);
        }
    }
    // Every folder on the way must exist; resolving it follows links, and the result must stay
    // inside the root.
    fs::path parent = m_root;
    // Gathers all parts but the last: for "/a/b/c" this is root/a/b. The last one may not exist
    // yet, so it is not resolved along with them.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        parent /= std::string(parts[i]);
    }
    std::error_code ec;
    if (parts.size() > 1) {
        parent = fs::canonical(parent, ec);
        if (ec) {
            return ec;
        }
        if (!inside(parent)) {
            return error(std::errc::permission_denied);
        }
    }
    fs::path full = parent / std::string(parts.back());
    if (!follow_last) {
        return full;
    }
    struct stat st{};
    // A missing entry fails lstat and falls through to the plain path, which lets uploads create
    // new files. A dangling link is refused instead, since canonical cannot resolve it.
    if (::lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        auto target = fs::canonical(full, ec);
        if (ec || !inside(target)) {
            return error(std::errc::permission_denied);
        }
        return target;
    }
    return full;
}

Result<FileInfo, std::error_code> FileSystemStorage::stat(const std::string& path) {
    auto real = locate(path, true);
    if (!real) {
        return real.error();
    }
    struct stat st{};
    if (::stat(real->c_str(), &st) != 0) {
        return last_error();
    }
    // The name comes from the virtual path, so a link's target name does not show.
    return info_from(std::string(name_virtual(path)), st);
}

Result<std::vector<FileInfo>, std::error_code> FileSystemStorage::list(const std::string& path) {
    auto real = locate(path, true);
    if (!real) {
        return real.error();
    }
    std::error_code ec;
    fs::directory_iterator it(*real, ec);
    if (ec) {
        return ec;
    }
    std::vector<FileInfo> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            return ec;
        }
        const auto name = it->path().filename().string();
        if (name.find_first_of("\r\n") != std::string::npos) {
            continue;  // cannot be shown on a line-based listing
        }
        if (is_upload_name(name)) {
            continue;  // an upload not finished yet
        }
        fs::path entry = it->path();
        struct stat st{};
        // An entry may vanish between being read from the folder and being examined; it is left
        // out rather than failing the listing.
        if (::lstat(entry.c_str(), &st) != 0) {
            continue;
        }
        // A link is listed with the type, size and time of its target, because `st` is overwritten
        // by the stat call below.
        if (S_ISLNK(st.st_mode)) {
            std::error_code link_ec;
            auto target = fs::canonical(entry, link_ec);
            if (link_ec || !inside(target) || ::stat(target.c_str(), &st) != 0) {
                continue;  // dangling, or pointing out of the root: not part of this storage
            }
        }
        entries.push_back(info_from(name, st));
    }
    return entries;
}

Result<std::unique_ptr<ReadStream>, std::error_code> FileSystemStorage::open_read(
    const std::string& path, std::uint64_t offset) {
    auto real = locate(path, true);
    if (!real) {
        return real.error();
    }
    struct stat st{};
    auto fd = open_regular(*real, st);
    if (!fd) {
        return fd.error();
    }
    // Seeking past the end succeeds, and the first read then reports the end of the file.
    if (offset > 0 && ::lseek(fd->get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return last_error();
    }
    // release gives up ownership here, so that the stream alone holds the descriptor.
    return std::unique_ptr<ReadStream>(std::make_unique<PosixReadStream>(fd->release()));
}

// Picks the target and how much earlier content the upload begins with. create_upload_file
// receives a descriptor to take that content from, or -1, and the number of bytes to keep.
Result<std::unique_ptr<Upload>, std::error_code> FileSystemStorage::begin_upload(
    const std::string& path, UploadMode mode, std::uint64_t offset) {
    if (split_virtual(path).empty()) {
        return error(std::errc::is_a_directory);
    }
    auto real = locate(path, true);
    if (!real) {
        return real.error();
    }
    UploadTarget target{*real, path, mode == UploadMode::unique};
    if (target.unique) {
        // The first name not taken now; publishing moves on should another upload take it.
        struct stat st{};
        int i = 0;
        // Counts as taken whatever is not plainly absent, dangling links included, since lstat
        // does not follow them. If names 0 and 1 exist, `first_free` becomes 2; after 1001 names
        // the upload is refused.
        while (i <= 1000 &&
               (::lstat(unique_name(real->native(), i).c_str(), &st) == 0 || errno != ENOENT)) {
            ++i;
        }
        if (i > 1000) {
            return error(std::errc::file_exists);
        }
        target.first_free = i;
        return create_upload_file(std::move(target), -1, 0);
    }
    struct stat st{};
    if (mode == UploadMode::replace) {
        // Only the type matters here, as the old content is not used. A missing file is fine and
        // becomes a new one.
        if (::stat(target.real.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode)) {
                return error(S_ISDIR(st.st_mode) ? std::errc::is_a_directory
                                                 : std::errc::operation_not_permitted);
            }
        } else if (errno != ENOENT) {
            return last_error();
        }
        return create_upload_file(std::move(target), -1, 0);
    }
    // The earlier content an append or resume starts from.
    auto earlier = open_regular(target.real, st);
    if (!earlier) {
        if (earlier.error() != std::errc::no_such_file_or_directory) {
            return earlier.error();
        }
        // A resume at a position above 0 needs bytes that a missing file cannot supply; an append,
        // or a resume at 0, simply starts a new file.
        if (mode == UploadMode::resume && offset > 0) {
            return error(std::errc::invalid_argument);
        }
        return create_upload_file(std::move(target), -1, 0);
    }
    // For a file of 500 bytes, append keeps all 500 and a resume at 200 keeps the first 200. A
    // resume at 600 is refused below, as it would leave a gap.
    const auto keep = mode == UploadMode::append ? static_cast<std::uint64_t>(st.st_size) : offset;
    if (keep > static_cast<std::uint64_t>(st.st_size)) {
        return error(std::errc::invalid_argument);
    }
    // The descriptor is only lent for this call; `earlier` remains its owner.
    return create_upload_file(std::move(target), earlier->get(), keep);
}

Result<void, std::error_code> FileSystemStorage::make_directory(const std::string& path) {
    auto real = locate(path, false);
    if (!real) {
        return real.error();
    }
    if (split_virtual(path).empty()) {
        return error(std::errc::file_exists);
    }
    // The process umask still takes bits away from 0777. Missing parent folders are not created:
    // locate has failed on them already.
    if (::mkdir(real->c_str(), 0777) != 0) {
        return last_error();
    }
    return {};
}

Result<void, std::error_code> FileSystemStorage::remove_directory(const std::string& path) {
    if (split_virtual(path).empty()) {
        return error(std::errc::permission_denied);
    }
    auto real = locate(path, false);
    if (!real) {
        return real.error();
    }
    // rmdir removes only an empty folder, so a folder with content gives an error and stays as it
    // is.
    if (::rmdir(real->c_str()) != 0) {
        return last_error();
    }
    return {};
}

Result<void, std::error_code> FileSystemStorage::remove_file(const std::string& path) {
    if (split_virtual(path).empty()) {
        return error(std::errc::is_a_directory);
    }
    auto real = locate(path, false);
    if (!real) {
        return real.error();
    }
    struct stat st{};
    // Asked beforehand because systems differ in the error unlink gives for a directory. lstat
    // keeps a link to a folder removable, as only the link goes.
    if (::lstat(real->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return error(std::errc::is_a_directory);
    }
    if (::unlink(real->c_str()) != 0) {
        return last_error();
    }
    return {};
}

Result<void, std::error_code> FileSystemStorage::rename(const std::string& from,
                                                        const std::string& to) {
    if (split_virtual(from).empty() || split_virtual(to).empty()) {
        return error(std::errc::permission_denied);
    }
    auto real_from = locate(from, false);
    if (!real_from) {
        return real_from.error();
    }
    auto real_to = locate(to, false);
    if (!real_to) {
        return real_to.error();
    }
    // An existing file at the new name is replaced in one step. Links at either end are themselves
    // renamed or replaced, not their targets.
    if (::rename(real_from->c_str(), real_to->c_str()) != 0) {
        return last_error();
    }
    return {};
}

// Goes by name and type alone, so it must not run while uploads are under way in this tree: their
// files would be removed as well. Returns how many were removed.
std::size_t remove_unfinished_uploads(const fs::path& root) {
    std::size_t removed = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    // An error in walking ends the loop with the count so far. Links to folders are not entered,
    // which keeps the walk within the tree.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        if (is_upload_name(it->path().filename().native()) &&
            it->symlink_status(entry_ec).type() == fs::file_type::regular &&
            fs::remove(it->path(), entry_ec)) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace vantora::ftp
