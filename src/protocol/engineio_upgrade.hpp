#pragma once
// The move of an Engine.IO session from long-polling to a WebSocket, as the reference client
// makes it: a WebSocketSession is made and probed while polling goes on; then polling pauses,
// the upgrade packet goes out, and the WebSocketSession takes over the write queue, so that no
// packet is lost, repeated or reordered. A failed probe, or an upgrade packet that cannot be
// written, leaves the connection on polling; a failure once the switch has begun ends it.
#include <functional>
#include <memory>

#include "protocol/polling_session.hpp"
#include "protocol/websocket_session.hpp"
#include "runtime/runtime.hpp"

namespace vantora::protocol::engineio {

/// Runs on the strand beside the polling session's loops. `switch_to` runs on the strand once
/// the WebSocketSession carries the connection, before it starts.
runtime::Task<void> upgrade(std::shared_ptr<PollingSession> polling,
                            std::function<void(std::shared_ptr<WebSocketSession>)> switch_to);

}  // namespace vantora::protocol::engineio
