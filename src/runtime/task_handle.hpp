#pragma once
// A started task whose outcome can be awaited later, in any order: tasks are started all at once
// and joined one by one. A task that ends with an exception is logged like any spawned task and
// joins as nullopt, so one failing task does not end the others' joiner.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "log/log.hpp"
#include "runtime/runtime.hpp"

namespace vantora::runtime {

template <class T>
class TaskHandle {
    using Channel =
        asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)>;

  public:
    /// Starts `task` at once on a strand of its own over `executor`; `what` names it in the
    /// log line of an exception.
    TaskHandle(Executor executor, Task<T> task, std::string what)
        : m_done(std::make_shared<Channel>(executor, 1)) {
        asio::co_spawn(own_strand(executor), std::move(task),
                       [done = m_done, what = std::move(what)](std::exception_ptr error, T value) {
                           std::optional<T> out;
                           if (error) {
                               log::error("VantoraHelper", "작업 실패 ({}): {}", what,
                                          describe(error));
                           } else {
                               out.emplace(std::move(value));
                           }
                           done->try_send(boost::system::error_code{}, std::move(out));
                       });
    }

    /// The task's result; nullopt when it failed.
    Task<std::optional<T>> join() {
        auto [ec, value] = co_await m_done->async_receive(asio::as_tuple(asio::use_awaitable));
        if (ec) {
            co_return std::nullopt;
        }
        co_return std::move(value);
    }

  private:
    std::shared_ptr<Channel> m_done;
};

}  // namespace vantora::runtime
