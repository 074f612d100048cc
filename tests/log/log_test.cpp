#include "log/log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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
    const auto path = dir.path() / "agent.log";
    init("", false);
    // Whatever the umask and whatever an older run left: every file of the set is owner-only,
    // since the log names the user's folders and devices.
    vantora::test::write_file(dir.path() / "agent.1.log", "older\n");
    std::filesystem::permissions(dir.path() / "agent.1.log", std::filesystem::perms::all);
    const auto previous = ::umask(0);
    ASSERT_EQ(add_rotating_file(path, 4096, 2), "");
    const auto owner_only =
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    EXPECT_EQ(std::filesystem::status(dir.path() / "agent.1.log").permissions(), owner_only);
    for (int i = 0; i < 200; ++i) {
        info("VantoraHelper", "줄 {} — 회전 시험", i);
    }
    ::umask(previous);
    debug("VantoraHelper", "filtered out");
    const auto newest = vantora::test::read_file(path);
    EXPECT_NE(newest.find("INFO VantoraHelper: 줄 199 — 회전 시험"), std::string::npos) << newest;
    EXPECT_EQ(newest.find("filtered out"), std::string::npos);
    EXPECT_LE(newest.size(), 4096U);
    // Two older files at most, each within the size.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "agent.1.log"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "agent.2.log"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "agent.3.log"));
    EXPECT_LE(std::filesystem::file_size(dir.path() / "agent.2.log"), 4096U);
    for (const char* name : {"agent.log", "agent.1.log", "agent.2.log"}) {
        EXPECT_EQ(std::filesystem::status(dir.path() / name).permissions(), owner_only) << name;
    }
}

TEST(LogFile, StandardErrorIsTheJournalOnlyWhenJournalStreamNamesIt) {
    ::unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(stderr_is_journal());
}

TEST(Log, SecretsShowOnlyTheirStart) {
    EXPECT_EQ(redact_secret("5d1c1e0a-7f3b-4c2a-8e9d-2b4f6a8c0e1d"), "5d1c1e0a…");
    EXPECT_EQ(redact_secret("가나다라마바사아자차"), "가나다라마바사아…");  // whole code points
    EXPECT_EQ(redact_secret("12345678"), "…");                              // never the whole of it
    EXPECT_EQ(redact_secret(""), "…");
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
