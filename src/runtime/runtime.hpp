#pragma once
// The task runtime: a multi-threaded Asio io_context (the worker threads every background task
// runs on) and a separate pool for blocking work (file writes and other calls that may stall).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

namespace vantora::runtime {

namespace asio = boost::asio;
using Executor = asio::any_io_executor;
template <class T = void>
using Task = asio::awaitable<T>;

class Runtime {
  public:
    /// Worker count: `workers` if given, else VANTORA_WORKER_THREADS when it holds a positive
    /// number, else one per logical processor. Throws std::system_error when a thread cannot start.
    explicit Runtime(std::optional<unsigned> workers = std::nullopt);
    ~Runtime();  // stops every task and joins every thread
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Executor executor() { return m_io.get_executor(); }
    asio::thread_pool& blocking_pool() { return m_blocking; }
    unsigned worker_count() const { return static_cast<unsigned>(m_workers.size()); }

    /// Stops the workers and waits for them (idempotent; the destructor calls it).
    void shutdown();

    /// The runtime created last and still alive (run_blocking uses its pool).
    static Runtime* current();

  private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    asio::thread_pool m_blocking;
    std::vector<std::thread> m_workers;
};

/// The pool for blocking calls: the current runtime's, or, where no runtime exists (a test on a
/// bare io_context), a small one of the process's, whose threads are joined at exit.
asio::thread_pool& blocking_pool();

/// A strand of its own over `executor`, for a task tree to run on. The branches of `||`,
/// `race` and `with_timeout` run on the executor of the coroutine that starts them, and they
/// cancel each other through Asio's cancellation slots, which are not safe to use from two
/// threads at once: on a strand a tree's coroutines never run at the same time. Serialised
/// with `executor` too when that is a strand already.
inline Executor own_strand(const Executor& executor) {
    return asio::make_strand(executor);
}

/// Starts `task` on a strand of its own over `executor`; an exception that escapes it is logged
/// (target VantoraHelper, naming `what`) instead of ending the process. Every task the agent starts
/// goes through here.
void spawn(Executor executor, Task<void> task, std::string what);
/// The same, and `on_failure` then runs on `executor` with the exception, to undo what the
/// task left half done.
void spawn(Executor executor, Task<void> task, std::string what,
           std::function<void(std::exception_ptr)> on_failure);

/// The text of an exception for a log line: its what(), or a fixed text for other types.
std::string describe(std::exception_ptr error);

/// Runs `fn` on the blocking pool of the current runtime and resumes the caller on its own
/// executor with the result. Exceptions thrown by `fn` are rethrown in the caller.
template <class Fn>
Task<std::invoke_result_t<Fn>> run_blocking(Fn fn) {
    using R = std::invoke_result_t<Fn>;
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    using Signature = void(std::exception_ptr, std::optional<Stored>);
    auto caller = co_await asio::this_coro::executor;
    auto initiate = [&fn, caller](auto handler) {
        auto work = [fn = std::move(fn), caller, handler = std::move(handler)]() mutable {
            std::exception_ptr error;
            std::optional<Stored> result;
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    result.emplace();
                } else {
                    result.emplace(fn());
                }
            } catch (...) {
                error = std::current_exception();
            }
            asio::post(caller,
                       [handler = std::move(handler), error, result = std::move(result)]() mutable {
                           std::move(handler)(error, std::move(result));
                       });
        };
        asio::post(blocking_pool(), std::move(work));
    };
    auto result = co_await asio::async_initiate<const asio::use_awaitable_t<>&, Signature>(
        std::move(initiate), asio::use_awaitable);
    if constexpr (!std::is_void_v<R>) {
        co_return std::move(*result);
    }
}

}  // namespace vantora::runtime
