#include "protocol/engineio_upgrade.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantora::protocol::engineio {

namespace asio = boost::asio;
using boost::system::error_code;

runtime::Task<void> upgrade(std::shared_ptr<PollingSession> polling,
                            std::function<void(std::shared_ptr<WebSocketSession>)> switch_to) {
    const auto context = polling->context();
    auto websocket = std::make_shared<WebSocketSession>(context);
    polling->set_probe(websocket);  // from here on an end of the connection closes it too
    auto probing = std::make_shared<bool>(true);
    asio::steady_timer limit(context->strand, context->connect_timeout);
    limit.async_wait([weak = std::weak_ptr<WebSocketSession>(websocket), probing](error_code ec) {
        if (auto w = weak.lock(); w && !ec && *probing) {
            w->close_socket();
        }
    });
    auto connecting = websocket->connect();
    bool probed = static_cast<bool>(co_await std::move(connecting));
    if (probed && !context->closed) {
        auto probe = websocket->probe();
        probed = co_await std::move(probe);
    }
    limit.cancel();
    *probing = false;
    if (context->closed) {
        co_return;
    }
    if (!probed) {
        websocket->close_socket();
        polling->set_probe(nullptr);
        co_return;
    }
    auto pausing = polling->pause();
    co_await std::move(pausing);
    if (context->closed) {
        co_return;
    }
    auto send_upgrade = websocket->send_upgrade();
    const auto uec = co_await std::move(send_upgrade);
    if (context->closed) {
        co_return;
    }
    if (uec) {
        // The server has not switched: polling resumes where it stopped.
        websocket->close_socket();
        polling->set_probe(nullptr);
        polling->resume();
        co_return;
    }
    switch_to(websocket);
    context->transport.close_poll();
    context->transport.close_post();
    websocket->take_over(polling->take_queue());
    polling->set_probe(nullptr);
    websocket->start({});
}

}  // namespace vantora::protocol::engineio
