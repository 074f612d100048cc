#pragma once
// The folder that holds an agent's instance lock and control socket, opened once and checked on
// its descriptor. Everything in it is reached through that descriptor (openat, or the folder's
// /proc/self/fd entry for bind and connect), so a folder swapped for another, or for a link,
// after the check is never followed, and a socket path never outgrows a socket address.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "files/file.hpp"
#include "runtime/result.hpp"

namespace vantora::autostart {

class InstanceFolder {
  public:
    /// The agent's own folder: made owner-only first when `create` (platform's
    /// make_private_folder), then opened without following a link and checked to be a directory
    /// of this user with no group or other bits. Else why not, for the log.
    static Result<InstanceFolder, std::string> open_private(const std::filesystem::path& path,
                                                            bool create);
    /// A folder to look for an agent in: an absolute path to a directory, not a link. Never
    /// created. Else the errno (ENOENT when it is not there, EINVAL for a relative path).
    static Result<InstanceFolder, int> open_existing(const std::filesystem::path& path);

    int fd() const { return m_fd.get(); }
    const std::filesystem::path& path() const { return m_path; }
    /// The same folder (device and inode) as `other`.
    bool same_as(const InstanceFolder& other) const {
        return m_device == other.m_device && m_inode == other.m_inode;
    }
    /// A socket address naming `name` in this very folder: through /proc/self/fd/<fd> when that
    /// is this folder, else through the folder's own path when it fits; nullopt when neither.
    std::optional<sockaddr_un> socket_address(std::string_view name) const;

  private:
    // What fstat said of the opened folder.
    InstanceFolder(files::Fd fd, std::filesystem::path path, const struct stat& st)
        : m_fd(std::move(fd)),
          m_path(std::move(path)),
          m_device(st.st_dev),
          m_inode(st.st_ino),
          m_owner(st.st_uid),
          m_mode(st.st_mode) {}
    files::Fd m_fd;
    std::filesystem::path m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    uid_t m_owner = 0;
    mode_t m_mode = 0;
};

}  // namespace vantora::autostart
