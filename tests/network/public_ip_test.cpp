// Public IP discovery against loopback HTTP and HTTPS peers.
#include "network/public_ip.hpp"

#include <gtest/gtest.h>

#include "https_peer.hpp"
#include "log/log.hpp"
#include "network/endpoints.hpp"

namespace vantora::network {
namespace {

using namespace std::chrono_literals;
using test::HttpsPeer;
using test::Route;

TEST(FindIpv4Address, TakesTheLeftmostWholeAddressOfTheTrimmedBody) {
    struct Case {
        std::string body;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"203.0.113.7\n", "203.0.113.7"},
        {"Current IP Address: 198.51.100.23", "198.51.100.23"},
        {"<html><body>Current IP Address: 198.51.100.23</body></html>\r\n", "198.51.100.23"},
        {"2001:db8::1\n", std::nullopt},
        {"256.1.2.3", std::nullopt},  // no match may start inside the digit run
        {"1.2.3.4.5", "1.2.3.4"},
        {"010.001.002.003", "010.001.002.003"},
        {"255.255.255.255", "255.255.255.255"},
        {"x1.2.3.4", std::nullopt},
        {"a 9.8.7.6 b 1.1.1.1", "9.8.7.6"},
        {"1.2.3.456", std::nullopt},
        {"\u3000\u00a0 192.0.2.1 \u2003\n", "192.0.2.1"},
        // digits other than ASCII are no part of an address
        {"\u0661.\u0662.\u0663.\u0664", std::nullopt},
        {"1.2.3.\u0664", std::nullopt},
        {"\u0661.2.3.4", std::nullopt},  // a wrong address 2.3.4 would be three octets
        // letters, marks and digits of every script are word characters: no boundary beside them
        {"\u00e91.2.3.4", std::nullopt},
        {"IP\uc8fc\uc18c1.2.3.4", std::nullopt},
        {"1.2.3.4\uc8fc\uc18c", std::nullopt},
        {"e\u03011.2.3.4", std::nullopt},              // combining acute accent
        {"\u0e511.2.3.4", std::nullopt},               // Thai digit one
        {"1.2.3.4\u0663", std::nullopt},               // Arabic-Indic digit after the address
        {"\u20ac1.2.3.4", "1.2.3.4"},                  // a currency sign is no word character
        {"IP\uc8fc\uc18c: 1.2.3.4\u3002", "1.2.3.4"},  // ideographic full stop
        {"\u00e9 1.2.3.4", "1.2.3.4"},
        {"_1.2.3.4", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_ipv4_address(c.body), c.expected) << c.body;
    }
}

class PublicIpTest : public ::testing::Test {
  protected:
    void SetUp() override { test::trust_test_ca(); }

    // Blocks until the lookup has ended. The default budget is generous, so a timeout matters only
    // in a test that passes a shorter one.
    std::optional<std::string> fetch(std::vector<std::string> urls,
                                     std::chrono::milliseconds budget = 5s) {
        return test::run(m_rt, fetch_public_ip(std::move(urls), budget));
    }
    // The port was free when asked for, so the connection should be refused rather than accepted
    // by some peer.
    static std::string dead_url() {
        return "https://127.0.0.1:" + std::to_string(test::free_port()) + "/";
    }

