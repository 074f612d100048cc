// The office proxy: tinyproxy on loopback between the agent's requests and their peers.
#include "http/proxy.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "http/client.hpp"
#include "https_peer.hpp"
#include "log/log.hpp"
#include "protocol/socket_link.hpp"
#include "protocol/socketio_client.hpp"
#include "socketio_peer.hpp"
#include "tinyproxy_peer.hpp"

namespace vantora::http {
namespace {

using namespace std::chrono_literals;
using test::HttpsPeer;

// Sets the environment variables for one test and restores the previous state after it.
class Environment {
  public:
    explicit Environment(std::map<std::string, std::string> values) {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            if (const char* old = std::getenv(name)) {
                m_saved.emplace(name, old);
            }
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~Environment() {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            ::unsetenv(name);
        }
        for (const auto& [name, value] : m_saved) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }

  private:
    std::map<std::string, std::string> m_saved;
};

TEST(EnvironmentProxies, PickTheSchemesVariableAndHonourNoProxy) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string url;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "http://a.test/", "direct://"},
        {{{"http_proxy", "proxy.test:3128"}}, "http://a.test/", "http://proxy.test:3128"},
        {{{"HTTP_PROXY", "http://proxy.test:3128"}}, "ws://a.test:4583/", "http://proxy.test:3128"},
        {{{"http_proxy", "http://h.test:1"}}, "https://a.test/", "direct://"},
        {{{"https_proxy", "http://s.test:2"}, {"all_proxy", "http://all.test:3"}},
         "https://a.test/",
         "http://s.test:2"},
        {{{"all_proxy", "http://all.test:3"}}, "http://a.test/", "http://all.test:3"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "a.test"}}, "http://a.test/", "direct://"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "a.test"}}, "http://sub.a.test/", "direct://"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "a.test"}}, "http://ba.test/", "http://p:1"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", " x.test , .A.TEST"}},
         "http://b.a.test:8000/",
         "direct://"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "*"}}, "http://a.test/", "direct://"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "127.0.0.1:8000"}},
         "http://127.0.0.1:8000/x",
         "direct://"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "127.0.0.1:8000"}},
         "http://127.0.0.1:8001/x",
         "http://p:1"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "10.0.0.0/8"}},
         "http://10.2.3.4/",
         "direct://"},
        {{{"http_proxy", "http://p:1"}, {"no_proxy", "10.0.0.0/8"}},
         "http://11.2.3.4/",
         "http://p:1"},
    };
    for (const auto& c : cases) {
        Environment env(c.env);
        EXPECT_EQ(environment_proxies(c.url), std::vector<std::string>{c.expected}) << c.url;
    }
}

// A desktop lookup runs on the blocking pool: its answer is used, a lookup that hangs (a PAC
// script on a dead server) means direct once the limit has passed, and the hung lookup does not
// hold the caller.
TEST(ProxyResolverLimit, AnswersAreUsedAndAHungLookupGoesDirect) {
    runtime::Runtime rt{1};
    std::atomic<bool> hang{false};
    auto resolver = ProxyResolver::create(
        [&](const std::string&) -> std::vector<std::string> {
            if (hang) {
                std::this_thread::sleep_for(1500ms);
            }
            return {"http://p.test:3128"};
        },
        ProxyResolverOptions{.limit = 300ms, .cache_for = 0ms});
    log::ScopedCapture capture;
    for (int i = 0; i < 20; ++i) {
        const auto proxy = test::run(rt, resolver->resolve("https://a.test/x"));
        EXPECT_EQ(proxy.label(), "p.test:3128");
    }
    hang = true;
    const auto started = std::chrono::steady_clock::now();
    const auto proxy = test::run(rt, resolver->resolve("https://b.test/x"));
    EXPECT_TRUE(proxy.direct());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1200ms);
    EXPECT_EQ(capture.count("프록시 확인 시간 초과 (https://b.test): 직접 연결"), 1U);
}

// no_proxy may name a port, so two ports of one host can have different answers.
TEST(ProxyResolverCache, KeepsAnAnswerPerPort) {
    runtime::Runtime rt{1};
    Environment env({{"http_proxy", "http://p.test:1"}, {"no_proxy", "127.0.0.1:8000"}});
    auto resolver = ProxyResolver::create(&environment_proxies, {.may_block = false});
    EXPECT_TRUE(test::run(rt, resolver->resolve("http://127.0.0.1:8000/x")).direct());
    EXPECT_EQ(test::run(rt, resolver->resolve("http://127.0.0.1:8001/x")).label(), "p.test:1");
}

