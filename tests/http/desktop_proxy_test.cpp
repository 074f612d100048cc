// The proxy set in GNOME's settings (a keyfile GSettings back-end in a private configuration
// folder), read through GIO as in a desktop session. A binary of its own: GIO reads its
// environment once per process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "http/client.hpp"
#include "http/proxy.hpp"
#include "https_peer.hpp"
#include "protocol/socket_link.hpp"
#include "socketio_peer.hpp"
#include "tinyproxy_peer.hpp"

namespace vantora::protocol {
namespace {

using namespace std::chrono_literals;

TEST(DesktopProxy, GnomeSettingsSendRequestsAndTheSocketLinkThroughTheProxy) {
    test::TinyproxyPeer proxy;
    test::HttpsPeer plain(true);
    plain.set_route("/", {.body = "x"});
    test::SocketIoPeer sio;
    test::TempDir config;
    const auto port = std::to_string(proxy.port());
    std::filesystem::create_directories(config.path() / "glib-2.0/settings");
    test::write_file(config.path() / "glib-2.0/settings/keyfile",
                     "[system/proxy]\nmode='manual'\nignore-hosts=['localhost']\n\n"
                     "[system/proxy/http]\nhost='127.0.0.1'\nport=" +
                         port + "\n");
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        ::unsetenv(name);
    }
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    // a session is announced; with the keyfile back-end nothing connects to it
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);

    runtime::Runtime rt(2);
    auto http = *http::Client::create({});  // the process's resolver: the desktop's
    auto through = test::run(rt, http->get(plain.url("/")));
    ASSERT_TRUE(through) << through.error().text;
    auto direct = test::run(rt, http->get(plain.localhost_url("/")));
    ASSERT_TRUE(direct) << direct.error().text;
    EXPECT_EQ(plain.requests().size(), 2U);

    auto link = SocketLink::create(rt.executor(), sio.url(), plain.url("/set"), "g", http);
    auto running = boost::asio::co_spawn(vantora::runtime::own_strand(rt.executor()),
                                         run_socket_link(link), boost::asio::use_future);
    ASSERT_TRUE(test::eventually([&] { return link->connected(); }, 10s));
    ASSERT_TRUE(test::eventually([&] { return sio.events("create").size() == 1; }));
    link->stop();
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);

    const auto log = proxy.log();
    EXPECT_NE(log.find("GET http://127.0.0.1:" + std::to_string(plain.port()) + "/ "),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("localhost"), std::string::npos) << log;
    EXPECT_NE(log.find("GET http://127.0.0.1:" + std::to_string(sio.port()) + "/socket.io/"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("CONNECT 127.0.0.1:" + std::to_string(sio.port())), std::string::npos)
        << log;
}

}  // namespace
}  // namespace vantora::protocol
