#include "ftp/cloud_account.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "cloud_peer.hpp"
#include "config/config.hpp"
#include "network/interfaces.hpp"
#include "runtime/runtime.hpp"
#include "support.hpp"

namespace vantora::ftp {
namespace {

using nlohmann::json;

constexpr auto k_guid = "0f8a4c52-5b7e-4d8e-9c51-0a3b6d7e8f90";
constexpr auto k_ftp_host = "ftp.cloud.test";

class CloudAccountTest : public ::testing::Test {
  protected:
    std::shared_ptr<config::SharedConfig> make_config() {
        config::Config c;
        c.unique_guid = k_guid;
        return std::make_shared<config::SharedConfig>(c, nullptr);
    }
    Result<CloudFtpAccount, service::ServiceError> request(const std::string& base) {
        return test::run(rt, request_cloud_account(make_config(), CloudSite::at(base, k_ftp_host)));
    }

    runtime::Runtime rt{2};
    test::CloudPeer peer;
};

TEST_F(CloudAccountTest, AnswerBodiesAndStatuses) {
    struct Case {
        const char* what;
        int status;
        std::string body;
        std::optional<std::pair<std::string, std::string>> account;  // nullopt: the failure
    };
    const Case cases[] = {
        {"trailing line break", 200, "scanuser:::s3cret\n", {{"scanuser", "s3cret"}}},
        {"leading separator", 200, ":::scanuser:::s3cret", {{"scanuser", "s3cret"}}},
        {"doubled separator", 200, "scanuser::::::s3cret", {{"scanuser", "s3cret"}}},
        {"spaces around fields", 200, "  scanuser \t:::\r\n s3cret  ", {{"scanuser", "s3cret"}}},
        {"three fields", 200, "scanuser:::s3cret:::extra", {{"scanuser", "s3cret"}}},
        {"non-ASCII user name", 200, "김scan:::pw", {{"???scan", "pw"}}},
        {"one field", 200, "scanuser", std::nullopt},
        {"empty body", 200, "", std::nullopt},
        {"white space and separators", 200, " \n::: :::\t", std::nullopt},
        {"status 500 with fields", 500, "scanuser:::s3cret", std::nullopt},
        {"status 204", 204, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        peer.set_behaviour({{"account", {{"status", c.status}, {"body", c.body}}}});
        const auto result = request(peer.base_url());
        if (c.account) {
            ASSERT_TRUE(result.has_value()) << result.error().message();
            EXPECT_EQ(*result, (CloudFtpAccount{k_ftp_host, c.account->first, c.account->second}));
        } else {
            ASSERT_TRUE(result.has_error());
            EXPECT_EQ(result.error().kind(), service::ServiceError::Kind::HttpFailure);
            EXPECT_EQ(result.error().message(),
                      "HTTP 오류: 아이디 생성에 실패했습니다\n다시 한번 시도해 주세요");
        }
    }
    EXPECT_EQ(peer.requests("/createHelperFTPUser").size(), std::size(cases));
}

TEST_F(CloudAccountTest, RequestIsOneNoCacheFormPostWithGuidAndLocalAddress) {
    peer.set_behaviour({{"account", {{"status", 200}, {"body", "u:::p"}}}});
    ASSERT_TRUE(request(peer.base_url()).has_value());

    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1U);
    const auto& r = requests[0];
    EXPECT_EQ(r.path, "/createHelperFTPUser");
    const decltype(r.form) expected_form = {{"guid", k_guid}, {"lip", network::local_ipv4_text()}};
    EXPECT_EQ(r.form, expected_form);
    EXPECT_EQ(r.headers.value("content-type", ""), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.headers.value("cache-control", ""), "no-cache, no-store");
    EXPECT_EQ(r.headers.value("pragma", ""), "no-cache");
}

TEST_F(CloudAccountTest, UnreachableServiceGivesTheSameFailure) {
    const auto result = request("https://127.0.0.1:" + std::to_string(test::free_port()));
    ASSERT_TRUE(result.has_error());
    EXPECT_EQ(result.error(),
              service::ServiceError::http_failure(std::string(k_account_failure_text)));
}

TEST(CloudFieldsTest, SplitTrimsAndSkipsEmptyPieces) {
    using List = std::vector<std::string>;
    EXPECT_EQ(split_fields(" a.pdf ::: b c.jpg:::"), (List{"a.pdf", "b c.jpg"}));
    EXPECT_EQ(split_fields(":::::: \u3000x\u00A0:::"), (List{"x"}));
    EXPECT_EQ(split_fields("a::b:::c"), (List{"a::b", "c"}));
    EXPECT_EQ(split_fields(""), List{});
    EXPECT_EQ(ascii_text("a\xC3\xA9z"), "a??z");
}

}  // namespace
}  // namespace vantora::ftp
