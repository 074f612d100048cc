#include "log/log.hpp"

#include <gtest/gtest.h>

#include "log/filter.hpp"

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
