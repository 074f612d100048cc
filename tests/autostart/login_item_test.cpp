// Launch at login against a temporary XDG_CONFIG_HOME: the real autostart entry, written and
// removed in that folder.
#include "autostart/login_item.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <future>

#include "log/log.hpp"
#include "platform/linux/desktop_entry.hpp"
#include "support.hpp"

namespace vantora::autostart {
namespace {

namespace fs = std::filesystem;
constexpr const char* k_target = "VantoraHelper::autostart";

class LoginItemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
            m_saved = old;
        }
        ::setenv("XDG_CONFIG_HOME", m_dir.path().c_str(), 1);
    }
    void TearDown() override {
        if (m_saved) {
            ::setenv("XDG_CONFIG_HOME", m_saved->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }
    fs::path entry() const {
        return m_dir.path() / "autostart" / "kr.vantora.VantoraHelper.desktop";
    }
    static std::string self() { return fs::read_symlink("/proc/self/exe").string(); }

    test::TempDir m_dir;
    std::optional<std::string> m_saved;
};

TEST_F(LoginItemTest, EnableWritesAnEntryForThisBinaryOnceAndDisableRemovesIt) {
    {
        log::ScopedCapture capture;
        ASSERT_TRUE(enable_launch_at_login());
        EXPECT_EQ(capture.messages(k_target, log::Level::info),
                  std::vector<std::string>{"로그인 항목 등록 성공 (SMAppService)"});
    }
    auto content = test::read_file(entry());
    auto exec = platform::desktop_entry::find_value(content, "Exec");
    ASSERT_TRUE(exec) << content;
    EXPECT_EQ(platform::desktop_entry::parse_exec(*exec), std::vector<std::string>{self()});
    EXPECT_EQ(platform::desktop_entry::find_value(content, "Type"), "Application");

    {
        log::ScopedCapture capture;
        ASSERT_TRUE(enable_launch_at_login());
        EXPECT_EQ(capture.messages(k_target, log::Level::debug),
                  std::vector<std::string>{"이미 로그인 항목으로 등록됨"});
        EXPECT_TRUE(capture.messages(k_target, log::Level::info).empty());
    }
    {
        log::ScopedCapture capture;
        disable_launch_at_login();
        EXPECT_EQ(capture.messages(k_target, log::Level::info),
                  std::vector<std::string>{"로그인 항목 해제 성공"});
        EXPECT_FALSE(fs::exists(entry()));
    }
    {
        // Not registered: nothing to do and nothing logged.
        log::ScopedCapture capture;
        disable_launch_at_login();
        EXPECT_TRUE(capture.events().empty());
    }
}

TEST_F(LoginItemTest, AnEntryForAnotherProgramOrSwitchedOffIsReplacedOnEnable) {
    const std::string foreign[] = {
        "[Desktop Entry]\nType=Application\nExec=/usr/bin/other-agent\n",
        "[Desktop Entry]\nType=Application\nExec=\"" + self() + "\"\nHidden=true\n",
        "[Desktop Entry]\nType=Application\nExec=\"" + self() +
            "\"\nX-GNOME-Autostart-enabled=false\n",
    };
    for (const auto& content : foreign) {
        SCOPED_TRACE(content);
        fs::create_directories(entry().parent_path());
        test::write_file(entry(), content);
        log::ScopedCapture capture;
        ASSERT_TRUE(enable_launch_at_login());
        EXPECT_EQ(capture.count("로그인 항목 등록 성공 (SMAppService)"), 1u);
        auto exec = platform::desktop_entry::find_value(test::read_file(entry()), "Exec");
        ASSERT_TRUE(exec);
        EXPECT_EQ(platform::desktop_entry::parse_exec(*exec), std::vector<std::string>{self()});
        EXPECT_EQ(platform::desktop_entry::find_value(test::read_file(entry()), "Hidden"),
                  std::nullopt);
    }
    // An entry of another program still counts as registered for disable: it is removed.
    test::write_file(entry(), foreign[0]);
    disable_launch_at_login();
    EXPECT_FALSE(fs::exists(entry()));
}

// What stands in the entry's place is read only when it is a small regular file: a FIFO or a
// huge file is not an entry of ours, and enabling replaces it without waiting on it.
TEST_F(LoginItemTest, AFifoOrAHugeFileInTheEntrysPlaceIsReplacedWithoutWaiting) {
    const std::vector<std::function<void()>> makers = {
        [this] { ASSERT_EQ(::mkfifo(entry().c_str(), 0600), 0); },
        [this] { test::write_file(entry(), std::string(1 << 20, '#')); },
    };
    for (const auto& make : makers) {
        fs::create_directories(entry().parent_path());
        fs::remove(entry());
        make();
        auto enabling = std::async(std::launch::async, [] { return enable_launch_at_login(); });
        if (enabling.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // A read left waiting for a writer is let go, so that the failure ends.
            ::close(::open(entry().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            ADD_FAILURE() << "enabling waits on what stands at " << entry();
        }
        ASSERT_TRUE(enabling.get());
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(entry())));
        auto exec = platform::desktop_entry::find_value(test::read_file(entry()), "Exec");
        ASSERT_TRUE(exec);
        EXPECT_EQ(platform::desktop_entry::parse_exec(*exec), std::vector<std::string>{self()});
        EXPECT_FALSE(fs::exists(entry().string() + ".tmp"));
    }
}

TEST_F(LoginItemTest, RefusalsCarryTheSystemsErrorText) {
    // "autostart" is a plain file, so the folder cannot be created (permissions would not stop
    // root, which the tests may run as).
    test::write_file(m_dir.path() / "autostart", "not a folder");
    {
        log::ScopedCapture capture;
        auto result = enable_launch_at_login();
        ASSERT_FALSE(result);
        EXPECT_FALSE(result.error().empty());
        EXPECT_EQ(capture.messages(k_target, log::Level::warn),
                  std::vector<std::string>{"로그인 항목 등록 실패: " + result.error()});
    }
    // A registration that cannot be removed: the entry is a non-empty folder.
    fs::remove(m_dir.path() / "autostart");
    fs::create_directories(entry() / "inside");
    {
        log::ScopedCapture capture;
        disable_launch_at_login();
        auto warnings = capture.messages(k_target, log::Level::warn);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], "로그인 항목 해제 실패: " +
                                   std::make_error_code(std::errc::directory_not_empty).message());
    }
}

}  // namespace
}  // namespace vantora::autostart
