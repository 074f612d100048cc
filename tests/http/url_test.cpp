#include "http/url.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "http/proxy_address.hpp"

using vantora::http::join_host_port;
using vantora::http::Proxy;
using vantora::http::split_url;

// The forms the service's addresses, the proxy variables and no_proxy checks take.
TEST(SplitUrl, TakesEveryPartAsWritten) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        const char* port;
        const char* target;
    };
    const std::vector<Case> cases = {
        {"http://example.com", "http", "example.com", "", "/"},
        {"HTTPS://Example.COM:8443/a/b?c=d#frag", "https", "Example.COM", "8443", "/a/b?c=d"},
        {"ws://127.0.0.1:3000/socket.io/?EIO=4&transport=websocket", "ws", "127.0.0.1", "3000",
         "/socket.io/?EIO=4&transport=websocket"},
        {"http://user:p%40ss@proxy.lan:3128", "http", "proxy.lan", "3128", "/"},
        {"http://[::1]:8080/x", "http", "::1", "8080", "/x"},
        {"http://[fe80::1]", "http", "fe80::1", "", "/"},
        {"http://host?q=1", "http", "host", "", "/?q=1"},
        {"http://host#only-a-fragment", "http", "host", "", "/"},
    };
    for (const auto& c : cases) {
        const auto parts = split_url(c.url);
        ASSERT_TRUE(parts) << c.url;
        EXPECT_EQ(parts->scheme, c.scheme) << c.url;
        EXPECT_EQ(parts->host, c.host) << c.url;
        EXPECT_EQ(parts->port, c.port) << c.url;
        EXPECT_EQ(parts->target, c.target) << c.url;
    }
    for (const char* bad : {"example.com:80", "/path", "http://[::1:80/", ""}) {
        EXPECT_FALSE(split_url(bad)) << bad;
    }
}

TEST(JoinHostPort, BracketsIpv6Literals) {
    EXPECT_EQ(join_host_port("proxy.lan", "3128"), "proxy.lan:3128");
    EXPECT_EQ(join_host_port("127.0.0.1", "80"), "127.0.0.1:80");
    EXPECT_EQ(join_host_port("::1", "8080"), "[::1]:8080");
}

// The credentials a proxy asks for, as RFC 7617 encodes them; every padding length.
TEST(ProxyAuthorization, IsBasicWithTheCredentialsInBase64) {
    struct Case {
        const char* user;
        const char* password;
        const char* header;
    };
    const std::vector<Case> cases = {
        {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"a", "", "Basic YTo="},
        {"ab", "", "Basic YWI6"},
        {"ab", "c", "Basic YWI6Yw=="},
        {"\xed\x99\x8d", "\xff", "Basic 7ZmNOv8="},
        {"", "secret", ""},  // no user: no header
    };
    for (const auto& c : cases) {
        EXPECT_EQ((Proxy{"p.test", "3128", c.user, c.password}).authorization(), c.header)
            << c.user;
    }
}
