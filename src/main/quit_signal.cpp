#include "main/quit_signal.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <system_error>
#include <thread>

#include "log/log.hpp"

namespace vantora::main::quit_signal {

namespace {

// Written only before the handler is installed, read by the handler: a plain int is enough.
int g_descriptor = -1;
std::atomic<bool> g_requested{false};
std::atomic<bool> g_ended_logged{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_signal(int) {
    const int saved = errno;
    g_requested.store(true);
    const std::uint64_t one = 1;
    // Nobody reads the counter, so it only grows; a full counter is readable all the same.
    (void)!::write(g_descriptor, &one, sizeof one);
    errno = saved;
}

sigset_t quit_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void watch(std::chrono::milliseconds grace) {
    const auto set = quit_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    pollfd ready{g_descriptor, POLLIN, 0};
    while (::poll(&ready, 1, -1) <= 0) {
    }
    log::debug("VantoraHelper", "종료 신호 수신");
    std::this_thread::sleep_for(grace);
    // The quit path has not ended the process in time (a start-up step or a release stalls).
    log_ended();
    ::_exit(0);
}

}  // namespace

void install() {
    g_descriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void start_watch(std::chrono::milliseconds grace) {
    if (g_descriptor < 0) {
        return;
    }
    try {
        std::thread(watch, grace).detach();
    } catch (const std::system_error& e) {
        // The event loop still takes the signals; only the bound on a stalled quit is lost.
        log::warn("VantoraHelper", "종료 신호 감시 스레드 시작 실패: {}", e.what());
    }
    const auto set = quit_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool requested() {
    return g_requested.load();
}

int descriptor() {
    return g_descriptor;
}

void log_ended() {
    if (!g_ended_logged.exchange(true)) {
        log::info("VantoraHelper", "종료");
    }
}

}  // namespace vantora::main::quit_signal
