// The local FTP server task alone, for the upload benchmark (bench/ftp_upload.sh):
//   ftp_bench_server <port> <folder> <first passive port> <last passive port>
// Listens on 127.0.0.1 with the anonymous account until SIGTERM or SIGINT.
#include <pthread.h>

#include <boost/asio/use_future.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "config/config.hpp"
#include "ftp/local_server.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/stop_signal.hpp"

using namespace vantora;

// Runs the FTP server coroutine on the runtime while the main thread sleeps in sigwait. A signal
// wakes main, which fires the stop signal and waits for the coroutine's future before returning 0.
// The signals have to be blocked before the runtime is built.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <port> <folder> <passive min> <passive max>\n", argv[0]);
        return 2;
    }
    log::init_from_environment();
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // New threads inherit this mask, so no thread made later takes the default action and ends the
    // process; the signal stays pending until sigwait collects it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    config::Config c;
    c.ftp_info.path = argv[2];
    c.ftp_server.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    c.ftp_server.passive_port_min = static_cast<std::uint16_t>(std::atoi(argv[3]));
    c.ftp_server.passive_port_max = static_cast<std::uint16_t>(std::atoi(argv[4]));
    auto shared = std::make_shared<config::SharedConfig>(c, nullptr);

    runtime::Runtime rt;
    auto [sender, receiver] = runtime::make_stop_signal(rt.executor());
    ftp::LocalServerOptions options;
    options.bind_host = "127.0.0.1";
    auto done = boost::asio::co_spawn(vantora::runtime::own_strand(rt.executor()),
                                      ftp::run_local_ftp_server(receiver, shared, options),
                                      boost::asio::use_future);
    int received = 0;
    sigwait(&signals, &received);
    sender.fire();
    // The coroutine runs on rt, so main stays here until it has ended and only then lets rt be
    // destroyed.
    done.wait();
    return 0;
}
