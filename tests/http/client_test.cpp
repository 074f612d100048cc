// The HTTP client against the real loopback HTTPS peer (tests/peers/https_peer.py).
#include "http/client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstring>

#include "https_peer.hpp"
#include "log/log.hpp"
#include "runtime/stop_signal.hpp"
#include "runtime/timing.hpp"
#include "support.hpp"

namespace vantora::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::HttpsPeer;
using test::Route;

std::shared_ptr<Client> make_client(ClientOptions options = {}) {
    auto client = Client::create(std::move(options));
    EXPECT_TRUE(client.has_value());
    return client.value();
}

class HttpClient : public ::testing::Test {
  protected:
    void SetUp() override { test::trust_test_ca(); }
    void TearDown() override { test::untrust_test_ca(); }

    HttpResult<Response> get(const std::shared_ptr<Client>& client, const std::string& url,
                             RequestOptions options = {}) {
        return test::run(rt, client->get(url, options));
    }

    runtime::Runtime rt{2};
};

TEST_F(HttpClient, GetsAndPostsFormsWithDefaultHeaders) {
    HttpsPeer peer;
    peer.set_route("/page", {.body = "hello", .content_type = "text/plain; charset=utf-8"});
    peer.set_route("/set", {.status = 201, .body = "stored"});
    auto client = make_client(
        {.default_headers = {{"cache-control", "no-cache, no-store"}, {"pragma", "no-cache"}}});

    auto page = get(client, peer.url("/page"));
    ASSERT_TRUE(page.has_value()) << page.error().text;
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "hello");
    EXPECT_EQ(page->content_type, "text/plain; charset=utf-8");
    EXPECT_TRUE(page->success());

    const Form form{{"data", "{\"a\":1} x&y=z"}, {"lhost", "한글"}, {"eqIp", ""}, {"a", "1"}};
    auto posted = test::run(rt, client->post_form(peer.url("/set"), form));
    ASSERT_TRUE(posted.has_value()) << posted.error().text;
    EXPECT_EQ(posted->status, 201);
    EXPECT_EQ(posted->body, "stored");

    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("cache-control"), "no-cache, no-store");
    EXPECT_EQ(requests[0].header("pragma"), "no-cache");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[1].header("pragma"), "no-cache");
    EXPECT_EQ(requests[1].body,
              "data=%7B%22a%22%3A1%7D+x%26y%3Dz&lhost=%ED%95%9C%EA%B8%80&eqIp=&a=1");
    EXPECT_EQ(requests[1].form, form);
}

TEST_F(HttpClient, TotalTimeoutEndsASlowAnswer) {
    HttpsPeer peer;
    peer.set_route("/slow-start", {.body = "late", .delay = 3s});
    peer.set_route("/slow-body",
                   {.body = std::string(64, 'x'), .chunked_delay = 200ms, .chunk_size = 4});
    auto client = make_client({.timeout = 300ms});
    for (const auto* path : {"/slow-start", "/slow-body"}) {
        auto r = get(client, peer.url(path));
        ASSERT_FALSE(r.has_value()) << path;
        EXPECT_EQ(r.error().kind, Error::Kind::Timeout) << path;
        EXPECT_NE(r.error().text.find("Timeout was reached"), std::string::npos) << r.error().text;
    }
}

TEST_F(HttpClient, FollowsRedirectsUpToTheLimit) {
    HttpsPeer peer(/*plain=*/true);
    // /r0 -> /r1 -> ... -> /r11 -> /end: from /rN it takes 12 - N redirects.
    for (int i = 0; i <= 11; ++i) {
        peer.set_route("/r" + std::to_string(i),
                       {.redirect = i == 11 ? "/end" : "/r" + std::to_string(i + 1)});
    }
    peer.set_route("/end", {.body = "arrived"});

    struct Case {
        const char* start;
        long limit;
        bool follow;
        long status;  // 0: fails with the text below
        const char* text;
    };
    const Case cases[] = {
        {"/r2", 10, true, 200, "arrived"}, {"/r1", 10, true, 0, "리다이렉트 10회 초과"},
        {"/r9", 3, true, 200, "arrived"},  {"/r8", 3, true, 0, "리다이렉트 3회 초과"},
        {"/r0", 10, false, 302, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " limit " + std::to_string(c.limit));
        auto client = make_client({.follow_redirects = c.follow, .max_redirects = c.limit});
        auto r = get(client, peer.url(c.start));
        if (c.status == 0) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind, Error::Kind::TooManyRedirects);
            EXPECT_EQ(r.error().message(), c.text);
        } else {
            ASSERT_TRUE(r.has_value()) << r.error().text;
            EXPECT_EQ(r->status, c.status);
            EXPECT_EQ(r->body, c.text);
        }
    }
}

