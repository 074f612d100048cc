#pragma once
// Where the agent keeps the files of a running instance: the instance lock and the control
// socket (the runtime folder), and the log (the state folder). On a computer several accounts
// share, another account must not be able to create, replace or hold any of them, so each is a
// folder only this user can enter.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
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

/// The places a runtime folder may be, in the order they are tried.
struct RuntimeFolderCandidates {
    std::optional<std::filesystem::path> tmpdir;           // $TMPDIR
    std::optional<std::filesystem::path> xdg_runtime_dir;  // $XDG_RUNTIME_DIR
    std::filesystem::path shared_tmp = "/tmp";             // where the per-user folder is made
    std::optional<std::filesystem::path> state_folder;     // its `run` folder is the last choice
    uid_t uid = 0;
};

/// The candidates of this process: its environment, /tmp, state_folder() and its user.
RuntimeFolderCandidates runtime_folder_candidates();

struct RuntimeFolder {
    /// The folder to use; nullopt when none of the candidates can be made private.
    std::optional<std::filesystem::path> folder;
    /// What went wrong on the way, for the log (a per-user folder under /tmp that another
    /// account holds, a state folder that cannot be made); empty when nothing did.
    std::vector<std::string> problems;
    /// TMPDIR or XDG_RUNTIME_DIR when set but passed over as not private (TMPDIR=/tmp is
    /// common and harmless; a service whose runtime folder is not 0700 is a setup fault).
    std::vector<std::string> passed_over;
};

/// The first candidate that is a private folder: TMPDIR, else XDG_RUNTIME_DIR (each used only
/// as it is, never created or changed), else <shared_tmp>/kr.vantorahelper-<uid>, made 0700
/// when missing, else <state_folder>/run, made 0700. Nothing another account can create under
/// /tmp ever becomes the folder.
RuntimeFolder runtime_folder(const RuntimeFolderCandidates& candidates);

}  // namespace vantora::platform
