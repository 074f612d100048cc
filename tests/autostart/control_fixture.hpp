#pragma once
// The control socket's tests: a raw client, and an agent side serving fixed answers.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "autostart/control_server.hpp"
#include "autostart/control_socket.hpp"
#include "runtime/runtime.hpp"
#include "support.hpp"

namespace vantora::autostart {

// A raw client: connects, sends `bytes` and returns the descriptor (-1 when it cannot connect).
inline int connect_raw(const std::filesystem::path& folder) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                  (folder / k_control_socket_name).c_str());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes (at most 5 s).
inline std::string read_all(int fd) {
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string out;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

struct Served {
    test::TempDir folder;
    std::optional<ControlListener> listener = ControlListener::listen(folder.path());
    std::atomic<int> shown{0};
    runtime::Runtime rt{2};

    explicit Served(
        ControlServerOptions options = {},
        std::function<runtime::Task<std::string>(std::vector<std::string>)> check = {}) {
        ControlHandlers handlers;
        handlers.show = [this] {
            ++shown;
            listener->notify_show();
        };
        handlers.status = []() -> runtime::Task<std::string> {
            co_return std::string("{\"agent\":{\"pid\":1}}");
        };
        handlers.check = [](std::vector<std::string> addresses) -> runtime::Task<std::string> {
            co_return "{\"addresses\":" + std::to_string(addresses.size()) + "}";
        };
        if (check) {
            handlers.check = std::move(check);
        }
        runtime::spawn(rt.executor(),
                       serve_control(listener->listening_fd(), std::move(handlers), options),
                       "제어 소켓");
    }
};

}  // namespace vantora::autostart
