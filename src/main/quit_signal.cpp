#include "main/quit_signal.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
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

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_signal(int signal) {
    const int saved = errno;
    g_signal.store(signal);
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

// Readable when the watcher's owner lets it go.
int g_stop = -1;

// Waits at most `limit` for `fd` to become readable; a signal that interrupts the wait does not
// shorten it.
bool wait_readable(int fd, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        const int n = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (n > 0) {
            return true;
        }
        if (n == 0) {
            return false;
        }
    }
}

void watch(std::chrono::milliseconds grace) {
    const auto set = quit_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    pollfd ready[2] = {{g_descriptor, POLLIN, 0}, {g_stop, POLLIN, 0}};
    while (::poll(ready, 2, -1) <= 0) {
    }
    if ((ready[1].revents & POLLIN) != 0) {
        return;
    }
    log::debug("VantoraHelper", "종료 신호 수신");
    if (wait_readable(g_stop, grace)) {
        return;
    }
    // The quit path has not ended the process in time (a start-up step or a release stalls).
    log_ended();
    ::_exit(0);
}

}  // namespace

void install() {
    g_descriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    struct sigaction action{};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    release();
}

void hold() {
    const auto set = quit_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // One that came before the block: pending again, for the next program.
    if (const int signal = g_signal.load(); signal != 0) {
        ::raise(signal);
    }
}

void release() {
    const auto set = quit_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

Watch start_watch(std::chrono::milliseconds grace) {
    if (g_descriptor < 0) {
        return Watch();
    }
    if (g_stop < 0) {
        g_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    std::thread thread;
    try {
        if (g_stop >= 0) {
            thread = std::thread(watch, grace);
        }
    } catch (const std::system_error& e) {
        // The event loop still takes the signals; only the bound on a stalled quit is lost.
        log::warn("VantoraHelper", "종료 신호 감시 스레드 시작 실패: {}", e.what());
    }
    const auto set = quit_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return Watch(std::move(thread));
}

Watch::~Watch() {
    if (!m_thread.joinable()) {
        return;
    }
    const std::uint64_t one = 1;
    (void)!::write(g_stop, &one, sizeof one);
    m_thread.join();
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
