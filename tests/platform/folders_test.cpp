/*
 * Checks where the program keeps its state and its per-instance folder, which folders of earlier
 * releases are still considered, and how a folder is made private. The path choices are mostly
 * tested as plain functions of a struct of sources, so a case needs no real environment. The
 * ownership and mode checks work on real folders below a temporary one, and those with another
 * account's folder run only as root.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "support.hpp"

namespace vantora::platform {
namespace {

namespace fs = std::filesystem;

// Has to differ from the account running the tests; giving a folder to it takes root.
constexpr uid_t k_other = 65534;

// Uses lstat so that a link would report itself and not its target. The mask keeps the sticky and
// set-id bits, so a comparison with 0700 fails if one of them is set.
mode_t mode_of(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A folder of the given mode, owned by `owner`.
fs::path folder(const fs::path& path, mode_t mode, uid_t owner = ::geteuid()) {
    // The mode is set by chmod because the umask could cut bits at creation, and before chown,
    // while the folder is still ours.
    fs::create_directories(path);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    return path;
}

TEST(Folders, StateFolderFollowsXdgStateHome) {
    ::setenv("XDG_STATE_HOME", "/srv/state", 1);
    EXPECT_EQ(state_folder(), fs::path("/srv/state/kr.vantora.VantoraHelper"));
    ::setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
    ::setenv("HOME", "/home/tech", 1);
    EXPECT_EQ(state_folder(), fs::path("/home/tech/.local/state/kr.vantora.VantoraHelper"));
    ::unsetenv("XDG_STATE_HOME");
}

TEST(Folders, InstanceFolderIsTheUnitsOrOnePerAccountAndHost) {
    struct Case {
        const char* name;
        InstanceFolderSources sources;
        std::optional<fs::path> want;
    };
    // Relative on purpose: joining an absolute path to a home folder would replace the home.
    const fs::path state = ".local/state/kr.vantora.VantoraHelper";
    // Sources are listed as unit folder, account home, host name. In "pc/../x y" the slashes and
    // the space become "_", giving "pc_.._x_y", so a host name cannot add path components. A name
    // that is empty or ".." falls back to "localhost".
    const std::vector<Case> cases = {
        {"account home",
         {std::nullopt, "/home/tech", "office-pc"},
         "/home/tech" / state / "run-office-pc"},
        {"the unit's folder first", {"/run/vantora-helper", "/", "box"}, "/run/vantora-helper"},
        {"no home in the database", {std::nullopt, std::nullopt, "pc"}, std::nullopt},
        {"odd host name", {std::nullopt, "/h", "pc/../x y"}, "/h" / state / "run-pc_.._x_y"},
        {"no host name", {std::nullopt, "/h", ""}, "/h" / state / "run-localhost"},
        {"host name of dots", {std::nullopt, "/h", ".."}, "/h" / state / "run-localhost"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(instance_folder(each.sources), each.want);
    }
    // A long host name is cut to 64 characters, which bounds the length of the folder name.
    EXPECT_EQ(host_name_part(std::string(100, 'a')).size(), 64U);
}

// The session's variables move nothing: the account's home comes from the password database.
TEST(Folders, InstanceFolderSourcesIgnoreTheSessionsVariables) {
    const auto before = instance_folder_sources();
    ::setenv("HOME", "/elsewhere", 1);
    ::setenv("XDG_STATE_HOME", "/elsewhere/state", 1);
    ::setenv("TMPDIR", "/elsewhere/tmp", 1);
    const auto after = instance_folder_sources();
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(after.account_home, before.account_home);
    ASSERT_TRUE(after.account_home);
    // Equality alone would also hold if both reads had returned the changed HOME.
    EXPECT_NE(*after.account_home, fs::path("/elsewhere"));
    EXPECT_FALSE(after.host.empty());
}

// Where an agent of an earlier release may hold its lock, with each place as another account or
// a careless setup may have left it. Needs root: the other account's folders are made with chown.
TEST(Folders, PreviousInstanceFoldersAreThePrivateCandidatesOnly) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make another account's folders";
    }
    const uid_t me = ::geteuid();
    // Past the root check the id is 0, so the name ends in "-0".
    const auto per_user_name = "kr.vantorahelper-" + std::to_string(me);
    struct Case {
        const char* name;
        std::function<void(const fs::path& base, PreviousFolderCandidates&)> prepare;
        std::vector<std::string> want;  // relative to the base folder
    };
    // Results are compared as ordered lists: TMPDIR before XDG_RUNTIME_DIR, and the per-user
    // folder before the state run folder.
    const std::vector<Case> cases = {
        {"nothing made yet (nothing is created)",
         [](const fs::path&, PreviousFolderCandidates&) {},
         {}},
        {"private TMPDIR, private XDG_RUNTIME_DIR",
         [](const fs::path& b, PreviousFolderCandidates& c) {
             c.tmpdir = folder(b / "t", 0700);
             c.xdg_runtime_dir = folder(b / "x", 0700);
         },
         {"t", "x"}},
        {"shared or opened-up TMPDIR, a link, another account's XDG_RUNTIME_DIR",
         [](const fs::path& b, PreviousFolderCandidates& c) {
             c.tmpdir = folder(b / "t", 01777);
             // The link's target is private and ours, so only its being a link can rule it out.
             fs::create_directory_symlink(folder(b / "real", 0700), b / "x");
             c.xdg_runtime_dir = b / "x";
             folder(b / "state" / "run", 0700, k_other);
         },
         {}},
        {"per-user folder ours, state run folder ours",
         [&](const fs::path& b, PreviousFolderCandidates&) {
             folder(b / "tmp" / per_user_name, 0700);
             folder(b / "state" / "run", 0700);
         },
         {"tmp/" + per_user_name, "state/run"}},
        {"per-user name taken by another account or opened up",
         [&](const fs::path& b, PreviousFolderCandidates&) {
             folder(b / "tmp" / per_user_name, 0777);
         },
         {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        test::TempDir dir;
        const auto base = dir.path();
        PreviousFolderCandidates c;
        // The shared folder must exist before prepare() runs, since some cases put the per-user
        // folder in it. The state folder is only named here, so looking for candidates must cope
        // with its absence.
        c.shared_tmp = folder(base / "tmp", 01777);
        c.state_folder = base / "state";
        c.uid = me;
        each.prepare(base, c);
        std::vector<fs::path> want;
        for (const auto& relative : each.want) {
            want.push_back(base / relative);
        }
        EXPECT_EQ(previous_instance_folders(c), want);
        // For the "nothing made yet" case this shows that the search itself did not create the
        // per-user folder.
        EXPECT_FALSE(fs::exists(base / "tmp" / per_user_name) && each.want.empty() &&
                     std::string(each.name).starts_with("nothing"));
    }
}

TEST(Folders, MakePrivateFolderTightensWhatExistsAndRefusesAnotherAccountsFolder) {
    test::TempDir dir;
    // Missing parents are made owner-only too.
    const auto fresh = dir.path() / "a" / "b" / "c";
    // The function returns an error text; an empty one means success.
    EXPECT_EQ(make_private_folder(fresh), "");
    EXPECT_EQ(mode_of(fresh), 0700U);
    EXPECT_EQ(mode_of(dir.path() / "a"), 0700U);
    // An older, readable folder of ours.
    const auto open_one = folder(dir.path() / "open", 0755);
    EXPECT_EQ(make_private_folder(open_one), "");
    EXPECT_EQ(mode_of(open_one), 0700U);
    // A link is not followed.
    fs::create_directory_symlink(open_one, dir.path() / "link");
    // The target is ours and already 0700 by now, so the refusal can only come from the link.
    EXPECT_NE(make_private_folder(dir.path() / "link"), "");
    if (::geteuid() == 0) {
        const auto theirs = folder(dir.path() / "theirs", 0755, k_other);
        EXPECT_NE(make_private_folder(theirs), "");
        // Root would be able to change this mode, so the refusal has to come from an owner check
        // made before any chmod.
        EXPECT_EQ(mode_of(theirs), 0755U);
    }
}

}  // namespace
}  // namespace vantora::platform
