#pragma once
// How the Socket.IO client reports a failure: a kind the code branches on, and the text the log
// shows.
#include <string>

#include "runtime/result.hpp"

namespace vantora::protocol {

/// Why a connection, an emit or an acknowledgement failed.
struct SocketIoError {
    enum class Kind {
        address,      // the URL is not one this client can open
        unreachable,  // name resolution or the TCP connection (to the server or the proxy)
        proxy,        // the proxy refused or broke the CONNECT tunnel
        http_status,  // an HTTP answer other than 200 (`http_status` says which)
        http,         // an HTTP request or answer that failed on the way
        handshake,    // the WebSocket handshake, the probe or the Engine.IO open packet
        refused,      // the server refused the namespace or closed the Engine.IO session
        connection,   // a read or write on an open connection, or no connection at all
        timeout,      // the connect limit or an acknowledgement's limit passed
    };
    Kind kind = Kind::connection;
    std::string text;
    unsigned http_status = 0;

    std::string message() const { return text; }
};

template <class T>
using SocketIoResult = Result<T, SocketIoError>;

}  // namespace vantora::protocol
