#pragma once
// Where the agent keeps the files of a running instance: the instance lock and the control
// socket (the instance folder), and the log (the state folder). On a computer several accounts
// share, another account must not be able to create, replace or hold any of them, so each is a
// folder only this user can enter.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::platform {

/// The agent's own state folder: $XDG_STATE_HOME (when absolute) or ~/.local/state, then
/// kr.vantora.VantoraHelper; nullopt without a home folder. Not created here.
std::optional<std::filesystem::path> state_folder();

/// True when `folder` is a directory (not a link to one) owned by `uid` with no group or other
/// permission bits.
bool is_private_folder(const std::filesystem::path& folder, uid_t uid);

/// Makes `folder` (and any missing parents, owner-only) and gives it mode 0700; a folder that
/// exists already is changed to 0700 when it is a directory this process owns. Empty on success,
/// else why it cannot be a private folder.
std::string make_private_folder(const std::filesystem::path& folder);

/// Where the instance lock and the control socket of this user's agent on this machine are:
/// one place that no variable of the session moves and nothing cleans while the agent runs.
struct InstanceFolderSources {
    /// The folder systemd made for the unit ($RUNTIME_DIRECTORY), used as it is.
    std::optional<std::filesystem::path> service_folder;
    /// The account's home in the password database (not $HOME, which a terminal may change).
    std::optional<std::filesystem::path> account_home;
    /// This machine's name, as it may stand in a file name: a home on NFS is shared by several.
    std::string host;
};

/// The sources of this process: $RUNTIME_DIRECTORY, getpwuid(geteuid()) and gethostname.
InstanceFolderSources instance_folder_sources();

/// `host` as a file-name part: letters, digits, '.', '-' and '_' kept, anything else '_', at most
/// 64 characters; "localhost" when empty.
std::string host_name_part(std::string_view host);

/// The service folder when given, else <account_home>/.local/state/kr.vantora.VantoraHelper/
/// run-<host>; nullopt without either. Not created here.
std::optional<std::filesystem::path> instance_folder(const InstanceFolderSources& sources);

/// Where earlier releases kept their lock and socket, in the order they tried them.
struct PreviousFolderCandidates {
    std::optional<std::filesystem::path> tmpdir;           // $TMPDIR
    std::optional<std::filesystem::path> xdg_runtime_dir;  // $XDG_RUNTIME_DIR
    std::filesystem::path shared_tmp = "/tmp";             // holds kr.vantorahelper-<uid>
    std::optional<std::filesystem::path> state_folder;     // its `run` folder
    uid_t uid = 0;
};

/// The candidates of this process: its environment, /tmp, state_folder() and its user.
PreviousFolderCandidates previous_folder_candidates();

/// The candidates an agent of an earlier release may be holding its lock in: each that is a
/// private folder of `uid` (is_private_folder), in their order. Nothing is created. An agent
/// started before an upgrade is found there until it ends.
std::vector<std::filesystem::path> previous_instance_folders(
    const PreviousFolderCandidates& candidates);

}  // namespace vantora::platform
