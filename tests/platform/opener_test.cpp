#include "platform/opener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.hpp"

namespace vantora::platform {
namespace {

using namespace std::chrono_literals;

TEST(OpenerTest, PassesTheArgumentUnchangedWithoutAShellAndWithoutWaiting) {
    test::TempDir dir;
    auto out = dir.path() / "argument";
    auto done = dir.path() / "done";
    // The child copies its one argument into a file, then waits before saying it is done; the
    // spawn must return long before that.
    const std::string argument =
        "/tmp/x y;touch '" + (dir.path() / "injected").string() + "' $(id) `id` \"q\"";
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(spawn_detached({"sh", "-c", "printf %s \"$1\" > \"$2\"; sleep 1; touch \"$3\"",
                                "sh", argument, out.string(), done.string()}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 800ms);
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(done); }, 10s));
    EXPECT_EQ(test::read_file(out), argument);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "injected"));
    // Nothing is left for this process to reap.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(OpenerTest, TheChildInheritsNoDescriptorBeyondTheStandardOnes) {
    test::TempDir dir;
    int opened = ::open((dir.path() / "lock").c_str(), O_CREAT | O_WRONLY, 0600);  // no O_CLOEXEC
    ASSERT_GE(opened, 0);
    // Well above the descriptors the child opens itself.
    int held = ::dup2(opened, 77);
    ::close(opened);
    ASSERT_EQ(held, 77);
    auto out = dir.path() / "fds";
    ASSERT_TRUE(spawn_detached({"sh", "-c", "ls /proc/self/fd > \"$1\"", "sh", out.string()}));
    ASSERT_TRUE(test::eventually([&] { return !test::read_file(out).empty(); }, 10s));
    auto listed = test::read_file(out);
    EXPECT_EQ(listed.find("\n" + std::to_string(held) + "\n"), std::string::npos) << listed;
    ::close(held);
}

// The agent's threads run with the quit signals blocked, and a library may have set SIGPIPE to be
// ignored: a file manager or browser started from here must still stop on SIGTERM.
TEST(OpenerTest, TheChildStartsWithNoBlockedOrIgnoredSignals) {
    test::TempDir dir;
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGTERM);
    sigaddset(&quit, SIGINT);
    sigset_t before;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &quit, &before), 0);
    auto* const old_pipe = ::signal(SIGPIPE, SIG_IGN);
    auto out = dir.path() / "status";
    const bool spawned = spawn_detached(
        {"sh", "-c", "grep -E '^Sig(Blk|Ign)' /proc/self/status > \"$1\"", "sh", out.string()});
    ::signal(SIGPIPE, old_pipe);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(spawned);
    ASSERT_TRUE(test::eventually([&] { return !test::read_file(out).empty(); }, 10s));
    const auto status = test::read_file(out);
    // Signal n is bit n - 1 of the masks: SIGINT, SIGPIPE, SIGTERM.
    for (const auto& line : {std::string("SigBlk"), std::string("SigIgn")}) {
        const auto at = status.find(line + ":");
        ASSERT_NE(at, std::string::npos) << status;
        const auto mask = std::stoull(status.substr(at + line.size() + 1), nullptr, 16);
        EXPECT_EQ(mask & ((1ULL << 1) | (1ULL << 12) | (1ULL << 14)), 0U) << status;
    }
}

TEST(OpenerTest, AMissingProgramIsReported) {
    EXPECT_FALSE(spawn_detached({"/nonexistent/vantora-opener"}));
    EXPECT_FALSE(spawn_detached({}));
}

}  // namespace
}  // namespace vantora::platform
