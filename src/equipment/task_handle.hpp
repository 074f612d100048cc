#pragma once
// A started task whose outcome can be awaited later, in any order: tasks are started all at once
// and joined one by one. A task that ends with an exception joins as nullopt.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "runtime/runtime.hpp"

namespace vantora::equipment {

template <class T>
class TaskHandle {
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                                       std::optional<T>)>;

  public:
    /// Starts `task` on `executor` at once.
    TaskHandle(runtime::Executor executor, runtime::Task<T> task)
        : m_done(std::make_shared<Channel>(executor, 1)) {
        boost::asio::co_spawn(executor, std::move(task),
                              [done = m_done](std::exception_ptr error, T value) {
                                  std::optional<T> out;
                                  if (!error) {
                                      out.emplace(std::move(value));
                                  }
                                  done->try_send(boost::system::error_code{}, std::move(out));
                              });
    }

    /// The task's result; nullopt when it failed.
    runtime::Task<std::optional<T>> join() {
        auto [ec, value] =
            co_await m_done->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec) {
            co_return std::nullopt;
        }
        co_return std::move(value);
    }

  private:
    std::shared_ptr<Channel> m_done;
};

}  // namespace vantora::equipment