TEST(ProxyUri, ParsesTheFormsResolversAnswerWith) {
    struct Case {
        std::string uri;
        std::optional<Proxy> expected;
    };
    const Case cases[] = {
        {"direct://", Proxy{}},
        {"http://proxy.test:3128", Proxy{"proxy.test", "3128"}},
        {"HTTP://Proxy.Test:3128/", Proxy{"proxy.test", "3128"}},
        {"http://proxy.test", Proxy{"proxy.test", "1080"}},
        {"http://us%40er:p%3Ass@proxy.test:8080", Proxy{"proxy.test", "8080", "us@er", "p:ss"}},
        {"http://[::1]:3128", Proxy{"::1", "3128"}},
        {"socks5://proxy.test:1080", std::nullopt},
        {"https://proxy.test:443", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_proxy_uri(c.uri), c.expected) << c.uri;
    }
    EXPECT_EQ((Proxy{"::1", "3128", "u", "secret"}).label(), "[::1]:3128");
    EXPECT_EQ((Proxy{"p.test", "3128", "u", "secret"}).url(), "http://p.test:3128");
}

class OfficeProxyTest : public ::testing::Test {
  protected:
    void SetUp() override { test::trust_test_ca(); }

    std::shared_ptr<Client> client(std::map<std::string, std::string> env,
                                   std::chrono::milliseconds timeout = 5s) {
        m_env.reset();  // the previous values go before the new ones are set
        m_env = std::make_unique<Environment>(std::move(env));
        ClientOptions options;
        options.timeout = timeout;
        // a resolver of its own: no answer of an earlier case is reused
        options.proxy = ProxyResolver::create(&environment_proxies);
        return *Client::create(options);
    }

    std::unique_ptr<Environment> m_env;
    runtime::Runtime m_rt{2};
};

