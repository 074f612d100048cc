/*
 * Runs HTTP transfers on one background thread around a libcurl multi handle. submit and cancel
 * queue a transfer under m_mutex and wake the thread; run drains both queues, lets libcurl work
 * and passes ended transfers to finish, which builds a Response or an Error. Transfer::complete
 * then posts that result to the waiting coroutine under the registry's mutex. The shutdown of an
 * execution context takes the same mutex, so a handler is either posted or destroyed there, not
 * both.
 */
#include "http/driver.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <cstring>

#include "log/log.hpp"

namespace vantora::http::detail {

namespace {

// Ties a Registry to an execution context's lifetime: asio shuts services down before the
// scheduler, so handlers destroyed here can still post their coroutine's unwinding.
class RegistryService : public boost::asio::execution_context::service {
  public:
    // use_service looks the service up by this id, which gives each context one RegistryService of
    // its own.
    static inline boost::asio::execution_context::id id;

    explicit RegistryService(boost::asio::execution_context& context)
        : boost::asio::execution_context::service(context),
          m_registry(std::make_shared<Registry>()) {}

    std::shared_ptr<Registry> registry() const { return m_registry; }

  private:
    // Takes the handlers out under the lock but destroys them after it is dropped, so whatever
    // their destruction runs may lock the mutex again. With alive false, the cancellations queued
    // here reach Transfer::complete and post nothing.
    void shutdown() override {
        std::vector<std::unique_ptr<Completion>> orphaned;
        std::vector<std::shared_ptr<Transfer>> transfers;
        {
            std::lock_guard lock(m_registry->mutex);
            m_registry->alive = false;
            for (auto& [raw, transfer] : m_registry->pending) {
                orphaned.push_back(std::move(transfer->completion));
                transfers.push_back(transfer);
            }
            m_registry->pending.clear();
        }
        if (auto* driver = Driver::instance()) {
            for (auto& t : transfers) {
                driver->cancel(t);
            }
        }
        orphaned.clear();
    }

    std::shared_ptr<Registry> m_registry;
};

Error error_from(CURLcode code, const Transfer& t) {
    std::string text = curl_easy_strerror(code);
    std::string detail = t.error_buffer;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
        detail.pop_back();
    }
    if (!detail.empty() && detail != text) {
        text += ": " + detail;
    }
    // CURLE_WRITE_ERROR is also what libcurl reports when a write callback refuses data. The
    // transfer's own fields tell a body over its limit and a failed file write from other write
    // errors, which end as Transport.
    if (code == CURLE_WRITE_ERROR && t.body_too_large) {
        return {Error::Kind::BodyTooLarge,
                fmt::format("응답 본문 크기 {} 초과", size_text(t.max_body))};
    }
    if (code == CURLE_WRITE_ERROR && t.write_error != 0) {
        return {Error::Kind::Write, std::strerror(t.write_error)};
    }
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return {Error::Kind::Timeout, text};
        case CURLE_TOO_MANY_REDIRECTS:
            return {Error::Kind::TooManyRedirects,
                    fmt::format("리다이렉트 {}회 초과", t.max_redirects)};
        default:
            return {Error::Kind::Transport, text};
    }
}

}  // namespace

Transfer::~Transfer() {
    release();
    curl_slist_free_all(headers);
}

// May run twice, as it does when the destructor follows an explicit call: handle and descriptor
// are reset once freed. run also reads a null easy as a transfer that is over.
void Transfer::release() {
    if (easy != nullptr) {
        curl_easy_cleanup(easy);
        easy = nullptr;
    }
    if (body_fd >= 0) {
        ::close(body_fd);
        body_fd = -1;
    }
}

// The caller must hold its own reference, because erasing from pending drops the registry's while
// the object is still in use.
void Transfer::complete(HttpResult<Response> result) {
    std::lock_guard lock(registry->mutex);
    registry->pending.erase(this);
    if (!registry->alive || !completion) {
        return;
    }
    // Posting under the lock: the context cannot start shutting down in between.
    completion->post(std::move(result));
    completion.reset();
}

std::shared_ptr<Registry> registry_of(const runtime::Executor& executor) {
    auto& context = boost::asio::query(executor, boost::asio::execution::context);
    return boost::asio::use_service<RegistryService>(context).registry();
}

namespace {
// Set once the driver has been destroyed at exit (a trivially destructible flag, so it can still
// be read by execution contexts that outlive the driver).
std::atomic<bool> g_driver_gone{false};
}  // namespace

// The static is built once, so a failed start is not tried again and later calls keep returning
// nullptr.
Driver* Driver::instance() {
    if (g_driver_gone.load()) {
        return nullptr;
    }
    // The constructor runs curl_global_init, which registers OpenSSL's exit handler; the driver
    // is therefore destroyed (thread joined, connections closed) before OpenSSL cleans up.
    static Driver driver;
    return driver.m_started ? &driver : nullptr;
}

