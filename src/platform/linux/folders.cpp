#include "platform/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "files/file.hpp"

namespace vantora::platform {
namespace {

constexpr std::string_view k_app_folder = "kr.vantora.VantoraHelper";
constexpr std::string_view k_per_user_prefix = "kr.vantorahelper-";

std::optional<std::filesystem::path> absolute_variable(const char* name) {
    const char* value = std::getenv(name);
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
    if (st.st_uid != ::geteuid()) {
        return folder.string() + ": 다른 계정(uid " + std::to_string(st.st_uid) + ")의 폴더입니다";
    }
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
        return errno_text(folder, errno);
    }
    return {};
}

RuntimeFolderCandidates runtime_folder_candidates() {
    RuntimeFolderCandidates c;
    c.tmpdir = absolute_variable("TMPDIR");
    c.xdg_runtime_dir = absolute_variable("XDG_RUNTIME_DIR");
    c.state_folder = state_folder();
    c.uid = ::geteuid();
    return c;
}

RuntimeFolder runtime_folder(const RuntimeFolderCandidates& candidates) {
    RuntimeFolder out;
    // The session's own folders are used as they are: the user or the system set them up, and
    // one that is shared (TMPDIR=/tmp) is simply passed over.
    for (const auto& given : {candidates.tmpdir, candidates.xdg_runtime_dir}) {
        if (!given) {
            continue;
        }
        if (is_private_folder(*given, candidates.uid)) {
            out.folder = *given;
            return out;
        }
        out.passed_over.push_back(given->string());
    }
    // Anyone may create this name first, so it is used only when it turns out to be ours.
    const auto per_user =
        candidates.shared_tmp / (std::string(k_per_user_prefix) + std::to_string(candidates.uid));
    if (::mkdir(per_user.c_str(), 0700) != 0 && errno != EEXIST) {
        out.problems.push_back(errno_text(per_user, errno));
    } else if (is_private_folder(per_user, candidates.uid)) {
        out.folder = per_user;
        return out;
    } else {
        out.problems.push_back(per_user.string() + ": 이 사용자만 쓸 수 있는 폴더가 아닙니다");
    }
    if (candidates.state_folder) {
        const auto run = *candidates.state_folder / "run";
        if (auto failed = make_private_folder(run); !failed.empty()) {
            out.problems.push_back(std::move(failed));
        } else if (is_private_folder(run, candidates.uid)) {
            out.folder = run;
        }
    }
    return out;
}

}  // namespace vantora::platform