TEST_F(OfficeProxyTest, EveryRequestKindAndTheSocketLinkPassThroughIt) {
    log::ScopedCapture capture;
    test::TinyproxyPeer proxy("office", "s3cret");
    HttpsPeer tls;
    HttpsPeer plain(true);
    HttpsPeer bypassed(true);
    tls.set_route("/getEqList", {.body = "list"});
    tls.set_route("/set", {.body = "ok"});
    plain.set_route("/", {.body = "203.0.113.7"});
    bypassed.set_route("/", {.body = "direct"});
    test::SocketIoPeer sio;
    const auto with_account = proxy.url("office:s3cret");
    auto http = client({{"http_proxy", with_account},
                        {"https_proxy", with_account},
                        {"no_proxy", "localhost:" + std::to_string(bypassed.port())}});

    auto list = test::run(m_rt, http->get(tls.url("/getEqList")));
    ASSERT_TRUE(list) << list.error().text;
    EXPECT_EQ(list->body, "list");
    auto posted = test::run(m_rt, http->post_form(tls.url("/set"), {{"guid", "g"}}));
    ASSERT_TRUE(posted) << posted.error().text;
    EXPECT_EQ(tls.requests().at(1).form, (Form{{"guid", "g"}}));
    auto echo = test::run(m_rt, http->get(plain.url("/")));
    ASSERT_TRUE(echo) << echo.error().text;
    EXPECT_EQ(echo->body, "203.0.113.7");
    auto direct = test::run(m_rt, http->get(bypassed.localhost_url("/")));
    ASSERT_TRUE(direct) << direct.error().text;

    // the socket link: polling as plain proxy requests, the WebSocket through CONNECT
    protocol::SocketIoOptions options;
    auto resolver = ProxyResolver::create(&environment_proxies);
    options.proxy = [resolver](std::string url) -> runtime::Task<std::optional<http::Proxy>> {
        auto resolving = resolver->resolve(std::move(url));
        auto p = co_await std::move(resolving);
        if (p.direct()) {
            co_return std::nullopt;
        }
        co_return p;
    };
    auto connected = test::run(m_rt, protocol::SocketIoClient::connect(sio.url(), options));
    ASSERT_TRUE(connected) << connected.error().message();
    auto link = *connected;
    ASSERT_TRUE(test::eventually([&] { return link->transport() == "websocket"; }));
    ASSERT_TRUE(test::run(m_rt, link->emit("agentdata", "{\"data\":\"x\"}")));
    ASSERT_TRUE(test::eventually([&] { return sio.events("agentdata").size() == 1; }));
    link->close();

    const auto log = proxy.log();
    const auto tls_authority = "127.0.0.1:" + std::to_string(tls.port());
    const auto sio_authority = "127.0.0.1:" + std::to_string(sio.port());
    EXPECT_NE(log.find("CONNECT " + tls_authority), std::string::npos) << log;
    EXPECT_NE(log.find("GET http://127.0.0.1:" + std::to_string(plain.port()) + "/"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("GET http://" + sio_authority + "/socket.io/?EIO=4&transport=polling"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("POST http://" + sio_authority + "/socket.io/?EIO=4&transport=polling"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("CONNECT " + sio_authority), std::string::npos) << log;
    EXPECT_EQ(log.find(std::to_string(bypassed.port())), std::string::npos) << log;
    EXPECT_EQ(bypassed.requests().size(), 1U);
    for (const auto& e : capture.events()) {
        EXPECT_EQ(e.message.find("s3cret"), std::string::npos) << e.message;
    }
}

TEST_F(OfficeProxyTest, WrongCredentialsAndADeadProxyAreTransportFailuresNamingTheProxy) {
    test::TinyproxyPeer proxy("office", "s3cret");
    HttpsPeer plain(true);
    plain.set_route("/", {.body = "x"});
    const auto dead = "127.0.0.1:" + std::to_string(test::free_port());
    auto http = client({{"http_proxy", "http://office:secret-word@" + dead},
                        {"https_proxy", "http://office:secret-word@" + dead}});
    for (const auto& url : {plain.url("/"), std::string("https://127.0.0.1:1/")}) {
        auto r = test::run(m_rt, http->get(url));
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().kind, Error::Kind::Transport) << r.error().text;
        EXPECT_NE(r.error().text.find(dead), std::string::npos) << r.error().text;
        EXPECT_EQ(r.error().text.find("secret-word"), std::string::npos) << r.error().text;
    }

    auto refused = client({{"http_proxy", proxy.url("office:wrong")}});
    auto r = test::run(m_rt, refused->get(plain.url("/")));
    ASSERT_TRUE(r);  // the proxy's own refusal (tinyproxy says 401)
    EXPECT_FALSE(r->success());
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(OfficeProxyTest, TheSocketLinkBacksOffFromADeadProxyAndSaysWhichOne) {
    log::ScopedCapture capture;
    test::SocketIoPeer sio;
    HttpsPeer fallback;
    const auto dead = "127.0.0.1:" + std::to_string(test::free_port());
    auto http = client({{"http_proxy", "http://office:secret-word@" + dead}});
    protocol::SocketLinkTiming timing;
    timing.backoff_unit = 100ms;
    timing.supervision_period = 50ms;
    timing.connect_timeout = 2s;
    auto link = protocol::SocketLink::create(m_rt.executor(), sio.url(), fallback.url("/set"), "g",
                                             http, timing);
    auto running = boost::asio::co_spawn(vantora::runtime::own_strand(m_rt.executor()),
                                         protocol::run_socket_link(link), boost::asio::use_future);
    const auto failures = [&] {
        std::vector<std::string> out;
        for (const auto& e : capture.events()) {
            if (e.message.starts_with("연결 실패")) {
                out.push_back(e.message);
            }
        }
        return out;
    };
    ASSERT_TRUE(test::eventually([&] { return failures().size() >= 3; }, 5s))
        << (capture.events().empty() ? "" : capture.events().back().message);
    link->stop();
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    const auto seen = failures();
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_TRUE(
            seen[i].starts_with("연결 실패 (시도 #" + std::to_string(i + 1) + "): 프록시 " + dead))
            << seen[i];
        EXPECT_EQ(seen[i].find("secret-word"), std::string::npos);
    }
    EXPECT_TRUE(sio.of_type("connect").empty());
    EXPECT_FALSE(link->connected());
}

}  // namespace
}  // namespace vantora::http
