// The FTP form's rules (trimming, the port entry) and the status slot's lifetime.
#include "app/ftp_form.hpp"

#include <gtest/gtest.h>

#include "app/status_message.hpp"

namespace vantora::app {
namespace {

TEST(FtpFormTest, PortEntriesReadAsDecimalZeroTo65535WithOneOptionalPlus) {
    struct Case {
        const char* entry;
        std::optional<std::uint16_t> port;
    };
    // Spaces are dropped only at the ends, Unicode ones (U+3000, U+00A0) included, so "2 1" fails.
    // 65535 and 65536 sit on either side of the uint16_t limit, and the twenty-digit entry
    // overflows even 64 bits, so it must be rejected rather than wrapped into range.
    const Case cases[] = {
        {"2121", 2121},
        {"+2121", 2121},
        {"2121 ", 2121},
        {" \t2121\n", 2121},
        {"\u3000"
         "21\u00A0",
         21},
        {"0", 0},
        {"65535", 65535},
        {"002121", 2121},
        {"-1", std::nullopt},
        {"70000", std::nullopt},
        {"65536", std::nullopt},
        {"21a", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++21", std::nullopt},
        {"2 1", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"٢١", std::nullopt},  // Arabic-Indic digits are not decimal digits here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(parse_port(c.entry), c.port);
    }
}

TEST(FtpFormTest, SavingTrimsUserAndPathKeepsPassAndKeepsThePortOnABadEntry) {
    config::Config config;
    // Differs from the 2100 entered below, so the port check proves that the entry was stored.
    config.ftp_server.port = 2121;
    apply_form(
        config,
        {.user = "  scanner \t", .pass = " secret ", .port = "+2100", .path = " /srv/scans\u3000"});
    EXPECT_EQ(config.ftp_info.username, "scanner");
    EXPECT_EQ(config.ftp_info.password, " secret ");
    EXPECT_EQ(config.ftp_server.port, 2100);
    EXPECT_EQ(config.ftp_info.path, "/srv/scans");
    // A bad port does not block the save: user, pass and path still change, as the round trip
    // below shows.
    for (const char* bad : {"-1", "70000", "21a"}) {
        apply_form(config, {.user = "u", .pass = "p", .port = bad, .path = "/p"});
        EXPECT_EQ(config.ftp_server.port, 2100) << bad;
    }
    EXPECT_EQ(form_from_config(config),
              (FtpForm{.user = "u", .pass = "p", .port = "2100", .path = "/p"}));
}

TEST(StatusMessageTest, AMessageShowsForThreeSecondsAndANewerOneReplacesIt) {
    StatusMessage status;
    // Times are passed in, so the test never sleeps.
    auto t0 = StatusMessage::Clock::now();
    EXPECT_EQ(status.visible(t0), std::nullopt);
    status.set("첫째", t0);
    EXPECT_EQ(status.visible(t0 + std::chrono::milliseconds(2999)), "첫째");
    // The limit is exclusive: visible at 2999 ms, gone at 3000 ms.
    EXPECT_EQ(status.visible(t0 + std::chrono::seconds(3)), std::nullopt);
    // The new message counts from its own start, t0 + 1 s, so it lasts until t0 + 4 s. At 3500 ms
    // the first one's time would already be over.
    status.set("둘째", t0 + std::chrono::seconds(1));
    EXPECT_EQ(status.visible(t0 + std::chrono::milliseconds(3500)), "둘째");
}

}  // namespace
}  // namespace vantora::app
