#include "log/log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "log/filter.hpp"
#include "support.hpp"

using namespace vantora::log;

TEST(LogFilter, DefaultLetsAgentInfoAndForeignWarnThrough) {
    const auto f = Filter::default_filter();
    EXPECT_TRUE(f.allows("VantoraHelper", Level::info));
    EXPECT_TRUE(f.allows("VantoraHelper::snmp::walker", Level::info));
    EXPECT_FALSE(f.allows("VantoraHelper::snmp::walker", Level::debug));
    EXPECT_FALSE(f.allows("VantoraHelperX", Level::info));
    EXPECT_FALSE(f.allows("curl", Level::info));
    EXPECT_TRUE(f.allows("curl", Level::warn));
}

TEST(LogFilter, DirectivesTable) {
    struct Case {
        const char* spec;
        const char* target;
        Level level;
        bool allowed;
    };
    const Case cases[] = {
        {"debug", "VantoraHelper::config", Level::debug, true},
        {"debug", "curl", Level::debug, true},
        {"VantoraHelper::snmp=debug,warn", "VantoraHelper::snmp::walker", Level::debug, true},
        {"VantoraHelper::snmp=debug,warn", "VantoraHelper::config", Level::info, false},
        {"VantoraHelper::snmp=debug,warn", "VantoraHelper::config", Level::warn, true},
        {"warn,VantoraHelper=off", "VantoraHelper", Level::error, false},
        {"VantoraHelper=trace", "other", Level::warn, false},
        {"VantoraHelper=trace", "other", Level::error, true},
    };
    for (const auto& c : cases) {
        const auto f = Filter::parse(c.spec);
        ASSERT_TRUE(f.has_value()) << c.spec;
        EXPECT_EQ(f->allows(c.target, c.level), c.allowed) << c.spec << " " << c.target;
    }
}

TEST(LogFilter, InvalidSpecsAreRejected) {
    for (const char* spec : {"", "a=loud", "=debug", "a b=info", "x=debug=info"}) {
        EXPECT_FALSE(Filter::parse(spec).has_value()) << spec;
    }
}

TEST(Log, RedactsCredentialsInUrls) {
    EXPECT_EQ(redact_url("ftp://user:secret@host/x"), "ftp://user:***@host/x");
    EXPECT_EQ(redact_url("https://token@host/x?a=b@c"), "https://***@host/x?a=b@c");
    EXPECT_EQ(redact_url("https://host/x"), "https://host/x");
}

TEST(Log, CaptureSeesFilteredOutEvents) {
    ScopedCapture capture;
    debug("VantoraHelper::x", "hidden {}", 1);
    EXPECT_EQ(capture.messages("VantoraHelper::x", Level::debug),
              std::vector<std::string>{"hidden 1"});
}

TEST(LogFile, LinesGoToARotatingFileBesideStandardError) {
    vantora::test::TempDir dir;
    const auto path = dir.path() / "state" / "agent.log";
    init("", false);
    ASSERT_EQ(add_rotating_file(path, 4096, 2), "");
    // The folder is made owner-only: the log names the user's folders and devices.
    EXPECT_EQ(
        std::filesystem::status(path.parent_path()).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_all);
    for (int i = 0; i < 200; ++i) {
        info("VantoraHelper", "줄 {} — 회전 시험", i);
    }
    debug("VantoraHelper", "filtered out");
    const auto newest = vantora::test::read_file(path);
    EXPECT_NE(newest.find("INFO VantoraHelper: 줄 199 — 회전 시험"), std::string::npos) << newest;
    EXPECT_EQ(newest.find("filtered out"), std::string::npos);
    EXPECT_LE(newest.size(), 4096U);
    // Two older files at most, each within the size.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "state" / "agent.1.log"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "state" / "agent.2.log"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "state" / "agent.3.log"));
    EXPECT_LE(std::filesystem::file_size(dir.path() / "state" / "agent.2.log"), 4096U);
}

TEST(LogFile, DefaultPlaceFollowsXdgStateHome) {
    ::setenv("XDG_STATE_HOME", "/srv/state", 1);
    EXPECT_EQ(default_log_file(),
              std::filesystem::path("/srv/state/kr.vantora.VantoraHelper/agent.log"));
    ::setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
    ::setenv("HOME", "/home/tech", 1);
    EXPECT_EQ(default_log_file(),
              std::filesystem::path("/home/tech/.local/state/kr.vantora.VantoraHelper/agent.log"));
    ::unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(stderr_is_journal());
}

// Outside text in a message (an upload name, a peer's error) cannot forge a line or reach a
// terminal as a control sequence: standard error and the file get one line with the escapes; a
// capture still sees the message as it was given.
TEST(Log, ControlCharactersInAMessageStayOnItsOneLineEscaped) {
    vantora::test::TempDir dir;
    const auto err_path = dir.path() / "stderr";
    std::fflush(stderr);
    const int saved_err = ::dup(2);
    const int err_file = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err_file, 0);
    ::dup2(err_file, 2);
    ::close(err_file);
    init("", false);
    ASSERT_EQ(add_rotating_file(dir.path() / "agent.log"), "");
    ScopedCapture capture;
    const std::string name =
        "scan\r\n2026-12-17T09:00:00.000000Z ERROR VantoraHelper: forged\x1b[2J\x1b]0;owned\x07"
        "\xC2\x9B\xFF\\x1b.pdf";
    info("VantoraHelper::ftp", "업로드 받음: {}", name);
    std::fflush(stderr);
    ::dup2(saved_err, 2);
    ::close(saved_err);
    const std::string line =
        " INFO VantoraHelper::ftp: 업로드 받음: scan\\r\\n2026-12-17T09:00:00.000000Z ERROR "
        "VantoraHelper: forged\\x1b[2J\\x1b]0;owned\\x07\\u{9b}\\xff\\\\x1b.pdf\n";
    for (const auto& path : {err_path, dir.path() / "agent.log"}) {
        const auto text = vantora::test::read_file(path);
        ASSERT_GT(text.size(), line.size()) << text;
        EXPECT_EQ(text.substr(text.size() - line.size()), line) << path;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
    EXPECT_EQ(capture.count("업로드 받음: " + name), 1U);
}
