#pragma once
// The agent's own receiver tasks with the local FTP server listening on 127.0.0.1 only, for
// tests that start the real server (header only: for tests that link the service library).
#include "ftp/local_server.hpp"
#include "service/ftp_service.hpp"

namespace vantora::test {

inline service::ReceiverTasks loopback_receivers() {
    auto tasks = service::ReceiverTasks::real();
    tasks.local_ftp_server = [](runtime::StopReceiver stop,
                                std::shared_ptr<config::SharedConfig> shared,
                                ftp::StartReporter started) {
        ftp::LocalServerOptions options;
        options.bind_host = "127.0.0.1";
        return ftp::run_local_ftp_server(std::move(stop), std::move(shared), options,
                                         std::move(started));
    };
    return tasks;
}

}  // namespace vantora::test
