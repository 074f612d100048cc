/*
 * Owns the worker threads that run the io_context and a separate pool of eight threads for
 * blocking work, and starts detached tasks whose failures are logged. The constructor publishes
 * the runtime through an atomic pointer, which blocking_pool() consults to find the right pool.
 * Shutdown stops the io_context before joining its workers, then stops and joins the blocking
 * pool.
 */
#include "runtime/runtime.hpp"

#include <atomic>
#include <boost/asio/experimental/channel_error.hpp>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "log/log.hpp"
#include "runtime/race.hpp"

namespace vantora::runtime {

namespace {

std::atomic<Runtime*> g_current{nullptr};

// The whole text must be a positive number: "8" gives 8, while "8x", "0", "-1" or a value too
// large for unsigned falls through to the hardware count. That count may be reported as 0, hence
// the minimum of one.
unsigned worker_count_from_environment() {
    if (const char* text = std::getenv("VANTORA_WORKER_THREADS")) {
        unsigned value = 0;
        const auto* end = text + std::strlen(text);
        auto [ptr, ec] = std::from_chars(text, end, value);
        if (ec == std::errc{} && ptr == end && value > 0) {
            return value;
        }
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime(std::optional<unsigned> workers)
    : m_io(), m_guard(m_io.get_executor()), m_blocking(8) {
    const unsigned n = workers.value_or(worker_count_from_environment());
    try {
        for (unsigned i = 0; i < n; ++i) {
            m_workers.emplace_back([this] { m_io.run(); });
        }
    } catch (...) {
        // The destructor doesn't run when a constructor throws, and destroying a joinable
        // std::thread terminates the process, so the workers already started are joined here.
        shutdown();
        throw;
    }
    g_current.store(this);
}

Runtime::~Runtime() {
    shutdown();

    // A failed exchange overwrites its expected value, hence the local copy. The pointer is
    // cleared only if it still names this runtime, so one constructed later stays current.
    Runtime* self = this;
    g_current.compare_exchange_strong(self, nullptr);
}

// Can be called again: joined workers have left the list, so a second call finds only those still
// to be joined. Stopping makes run() return without draining queued handlers.
void Runtime::shutdown() {
    m_guard.reset();
    m_io.stop();
    // Called from one of the workers, that worker cannot join itself: it stays in the list,
    // leaves run() once its handler returns, and a later call from another thread (the
    // destructor) joins it.
    std::erase_if(m_workers, [](std::thread& t) {
        if (t.get_id() == std::this_thread::get_id()) {
            return false;
        }
        if (t.joinable()) {
            t.join();
        }
        return true;
    });
    m_blocking.stop();
    m_blocking.join();
}

Runtime* Runtime::current() {
    return g_current.load();
}

asio::thread_pool& blocking_pool() {
    if (auto* rt = Runtime::current()) {
        return rt->blocking_pool();
    }
    // Created on first use, for callers that run while no runtime is published.
    static asio::thread_pool fallback(2);
    return fallback;
}

// Rethrows to recover the exception's type, so the pointer must not be null.
std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "알 수 없는 예외";
    }
}

void spawn(Executor executor, Task<void> task, std::string what) {
    spawn(std::move(executor), std::move(task), std::move(what), {});
}

void spawn(Executor executor, Task<void> task, std::string what,
           std::function<void(std::exception_ptr)> on_failure) {
    asio::co_spawn(
        own_strand(executor), std::move(task),
        [what = std::move(what), on_failure = std::move(on_failure)](std::exception_ptr error) {
            if (!error) {
                return;
            }
            log::error("VantoraHelper", "작업 실패 ({}): {}", what, describe(error));
            // The callback is optional and runs after the failure has been logged.
            if (on_failure) {
                on_failure(error);
            }
        });
}

namespace detail {

void note_race_loser(std::exception_ptr error) {
    if (!error) {
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        // Timers and sockets report cancellation with the first code, channels with the second.
        // Any other code, such as a connection reset, falls through to the log, as do exceptions
        // of other types.
        if (e.code() == asio::error::operation_aborted ||
            e.code() == asio::experimental::error::channel_cancelled) {
            return;  // the cancellation the race asked for
        }
    } catch (...) {
    }
    log::error("VantoraHelper", "작업 실패 (경합에서 진 쪽): {}", describe(error));
}

}  // namespace detail

}  // namespace vantora::runtime