    runtime::Runtime m_rt{2};
};

TEST_F(PublicIpTest, FirstEndpointAnsweringLeavesTheOthersUntouched) {
    HttpsPeer counting;
    HttpsPeer echo;
    counting.set_route("/pip", {.body = "203.0.113.7\n"});
    echo.set_route("/", {.body = "198.51.100.1"});
    // The second peer has a usable answer and is listed twice, so its empty request list proves
    // that the walk stops at the first address found.
    EXPECT_EQ(fetch({counting.url("/pip"), echo.url("/"), echo.url("/")}), "203.0.113.7");
    EXPECT_EQ(counting.requests().size(), 1U);
    EXPECT_EQ(counting.requests()[0].method, "GET");
    EXPECT_TRUE(echo.requests().empty());
}

TEST_F(PublicIpTest, SkipsFailuresAndUnusableBodiesInOrder) {
    HttpsPeer tls;
    HttpsPeer plain(true);
    tls.set_route("/404", {.status = 404, .body = "203.0.113.99"});  // an error body is not read
    tls.set_route("/500", {.status = 500, .body = "203.0.113.98"});
    tls.set_route("/v6", {.body = "2001:db8::7\n"});
    tls.set_route("/slow", {.body = "203.0.113.97", .delay = 1500ms});
    tls.set_route("/empty", {.status = 204});
    // The redirect is followed within the same lookup, and the peer records the second request
    // under its own path, "/target".
    tls.set_route("/moved", {.redirect = tls.url("/target")});
    tls.set_route("/target", {.body = "Current IP Address: 198.51.100.23"});
    plain.set_route("/", {.body = "192.0.2.200"});

    // The budget holds for each endpoint, not for the whole list: "/slow" answers after 1500 ms
    // and uses up its 500 ms, yet "/empty" and "/moved" are still asked.
    EXPECT_EQ(fetch({dead_url(), tls.url("/404"), tls.url("/500"), tls.url("/v6"), tls.url("/slow"),
                     tls.url("/empty"), tls.url("/moved"), plain.url("/")},
                    500ms),
              "198.51.100.23");
    // The order of the requests is part of the contract, so whole paths are compared. The dead URL
    // comes first but leaves no trace here, since it reaches no peer.
    std::vector<std::string> asked;
    for (const auto& r : tls.requests()) {
        asked.push_back(r.path);
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"/404", "/500", "/v6", "/slow", "/empty", "/moved",
                                               "/target"}));
    EXPECT_TRUE(plain.requests().empty());

    // the plain HTTP echo services are asked last
    EXPECT_EQ(fetch({tls.url("/404"), plain.url("/")}), "192.0.2.200");
}

// The capture has to exist before the first discovery, or events logged by it would be missed.
TEST_F(PublicIpTest, DiscoveryFillsTheSlotOnceAndStaysSilent) {
    log::ScopedCapture capture;
    HttpsPeer peer;
    peer.set_route("/pip", {.body = "010.001.002.003\n"});
    auto slot = std::make_shared<PublicIpSlot>();
    EXPECT_FALSE(slot->get());
    test::run(m_rt, discover_public_ip(slot, {peer.url("/pip")}));
    EXPECT_EQ(slot->get(), "010.001.002.003");

    auto empty = std::make_shared<PublicIpSlot>();
    // Two refused connections and a path without a route leave nothing to store, so the slot must
    // stay empty instead of holding an empty string.
    test::run(m_rt, discover_public_ip(empty, {dead_url(), dead_url(), peer.url("/none")}));
    EXPECT_FALSE(empty->get());
    // Only events whose target starts with the network prefix count, so logging from other parts
    // does not fail the test.
    for (const auto& e : capture.events()) {
        EXPECT_FALSE(e.target.starts_with("VantoraHelper::network")) << e.message;
    }
}

TEST(PublicIpEndpoints, AreTheSixInTheirOrder) {
    // The five hosts are replaced so that the expected list does not depend on the compiled names.
    // Order matters because the lookup stops at the first answer: the four HTTPS URLs come before
    // the two plain HTTP ones, and a.test appears in both groups.
    auto e = Endpoints::compiled();
    e.counting_server = "count.test";
    e.ip_echo_a = "a.test";
    e.ip_echo_b_ipv4 = "ipv4.b.test";
    e.ip_echo_b = "b.test";
    e.ip_echo_c = "c.test";
    EXPECT_EQ(e.public_ip_urls(),
              (std::vector<std::string>{"https://count.test:8003/pip", "https://a.test/",
                                        "https://ipv4.b.test/", "https://c.test/", "http://a.test/",
                                        "http://b.test/"}));
}

}  // namespace
}  // namespace vantora::network
