#include "ftp/auth.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

using namespace vantora;
using namespace std::chrono_literals;

namespace {

struct Attempt {
    bool accepted;
    std::chrono::steady_clock::duration took;
};

Attempt attempt(runtime::Runtime& rt, ftp::ConfigBasedAuth& auth, std::string user,
                std::optional<std::string> password) {
    const auto started = std::chrono::steady_clock::now();
    auto result = test::run(rt, auth.authenticate(std::move(user), ftp::Credentials{password}));
    return {result.has_value(), std::chrono::steady_clock::now() - started};
}

}  // namespace

TEST(ConfigBasedAuth, LoginRules) {
    struct Case {
        std::string configured_user;
        std::string configured_password;
        std::string user;
        std::optional<std::string> password;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"anonymous", "", "anonymous", "me@example", true},
        {"anonymous", "", "AnOnYmOuS", std::nullopt, true},
        {"  Anonymous\t", "secret", "ANONYMOUS", "wrong", true},
        {"anonymous", "", "anonymous ", "", false},
        {"anonymous", "", "scanner", "", false},
        {"  scanner  ", "pa ss", "scanner", "pa ss", true},
        {"\xE3\x80\x80스캐너\xE3\x80\x80", "비밀", "스캐너", "비밀", true},
        {"  scanner  ", "pa ss", "  scanner  ", "pa ss", false},
        {"  scanner  ", "pa ss", "Scanner", "pa ss", false},
        {"scanner", "pa ss", "scanner", "pa ss ", false},
        {"scanner", "pa ss", "scanner", "PA SS", false},
        {"scanner", "", "scanner", std::nullopt, true},
        {"scanner", "x", "scanner", std::nullopt, false},
        {"scanner", "x", "anonymous", "x", false},
    };
    runtime::Runtime rt(2);
    for (const auto& c : cases) {
        config::Config cfg;
        cfg.ftp_info.username = c.configured_user;
        cfg.ftp_info.password = c.configured_password;
        ftp::ConfigBasedAuth auth(std::make_shared<config::SharedConfig>(cfg, nullptr));
        const auto a = attempt(rt, auth, c.user, c.password);
        EXPECT_EQ(a.accepted, c.accepted) << "'" << c.configured_user << "' / '" << c.user << "'";
        if (a.accepted) {
            EXPECT_LT(a.took, 300ms);
        } else {
            EXPECT_GE(a.took, 490ms) << c.user;
        }
    }
}

TEST(ConfigBasedAuth, ReadsTheAccountAtEveryLogin) {
    runtime::Runtime rt(2);
    config::Config cfg;
    cfg.ftp_info.username = "anonymous";
    auto shared = std::make_shared<config::SharedConfig>(cfg, nullptr);
    ftp::ConfigBasedAuth auth(shared);
    EXPECT_TRUE(attempt(rt, auth, "anonymous", "x").accepted);
    (void)shared->update([](config::Config& c) {
        c.ftp_info.username = "mfp";
        c.ftp_info.password = "1234";
    });
    EXPECT_FALSE(attempt(rt, auth, "anonymous", "x").accepted);
    EXPECT_TRUE(attempt(rt, auth, "mfp", "1234").accepted);
}