// Starting from the body means that the members declared after m_thread, which run uses, exist
// before the thread does.
Driver::Driver() {
    m_started = start();
}

// The thread comes last because run uses m_multi at once. If it cannot be created, the destructor
// still frees the multi handle.
bool Driver::start() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return false;
    }
    m_multi = curl_multi_init();
    if (m_multi == nullptr) {
        return false;
    }
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// The flag goes up first, so contexts that shut down later get nullptr from instance. The multi
// handle is freed after the join, since run uses it until it returns.
Driver::~Driver() {
    g_driver_gone.store(true);
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        curl_multi_wakeup(m_multi);
        m_thread.join();
    }
    if (m_multi != nullptr) {
        curl_multi_cleanup(m_multi);
    }
}

void Driver::submit(std::shared_ptr<Transfer> transfer) {
    {
        std::lock_guard lock(m_mutex);
        m_to_add.push_back(std::move(transfer));
    }
    curl_multi_wakeup(m_multi);
}

void Driver::cancel(std::shared_ptr<Transfer> transfer) {
    // Set before queueing, so run drops a transfer that is still waiting in m_to_add instead of
    // starting it.
    transfer->cancel_requested = true;
    {
        std::lock_guard lock(m_mutex);
        m_to_cancel.push_back(std::move(transfer));
    }
    curl_multi_wakeup(m_multi);
}

void Driver::finish(const std::shared_ptr<Transfer>& t, CURLcode code) {
    // A body skipped on purpose also ends in a write error, yet it counts as a response with its
    // status and content type.
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t->body_skipped)) {
        Response response;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &response.status);
        const char* content_type = nullptr;
        // libcurl owns this string and frees it with the easy handle, so it is copied before
        // release.
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_TYPE, &content_type);
        if (content_type != nullptr) {
            response.content_type = content_type;
        }
        response.body = std::move(t->body);
        response.body_size = t->received;
        // Closed before the caller resumes, so a file it renames next is complete.
        t->release();
        t->complete(std::move(response));
    } else {
        auto error = error_from(code, *t);
        t->release();
        t->complete(std::move(error));
    }
}

void Driver::run() {
    for (;;) {
        std::vector<std::shared_ptr<Transfer>> to_add;
        std::vector<std::shared_ptr<Transfer>> to_cancel;
        bool stop = false;
        {
            // Swapping keeps the lock short: submit and cancel do not wait while libcurl works.
            std::lock_guard lock(m_mutex);
            to_add.swap(m_to_add);
            to_cancel.swap(m_to_cancel);
            stop = m_stop;
        }
        for (auto& t : to_add) {
            if (t->cancel_requested) {
                t->complete(Error{Error::Kind::Cancelled, "request cancelled"});
                t->release();
                continue;
            }
            const CURLMcode added = curl_multi_add_handle(m_multi, t->easy);
            if (added != CURLM_OK) {
                t->complete(Error{Error::Kind::Setup, curl_multi_strerror(added)});
                t->release();
                continue;
            }
            m_active.emplace(t->easy, t);
        }
        // Cancellations come after additions, so a transfer submitted and cancelled in the same
        // round is found in m_active.
        for (auto& t : to_cancel) {
            if (t->easy == nullptr) {
                continue;  // finished or cancelled already
            }
            auto it = m_active.find(t->easy);
            // A cancel can be drained before the submit of the same transfer; cancel_requested
            // then stops it when it is added.
            if (it == m_active.end()) {
                continue;
            }
            m_active.erase(it);
            curl_multi_remove_handle(m_multi, t->easy);
            t->complete(Error{Error::Kind::Cancelled, "request cancelled"});
            t->release();
        }
        // Checked after both queues are drained, so transfers queued before the stop are completed
        // too, here or in the loop at the end.
        if (stop) {
            break;
        }

        int running = 0;
        curl_multi_perform(m_multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            // The message is no longer valid after curl_multi_remove_handle, so handle and code
            // are copied first.
            CURL* easy = message->easy_handle;
            const CURLcode code = message->data.result;
            auto it = m_active.find(easy);
            curl_multi_remove_handle(m_multi, easy);
            if (it == m_active.end()) {
                continue;
            }
            auto t = std::move(it->second);
            m_active.erase(it);
            finish(t, code);
        }
        // Sleeps for at most a second. A wakeup sent before the poll begins makes it return at
        // once, so a transfer queued since the swap above does not wait.
        curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
    }

    // Process exit: whatever is still running is abandoned.
    for (auto& [easy, t] : m_active) {
        curl_multi_remove_handle(m_multi, easy);
        t->complete(Error{Error::Kind::Cancelled, "request cancelled"});
        t->release();
    }
    m_active.clear();
}

}  // namespace vantora::http::detail
