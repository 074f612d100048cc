#include "platform/folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "support.hpp"

namespace vantora::platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t k_other = 65534;

mode_t mode_of(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A folder of the given mode, owned by `owner`.
fs::path folder(const fs::path& path, mode_t mode, uid_t owner = ::geteuid()) {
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

// Which candidate becomes the runtime folder, with each place as another account or a careless
// setup may have left it. Needs root: the other account's folders are made with chown.
TEST(Folders, RuntimeFolderIsTheFirstCandidateOnlyThisUserCanEnter) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make another account's folders";
    }
    enum class Expect { tmpdir, xdg, per_user, state_run, none };
    struct Case {
        const char* name;
        std::function<void(const fs::path& base, RuntimeFolderCandidates&)> prepare;
        Expect expect;
        bool problem;  // a problem is reported for the log
    };
    const uid_t me = ::geteuid();
    const auto per_user_name = "kr.vantorahelper-" + std::to_string(me);
    const std::vector<Case> cases = {
        {"private TMPDIR",
         [](const fs::path& b, RuntimeFolderCandidates& c) { c.tmpdir = folder(b / "t", 0700); },
         Expect::tmpdir, false},
        {"TMPDIR=/tmp-like shared folder, private XDG_RUNTIME_DIR",
         [](const fs::path& b, RuntimeFolderCandidates& c) {
             c.tmpdir = folder(b / "t", 01777);
             c.xdg_runtime_dir = folder(b / "x", 0700);
         },
         Expect::xdg, false},
        {"TMPDIR with group bits",
         [](const fs::path& b, RuntimeFolderCandidates& c) {
             c.tmpdir = folder(b / "t", 0750);
             c.xdg_runtime_dir = folder(b / "x", 0700);
         },
         Expect::xdg, false},
        {"TMPDIR a link to a private folder",
         [](const fs::path& b, RuntimeFolderCandidates& c) {
             fs::create_directory_symlink(folder(b / "real", 0700), b / "t");
             c.tmpdir = b / "t";
         },
         Expect::per_user, false},
        {"TMPDIR and XDG_RUNTIME_DIR of another account",
         [](const fs::path& b, RuntimeFolderCandidates& c) {
             c.tmpdir = folder(b / "t", 0700, k_other);
             c.xdg_runtime_dir = folder(b / "x", 0700, k_other);
         },
         Expect::per_user, false},
        {"missing TMPDIR (never created)",
         [](const fs::path& b, RuntimeFolderCandidates& c) { c.tmpdir = b / "missing"; },
         Expect::per_user, false},
        {"per-user name already ours",
         [&](const fs::path& b, RuntimeFolderCandidates& c) {
             folder(c.shared_tmp / per_user_name, 0700);
             (void)b;
         },
         Expect::per_user, false},
        {"per-user name taken by another account",
         [&](const fs::path&, RuntimeFolderCandidates& c) {
             folder(c.shared_tmp / per_user_name, 0700, k_other);
         },
         Expect::state_run, true},
        {"per-user name ours but opened up",
         [&](const fs::path&, RuntimeFolderCandidates& c) {
             folder(c.shared_tmp / per_user_name, 0777);
         },
         Expect::state_run, true},
        {"per-user name a link to our own folder",
         [&](const fs::path& b, RuntimeFolderCandidates& c) {
             fs::create_directory_symlink(folder(b / "mine", 0700), c.shared_tmp / per_user_name);
         },
         Expect::state_run, true},
        {"per-user name a file",
         [&](const fs::path&, RuntimeFolderCandidates& c) {
             test::write_file(c.shared_tmp / per_user_name, "");
         },
         Expect::state_run, true},
        {"nothing usable: name taken, state folder under a file",
         [&](const fs::path& b, RuntimeFolderCandidates& c) {
             folder(c.shared_tmp / per_user_name, 0700, k_other);
             test::write_file(b / "file", "");
             c.state_folder = b / "file" / "state";
         },
         Expect::none, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        test::TempDir dir;
        const auto base = dir.path();
        RuntimeFolderCandidates c;
        c.shared_tmp = folder(base / "tmp", 01777);
        c.state_folder = base / "home" / ".local" / "state" / "kr.vantora.VantoraHelper";
        c.uid = me;
        each.prepare(base, c);
        const auto got = runtime_folder(c);
        std::optional<fs::path> want;
        switch (each.expect) {
            case Expect::tmpdir:
                want = c.tmpdir;
                break;
            case Expect::xdg:
                want = c.xdg_runtime_dir;
                break;
            case Expect::per_user:
                want = c.shared_tmp / per_user_name;
                break;
            case Expect::state_run:
                want = *c.state_folder / "run";
                break;
            case Expect::none:
                break;
        }
        EXPECT_EQ(got.folder, want);
        EXPECT_EQ(!got.problems.empty(), each.problem)
            << (got.problems.empty() ? "" : got.problems.front());
        // A given folder that was looked at and passed over is named for the log.
        std::vector<std::string> skipped;
        if (c.tmpdir && got.folder != c.tmpdir) {
            skipped.push_back(c.tmpdir->string());
        }
        if (c.xdg_runtime_dir && got.folder != c.tmpdir && got.folder != c.xdg_runtime_dir) {
            skipped.push_back(c.xdg_runtime_dir->string());
        }
        EXPECT_EQ(got.passed_over, skipped);
        if (got.folder) {
            EXPECT_TRUE(is_private_folder(*got.folder, me));
        }
    }
}

TEST(Folders, MakePrivateFolderTightensWhatExistsAndRefusesAnotherAccountsFolder) {
    test::TempDir dir;
    // Missing parents are made owner-only too.
    const auto fresh = dir.path() / "a" / "b" / "c";
    EXPECT_EQ(make_private_folder(fresh), "");
    EXPECT_EQ(mode_of(fresh), 0700U);
    EXPECT_EQ(mode_of(dir.path() / "a"), 0700U);
    // An older, readable folder of ours.
    const auto open_one = folder(dir.path() / "open", 0755);
    EXPECT_EQ(make_private_folder(open_one), "");
    EXPECT_EQ(mode_of(open_one), 0700U);
    // A link is not followed.
    fs::create_directory_symlink(open_one, dir.path() / "link");
    EXPECT_NE(make_private_folder(dir.path() / "link"), "");
    if (::geteuid() == 0) {
        const auto theirs = folder(dir.path() / "theirs", 0755, k_other);
        EXPECT_NE(make_private_folder(theirs), "");
        EXPECT_EQ(mode_of(theirs), 0755U);
    }
}

}  // namespace
}  // namespace vantora::platform
