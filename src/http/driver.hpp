#pragma once
// Internals of the HTTP client: the process-wide libcurl multi driver thread, one transfer's
// state, and the per-execution-context registry of awaiting handlers.
//
// Threads: a Transfer's curl fields are touched by the creating coroutine until it is submitted,
// then only by the driver thread. Its completion handler is guarded by the registry's mutex, so
// exactly one of "driver completes" and "execution context shuts down" takes it.
#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/client.hpp"

namespace vantora::http::detail {

/// The awaiting coroutine's handler, type-erased; post() schedules it on its own executor.
class Completion {
  public:
    virtual ~Completion() = default;
    virtual void post(HttpResult<Response> result) = 0;
};

struct Transfer;

/// Pending transfers of one execution context (io_context). When the context shuts down, their
/// handlers are destroyed there and then, and the transfers are cancelled.
struct Registry {
    std::mutex mutex;
    bool alive = true;
    std::unordered_map<Transfer*, std::shared_ptr<Transfer>> pending;
};

struct Transfer : std::enable_shared_from_this<Transfer> {
    ~Transfer();

    // Set up before submission; then owned by the driver thread.
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string post_body;
    char error_buffer[CURL_ERROR_SIZE] = {};
    long max_redirects = 0;
    bool read_body_on_error = true;
    bool status_checked = false;
    bool body_skipped = false;
    std::string body;
    std::uint64_t max_body = 0;
    std::uint64_t received = 0;
    bool body_too_large = false;
    /// The transfer's own duplicate of RequestOptions::body_fd (-1: keep the body in memory).
    int body_fd = -1;
    /// errno of a failed write to body_fd (0: none).
    int write_error = 0;

    std::atomic<bool> cancel_requested{false};

    // Guarded by registry->mutex.
    std::shared_ptr<Registry> registry;
    std::unique_ptr<Completion> completion;

    /// Hands the result to the awaiting coroutine (once; later calls do nothing).
    void complete(HttpResult<Response> result);
    /// Frees the easy handle (and its connection's buffers) and closes body_fd: the transfer is
    /// over, whoever still holds a reference to it.
    void release();
};

class Driver {
  public:
    /// The process-wide driver, started on first use; nullptr when libcurl cannot be set up.
    static Driver* instance();

    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    /// Starts a transfer (its easy handle fully set up).
    void submit(std::shared_ptr<Transfer> transfer);
    /// Aborts a transfer at once: its easy handle is removed and freed, and it completes with
    /// Error::Kind::Cancelled unless it has already completed.
    void cancel(std::shared_ptr<Transfer> transfer);

  private:
    Driver();
    bool start();
    void run();
    void finish(const std::shared_ptr<Transfer>& transfer, CURLcode code);

    CURLM* m_multi = nullptr;
    std::thread m_thread;
    bool m_started = false;

    std::mutex m_mutex;  // guards the three fields below
    std::vector<std::shared_ptr<Transfer>> m_to_add;
    std::vector<std::shared_ptr<Transfer>> m_to_cancel;
    bool m_stop = false;

    // Driver thread only.
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> m_active;
};

/// The registry of the execution context that `executor` belongs to.
std::shared_ptr<Registry> registry_of(const runtime::Executor& executor);

}  // namespace vantora::http::detail