TEST_F(HttpClient, VerifiesCertificatesAgainstTheExtraCaFile) {
    HttpsPeer peer;
    peer.set_route("/", {.body = "secure"});

    test::untrust_test_ca();
    auto untrusting = make_client();
    auto refused = get(untrusting, peer.url("/"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, Error::Kind::Transport);
    EXPECT_NE(refused.error().text.find("certificate"), std::string::npos) << refused.error().text;

    auto unverifying = make_client({.verify_tls = false});
    auto accepted = get(unverifying, peer.url("/"));
    ASSERT_TRUE(accepted.has_value()) << accepted.error().text;
    EXPECT_EQ(accepted->body, "secure");

    test::trust_test_ca();
    auto trusting = make_client();
    for (const auto& url : {peer.url("/"), peer.localhost_url("/")}) {
        auto r = get(trusting, url);
        ASSERT_TRUE(r.has_value()) << url << ": " << r.error().text;
        EXPECT_EQ(r->body, "secure");
    }
}

TEST(HttpText, DecodesBodiesWithTheContentTypeCharset) {
    struct Case {
        std::string body;
        const char* content_type;
        const char* text;
    };
    const Case cases[] = {
        {"\xC7\xD1\xB1\xDB", "text/html; charset=EUC-KR", "한글"},
        {"\xC7\xD1\xB1\xDB", "text/html;charset=\"euc-kr\"", "한글"},
        {"\x8C\x63", "text/html; charset=euc-kr", "똠"},  // CP949 extension beyond EUC-KR
        {"caf\xE9", "text/plain; charset=ISO-8859-1", "café"},
        {"\xED\x95\x9C", "text/plain", "한"},
        {"\xED\x95\x9C", "", "한"},
        {"a\xFF"
         "b",
         "text/plain; charset=utf-8", "a\uFFFDb"},
        {"a\xE2\x82"
         "b",
         "text/plain", "a\uFFFDb"},                            // truncated sequence: one U+FFFD
        {"\xED\xA0\x80", "text/plain", "\uFFFD\uFFFD\uFFFD"},  // a surrogate is not UTF-8
        {"ok\xC3", "text/plain; charset=no-such-charset", "ok\uFFFD"},
        {"\xC7\xD1\xFF", "text/html; charset=euc-kr", "한\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_text(c.body, c.content_type), c.text) << c.content_type;
    }
}

TEST_F(HttpClient, TextOfARealResponseUsesItsCharset) {
    HttpsPeer peer;
    peer.set_route("/euc", {.body = "\xC7\xD1\xB1\xDB \xB9\xAE\xBC\xAD",
                            .content_type = "text/html; charset=EUC-KR"});
    peer.set_route("/bad", {.body = "x\xC0y", .content_type = "text/plain"});
    auto client = make_client();
    auto euc = get(client, peer.url("/euc"));
    ASSERT_TRUE(euc.has_value()) << euc.error().text;
    EXPECT_EQ(euc->text(), "한글 문서");
    auto bad = get(client, peer.url("/bad"));
    ASSERT_TRUE(bad.has_value()) << bad.error().text;
    EXPECT_EQ(bad->text(), "x\uFFFDy");
}

TEST(HttpText, EncodesFormsAndNamesStatuses) {
    EXPECT_EQ(encode_form({{"b", "2"}, {"a", "x y"}, {"k", "~*-._!'()"}}),
              "b=2&a=x+y&k=%7E*-._%21%27%28%29");
    EXPECT_EQ(encode_form({}), "");
    EXPECT_EQ((Response{.status = 404}.status_text()), "404 Not Found");
    EXPECT_EQ((Response{.status = 200}.status_text()), "200 OK");
    EXPECT_EQ((Response{.status = 503}.status_text()), "503 Service Unavailable");
    EXPECT_EQ((Response{.status = 299}.status_text()), "299");
}

TEST_F(HttpClient, ErrorStatusesKeepOrSkipTheBody) {
    HttpsPeer peer;
    peer.set_route("/missing",
                   {.status = 404, .body = "no such page", .content_type = "text/html"});
    peer.set_route("/big-error", {.status = 500, .body = std::string(256 * 1024, 'e')});
    peer.set_route("/fine", {.body = "fine"});
    auto client = make_client();

    auto read = get(client, peer.url("/missing"));
    ASSERT_TRUE(read.has_value()) << read.error().text;
    EXPECT_EQ(read->status_text(), "404 Not Found");
    EXPECT_FALSE(read->success());
    EXPECT_EQ(read->body, "no such page");

    const RequestOptions skip{.read_body_on_error = false};
    for (const auto* path : {"/missing", "/big-error"}) {
        auto skipped = get(client, peer.url(path), skip);
        ASSERT_TRUE(skipped.has_value()) << skipped.error().text;
        EXPECT_EQ(skipped->body, "") << path;
    }
    auto skipped = get(client, peer.url("/missing"), skip);
    EXPECT_EQ(skipped->status, 404);
    EXPECT_EQ(skipped->content_type, "text/html");
    auto fine = get(client, peer.url("/fine"), skip);
    ASSERT_TRUE(fine.has_value()) << fine.error().text;
    EXPECT_EQ(fine->body, "fine");
}

TEST_F(HttpClient, TransportFailuresCarryCurlsText) {
    HttpsPeer peer;
    peer.set_route("/drop", {.drop = true});
    auto client = make_client();
    // The words are those of the libcurl linked: its releases word some codes differently
    // ("Couldn't" up to Debian 12's, "Could not" in Debian 13's).
    const std::pair<std::string, const char*> cases[] = {
        {"http://127.0.0.1:" + std::to_string(test::free_port()) + "/",
         curl_easy_strerror(CURLE_COULDNT_CONNECT)},
        {peer.url("/drop"), curl_easy_strerror(CURLE_GOT_NOTHING)},
    };
    for (const auto& [url, text] : cases) {
        auto r = get(client, url);
        ASSERT_FALSE(r.has_value()) << url;
        EXPECT_EQ(r.error().kind, Error::Kind::Transport);
        EXPECT_NE(r.error().text.find(text), std::string::npos) << r.error().text;
    }
}

// libcurl's own diagnostics go to the log (target "curl", DEBUG) but never with a password.
TEST_F(HttpClient, DiagnosticsNeverCarryCredentials) {
    HttpsPeer peer(/*plain=*/true);
    peer.set_route("/in", {.redirect = "/next"});
    peer.set_route("/next", {.body = "ok"});
    auto client = make_client();
    log::ScopedCapture capture;
    const auto url = "http://agent:s3cr3t-pw@127.0.0.1:" + std::to_string(peer.port()) + "/in";
    auto r = get(client, url);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(r->body, "ok");
    EXPECT_FALSE(capture.messages("curl", log::Level::debug).empty());
    for (const auto& event : capture.events()) {
        EXPECT_EQ(event.message.find("s3cr3t"), std::string::npos)
            << event.target << ": " << event.message;
    }
}

// A stop signal (or a time limit) aborts a transfer that would otherwise wait for seconds; the
// client stays usable afterwards.
TEST_F(HttpClient, StopSignalAbortsATransferAtOnce) {
    using namespace asio::experimental::awaitable_operators;
    HttpsPeer peer;
    peer.set_route("/slow", {.body = "late", .delay = 20s});
    peer.set_route("/trickle",
                   {.body = std::string(400, 't'), .chunked_delay = 100ms, .chunk_size = 1});
    peer.set_route("/quick", {.body = "quick"});
    auto client = make_client({.timeout = 30s});

    for (const auto* path : {"/slow", "/trickle"}) {
        SCOPED_TRACE(path);
        const auto url = peer.url(path);
        auto outcome = test::run(rt, [&]() -> runtime::Task<std::pair<std::size_t, double>> {
            auto executor = co_await asio::this_coro::executor;
            auto [sender, receiver] = runtime::make_stop_signal(executor);
            auto stopper = std::make_shared<runtime::StopSender>(std::move(sender));
            asio::co_spawn(
                executor,
                [stopper]() -> runtime::Task<void> {
                    co_await runtime::sleep_for(300ms);
                    stopper->fire();
                },
                asio::detached);
            const auto started = runtime::Clock::now();
            auto result = co_await (client->get(url) || receiver.wait());
            const std::chrono::duration<double> took = runtime::Clock::now() - started;
            co_return std::pair{result.index(), took.count()};
        }());
        EXPECT_EQ(outcome.first, 1u);
        EXPECT_LT(outcome.second, 2.0);
    }

    auto limited = test::run(rt, runtime::with_timeout(client->get(peer.url("/slow")), 200ms));
    EXPECT_FALSE(limited.has_value());

    auto after = get(client, peer.url("/quick"));
    ASSERT_TRUE(after.has_value()) << after.error().text;
    EXPECT_EQ(after->body, "quick");
}

TEST_F(HttpClient, ServesManyConcurrentRequests) {
    constexpr int k_count = 40;
    HttpsPeer peer;
    for (int i = 0; i < k_count; ++i) {
        peer.set_route("/n" + std::to_string(i), {.body = "body " + std::to_string(i),
                                                  .delay = std::chrono::milliseconds(i % 5 * 20)});
    }
    auto client = make_client();
    std::vector<std::future<HttpResult<Response>>> futures;
    for (int i = 0; i < k_count; ++i) {
        futures.push_back(asio::co_spawn(vantora::runtime::own_strand(rt.executor()),
                                         client->get(peer.url("/n" + std::to_string(i))),
                                         asio::use_future));
    }
    for (int i = 0; i < k_count; ++i) {
        ASSERT_EQ(futures[i].wait_for(30s), std::future_status::ready);
        auto r = futures[i].get();
        ASSERT_TRUE(r.has_value()) << i << ": " << r.error().text;
        EXPECT_EQ(r->body, "body " + std::to_string(i));
    }
    EXPECT_EQ(peer.requests().size(), static_cast<std::size_t>(k_count));
}

// A runtime torn down while a request is still in flight neither hangs nor crashes, and the
// driver keeps serving other runtimes.
TEST_F(HttpClient, RuntimeShutdownWithATransferInFlight) {
    HttpsPeer peer;
    peer.set_route("/slow", {.body = "late", .delay = 20s});
    peer.set_route("/quick", {.body = "quick"});
    auto client = make_client({.timeout = 30s});
    {
        runtime::Runtime doomed(1);
        asio::co_spawn(vantora::runtime::own_strand(doomed.executor()),
                       client->get(peer.url("/slow")), asio::detached);
        ASSERT_TRUE(test::eventually([&] { return !peer.requests().empty(); }));
    }
    auto after = get(client, peer.url("/quick"));
    ASSERT_TRUE(after.has_value()) << after.error().text;
    EXPECT_EQ(after->body, "quick");
}

// A body of exactly the limit is whole; one byte more fails with the limit's text, whether the
// body is kept or streamed to a descriptor, sent at once or chunked.
TEST_F(HttpClient, BodyLimitIsExactKeptOrStreamed) {
    HttpsPeer peer;
    peer.set_route("/at", {.body = std::string(1024, 'a')});
    peer.set_route("/over", {.body = std::string(1025, 'o')});
    peer.set_route("/chunked-over",
                   {.body = std::string(3000, 'c'), .chunked_delay = 0ms, .chunk_size = 700});
    auto client = make_client();
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "kept");
        test::TempDir temp;
        for (const auto* path : {"/at", "/over", "/chunked-over"}) {
            SCOPED_TRACE(path);
            const auto file = temp.path() / (std::string(path + 1) + ".body");
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            RequestOptions options{.max_body = 1024, .body_fd = streamed ? fd : -1};
            auto response = get(client, peer.url(path), options);
            ::close(fd);
            if (std::string_view(path) == "/at") {
                ASSERT_TRUE(response.has_value()) << response.error().text;
                EXPECT_EQ(response->body_size, 1024U);
                EXPECT_EQ(streamed ? test::read_file(file) : response->body,
                          std::string(1024, 'a'));
                EXPECT_EQ(response->body.empty(), streamed);
            } else {
                ASSERT_FALSE(response.has_value());
                EXPECT_EQ(response.error().kind, Error::Kind::BodyTooLarge);
                EXPECT_EQ(response.error().text, "응답 본문 크기 1 KiB 초과");
            }
        }
    }
    EXPECT_EQ(size_text(std::uint64_t{4} << 20), "4 MiB");
    EXPECT_EQ(size_text(std::uint64_t{2} << 30), "2 GiB");
    EXPECT_EQ(size_text(1000), "1000 bytes");
}

// The client writes through its own duplicate: a caller that closes its descriptor (and reuses
// the number) while the transfer is cancelled never gets bytes written into the wrong file.
TEST_F(HttpClient, StreamedBodyFailsOnAWriteErrorAndOwnsItsDescriptor) {
    HttpsPeer peer;
    peer.set_route("/big", {.body = std::string(100000, 'b')});
    auto client = make_client();
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    auto response = get(client, peer.url("/big"), {.body_fd = full});
    ::close(full);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, Error::Kind::Write);
    EXPECT_EQ(response.error().text, std::strerror(ENOSPC));

    auto bad = get(client, peer.url("/big"), {.body_fd = 987654});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, Error::Kind::Write);
}

}  // namespace
}  // namespace vantora::http
