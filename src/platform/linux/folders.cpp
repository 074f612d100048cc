/*
 * Chooses the folders for the program's state and for a running instance, and creates or checks
 * them so that they belong to one account alone. The environment, the account database and the
 * host name are first gathered into plain structs, and instance_folder and
 * previous_instance_folders then decide from those. Only make_private_folder changes the disk; it
 * returns an error text, empty on success.
 */
#include "platform/folders.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "files/file.hpp"

namespace vantora::platform {
namespace {

constexpr std::string_view k_app_folder = "kr.vantora.VantoraHelper";
constexpr std::string_view k_per_user_prefix = "kr.vantorahelper-";

std::optional<std::filesystem::path> absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    // An empty value fails this test as well, since its first character is the terminating zero;
    // unset, empty and relative values thus all count as missing.
    if (value == nullptr || *value != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

std::string errno_text(const std::filesystem::path& path, int error) {
    return path.string() + ": " + std::strerror(error);
}

// mkdir with mode 0700 for `folder` and each missing parent: the mode passed to mkdir is the
// most the umask leaves, so no umask change is needed.
int make_folders(const std::filesystem::path& folder) {
    std::filesystem::path at;
    for (const auto& part : folder) {
        at /= part;
        // Folders that already exist, starting with the root, answer EEXIST and keep their mode. A
        // plain file in the way also passes here, but then the next mkdir or the caller's open
        // with O_DIRECTORY fails.
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
            return errno;
        }
    }
    return 0;
}

}  // namespace

std::optional<std::filesystem::path> state_folder() {
    if (auto state_home = absolute_variable("XDG_STATE_HOME")) {
        return *state_home / k_app_folder;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(home) / ".local" / "state" / k_app_folder;
}

bool is_private_folder(const std::filesystem::path& folder, uid_t uid) {
    struct stat st{};
    // lstat does not follow a link, so a link to a private folder is refused. Any group or other
    // permission bit fails the mask: 0700 passes, 0750 leaves 0050 and does not.
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
           (st.st_mode & 0077) == 0;
}

std::string make_private_folder(const std::filesystem::path& folder) {
    if (const int error = make_folders(folder); error != 0) {
        return errno_text(folder, error);
    }
    // Opened without following a link, so the mode is set on this very folder.
    files::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return errno_text(folder, errno);
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) {
        return errno_text(folder, errno);
    }
    // The owner is checked before the mode is touched, because fchmod run as root would succeed on
    // another account's folder.
    if (st.st_uid != ::geteuid()) {
        return folder.string() + ": 다른 계정(uid " + std::to_string(st.st_uid) + ")의 폴더입니다";
    }
    // The mask covers the set-id and sticky bits too, so a folder that inherited set-group-ID from
    // its parent (02700) is also brought to 0700.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
        return errno_text(folder, errno);
    }
    return {};
}

InstanceFolderSources instance_folder_sources() {
    InstanceFolderSources s;
    s.service_folder = absolute_variable("RUNTIME_DIRECTORY");
    // getpwuid_r: a library thread may be reading the database too.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit; 16384 is then only a first guess.
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the buffer was too small. It doubles until it has reached 1 MiB, which is still
    // tried once; after that found stays null and account_home stays unset.
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1U << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        // The path copies the text, which lives in buffer and ends with this function.
        s.account_home = std::filesystem::path(found->pw_dir);
    }
    // The zeroed last byte is never handed to gethostname, so a name cut to fit still ends
    // properly.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) {
        s.host = host;
    }
    return s;
}

// Makes one path component from the host name: "office pc/1" becomes "office_pc_1". Only the first
// 64 bytes count, and each byte of a non-ASCII character becomes its own underscore.
std::string host_name_part(std::string_view host) {
    std::string out;
    for (const char c : host.substr(0, 64)) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        out += kept ? c : '_';
    }
    // "." and ".." would name a folder of their own.
    if (out.empty() || out.find_first_not_of('.') == std::string::npos) {
        return "localhost";
    }
    return out;
}

std::optional<std::filesystem::path> instance_folder(const InstanceFolderSources& sources) {
    // A service folder is used as it stands, without a host part. Under the account's home, host
    // "pc1" gives a folder ending in "run-pc1", so machines with different names that share a home
    // do not meet in one folder.
    if (sources.service_folder) {
        return sources.service_folder;
    }
    if (!sources.account_home) {
        return std::nullopt;
    }
    return *sources.account_home / ".local" / "state" / k_app_folder /
           ("run-" + host_name_part(sources.host));
}

PreviousFolderCandidates previous_folder_candidates() {
    PreviousFolderCandidates c;
    c.tmpdir = absolute_variable("TMPDIR");
    c.xdg_runtime_dir = absolute_variable("XDG_RUNTIME_DIR");
    c.state_folder = state_folder();
    c.uid = ::geteuid();
    return c;
}

// Candidates are tested in a fixed order, which the result keeps; a folder named by two sources
// appears twice.
std::vector<std::filesystem::path> previous_instance_folders(
    const PreviousFolderCandidates& candidates) {
    std::vector<std::filesystem::path> all;
    for (const auto& given : {candidates.tmpdir, candidates.xdg_runtime_dir}) {
        if (given) {
            all.push_back(*given);
        }
    }
    all.push_back(candidates.shared_tmp /
                  (std::string(k_per_user_prefix) + std::to_string(candidates.uid)));
    if (candidates.state_folder) {
        all.push_back(*candidates.state_folder / "run");
    }
    std::vector<std::filesystem::path> out;
    for (auto& folder : all) {
        // This drops missing folders and shared ones alike: a TMPDIR pointing at a world-writable
        // folder with mode 1777 fails the permission test.
        if (is_private_folder(folder, candidates.uid)) {
            out.push_back(std::move(folder));
        }
    }
    return out;
}

}  // namespace vantora::platform
