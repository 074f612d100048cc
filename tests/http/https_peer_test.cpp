// The shared loopback HTTPS peer, checked with the curl command-line tool so that the tests of
// every HTTP-speaking module can rely on it.
#include "https_peer.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace vantora::test {
namespace {

struct CurlRun {
    int status;
    std::string output;
};

CurlRun curl(const TempDir& dir, std::vector<std::string> args) {
    const auto out = dir.path() / "curl.out";
    std::filesystem::remove(out);
    args.insert(args.begin(), {"curl", "-s", "-S", "--max-time", "10"});
    Process p(args, {}, out);
    const int status = p.wait(std::chrono::seconds(15));
    return {status, read_file(out)};
}

TEST(HttpsPeer, AnswersRoutesOverTlsSignedByTheTestCa) {
    TempDir dir;
    HttpsPeer peer;
    peer.set_route("/hello", {.body = "안녕", .headers = {{"X-Peer", "yes"}}});
    peer.set_routes("/seq", {{.body = "one"}, {.body = "two"}});
    peer.set_route("/moved", {.redirect = "/hello"});

    const auto ca = HttpsPeer::ca_file().string();
    EXPECT_EQ(curl(dir, {"--cacert", ca, peer.url("/hello")}).output, "안녕");
    EXPECT_EQ(curl(dir, {"--cacert", ca, peer.localhost_url("/hello")}).output, "안녕");
    EXPECT_EQ(
        curl(dir, {"--cacert", ca, peer.url("/seq"), peer.url("/seq"), peer.url("/seq")}).output,
        "onetwotwo");
    peer.set_routes("/seq", {{.body = "one"}, {.body = "two"}});
    EXPECT_EQ(curl(dir, {"--cacert", ca, peer.url("/seq")}).output, "one");
    EXPECT_EQ(curl(dir, {"--cacert", ca, "-L", peer.url("/moved")}).output, "안녕");
    EXPECT_EQ(
        curl(dir, {"--cacert", ca, "-o", "/dev/null", "-w", "%{http_code}", peer.url("/unknown")})
            .output,
        "404");
    const auto file = dir.path() / "payload.bin";
    write_file(file, std::string("\x00\xff binary", 9));
    peer.set_route("/file",
                   {.body_file = file.string(), .content_type = "application/octet-stream"});
    EXPECT_EQ(curl(dir, {"--cacert", ca, peer.url("/file")}).output,
              std::string("\x00\xff binary", 9));
    peer.set_route("/drop", {.drop = true});
    EXPECT_EQ(curl(dir, {"--cacert", ca, peer.url("/drop")}).status, 52);  // empty reply
    // Without the CA the certificate is not trusted (curl exit 60).
    EXPECT_EQ(curl(dir, {peer.url("/hello")}).status, 60);
}

TEST(HttpsPeer, LogsRequestsWithFormFieldsInOrder) {
    TempDir dir;
    HttpsPeer peer(/*plain=*/true);
    peer.set_route("/set", {.status = 201, .body = "ok"});
    const auto run =
        curl(dir, {"-H", "X-Test: 1", "--data", "b=2&a=%ED%95%9C&a=", peer.url("/set?x=1")});
    EXPECT_EQ(run.output, "ok");

    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/set");
    EXPECT_EQ(requests[0].query, "x=1");
    EXPECT_EQ(requests[0].header("x-test"), "1");
    EXPECT_EQ(requests[0].body, "b=2&a=%ED%95%9C&a=");
    const std::vector<std::pair<std::string, std::string>> form{{"b", "2"}, {"a", "한"}, {"a", ""}};
    EXPECT_EQ(requests[0].form, form);

    peer.clear_requests();
    EXPECT_TRUE(peer.requests().empty());
}

}  // namespace
}  // namespace vantora::test
