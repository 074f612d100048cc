#include "protocol/polling_transport.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <vector>

namespace vantora::protocol::engineio {
namespace {

// The caller's own query parameters go along on every request; the transport's own ones are
// always the current session's, whatever the URL said.
TEST(PollingTransport, TargetsKeepTheCallersParametersAndNameTheSession) {
    struct Case {
        const char* url;
        const char* polling;    // first polling target before the open packet
        const char* websocket;  // WebSocket target once the session is "s1"
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:3000/socket.io/?EIO=4", "/socket.io/?EIO=4&transport=polling&t=1",
         "/socket.io/?EIO=4&transport=websocket&sid=s1"},
        {"ws://h/socket.io/?EIO=3&transport=websocket&sid=old&t=9&token=a%20b&x",
         "/socket.io/?EIO=4&transport=polling&t=1&token=a%20b&x",
         "/socket.io/?EIO=4&transport=websocket&sid=s1&token=a%20b&x"},
        {"http://[::1]:8080/io/", "/io/?EIO=4&transport=polling&t=1",
         "/io/?EIO=4&transport=websocket&sid=s1"},
    };
    boost::asio::io_context io;
    for (const auto& c : cases) {
        auto endpoint = parse_endpoint(c.url);
        ASSERT_TRUE(endpoint) << c.url;
        PollingTransport transport(boost::asio::make_strand(io.get_executor()), *endpoint,
                                   std::nullopt);
        EXPECT_EQ(transport.target("polling"), c.polling) << c.url;
        transport.set_sid("s1");
        EXPECT_EQ(transport.target("websocket"), c.websocket) << c.url;
    }
    const auto v6 = parse_endpoint("http://[::1]:8080/io/");
    EXPECT_EQ(v6->url(), "http://[::1]:8080/io/");
    EXPECT_EQ(parse_endpoint("ws://h/socket.io/")->port, "80");
    for (const char* bad : {"https://h/socket.io/", "wss://h/", "h:80/socket.io/", "http:///x"}) {
        const auto e = parse_endpoint(bad);
        ASSERT_FALSE(e) << bad;
        EXPECT_EQ(e.error().kind, SocketIoError::Kind::address) << bad;
    }
}

}  // namespace
}  // namespace vantora::protocol::engineio
