/*
 * Runs HTTP GET and form POST requests as coroutines over libcurl. Both kinds of request first
 * settle on a proxy, then fill a shared transfer object with the curl handle, the limits and the
 * body, and hand it to the driver. The curl callbacks work on that object: they collect the body
 * in memory or in a file and record why they stopped a transfer early. The awaiting coroutine is
 * resumed through a completion stored in the transfer before it is submitted, and cancellation
 * reaches the driver through a weak reference to the same object.
 */
#include "http/client.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "http/driver.hpp"
#include "http/proxy.hpp"
#include "log/log.hpp"
#include "text/ascii.hpp"

namespace vantora::http {

namespace asio = boost::asio;

namespace {

constexpr std::string_view k_target = "VantoraHelper::http";

// Hides the concrete handler type behind detail::Completion. The tracked work keeps the handler's
// execution context from running out of work while the transfer is pending and nothing else is
// queued there.
template <class Handler>
class CompletionFor final : public detail::Completion {
  public:
    explicit CompletionFor(Handler handler)
        : m_handler(std::move(handler)),
          m_work(asio::prefer(asio::get_associated_executor(m_handler),
                              asio::execution::outstanding_work.tracked)) {}

    // Good for one call only, since the handler is moved out. Posting means the handler never runs
    // inside the caller's stack, and the work moves along so that it lasts until the handler is
    // done.
    void post(HttpResult<Response> result) override {
        auto executor = asio::get_associated_executor(m_handler);
        asio::post(executor,
                   [handler = std::move(m_handler), result = std::move(result),
                    work = std::move(m_work)]() mutable { std::move(handler)(std::move(result)); });
    }

  private:
    Handler m_handler;
    runtime::Executor m_work;
};

// Installed in the awaiting coroutine's cancellation slot. Holds the transfer weakly: once the
// transfer is gone, a late cancellation does nothing.
struct CancelTransfer {
    std::weak_ptr<detail::Transfer> transfer;
    void operator()(asio::cancellation_type) const {
        // The lock gives a strong reference, so the transfer can't vanish between this check and
        // the driver's cancel.
        if (auto t = transfer.lock()) {
            if (auto* driver = detail::Driver::instance()) {
                driver->cancel(std::move(t));
            }
        }
    }
};

// libcurl takes any return value other than the chunk's size as a write error and aborts. The flag
// or errno set before each `return 0` is what tells these deliberate stops apart.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<detail::Transfer*>(user);
    if (!t->read_body_on_error && !t->status_checked) {
        t->status_checked = true;
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) {
            t->body_skipped = true;
            return 0;  // ends the transfer; the response is kept without its body
        }
    }
    const std::size_t n = size * count;
    // `received` never passes `max_body`, so the subtraction can't wrap, while adding `n` first
    // could overflow. With a limit of 100 and 90 received, a chunk of 10 passes; one of 11 is
    // refused whole.
    if (n > t->max_body - t->received) {
        t->body_too_large = true;
        return 0;  // ends the transfer at the limit
    }
    t->received += n;
    if (t->body_fd < 0) {
        if (t->body.size() + n > t->body.capacity()) {
            // Grows as usual, but never past the limit: a body at its limit costs the limit.
            const std::uint64_t wanted =
                std::max<std::uint64_t>(std::uint64_t{t->body.capacity()} * 2, t->body.size() + n);
            // The cap still leaves room for this chunk, because the limit was checked above. With
            // a capacity of 1 MiB and a limit of 1.5 MiB, doubling would ask for 2 MiB and 1.5 MiB
            // is reserved.
            t->body.reserve(static_cast<std::size_t>(std::min(wanted, t->max_body)));
        }
        t->body.append(data, n);
        return n;
    }
    // A local file: the write goes to the page cache and returns at once, so the driver thread
    // is not held up the way a network wait would hold it.
    for (std::size_t done = 0; done < n;) {
        // A write may take only part of the chunk, so the loop goes on from `done` until all of it
        // is stored.
        const auto written = ::write(t->body_fd, data + done, n - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            t->write_error = errno;
            return 0;
        }
        done += static_cast<std::size_t>(written);
    }
    return n;
}

// "https://user:pw@host" anywhere in a line of curl's own text → credentials masked.
std::string redact_text(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto scheme = text.find("://", pos);
        if (scheme == std::string_view::npos) {
            break;
        }
        auto start = scheme;
        while (start > pos &&
               (std::isalnum(static_cast<unsigned char>(text[start - 1])) ||
                text[start - 1] == '+' || text[start - 1] == '-' || text[start - 1] == '.')) {
            --start;
        }
        auto end = text.find_first_of(" \t\r\n'\"<>", scheme);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        out.append(text.substr(pos, start - pos));
        out.append(log::redact_url(text.substr(start, end - start)));
        pos = end;
    }
    out.append(text.substr(pos));
    return out;
}

int on_debug(CURL*, curl_infotype type, char* data, size_t size, void*) {
    // Only libcurl's own remarks: header and data traffic can carry cookies and passwords.
    if (type == CURLINFO_TEXT) {
        std::string_view line(data, size);
        // The line is not null-terminated and usually carries its own line end, which the log
        // entry doesn't need.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        log::debug("curl", "{}", redact_text(line));
    }
    return 0;
}

}  // namespace

// Picks the largest unit that divides the size exactly, so the text is never rounded: 2048 gives
// "2 KiB", 1536 gives "1536 bytes" and 0 gives "0 bytes".
std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024;
    if (bytes >= kib * kib * kib && bytes % (kib * kib * kib) == 0) {
        return fmt::format("{} GiB", bytes / (kib * kib * kib));
    }
    if (bytes >= kib * kib && bytes % (kib * kib) == 0) {
        return fmt::format("{} MiB", bytes / (kib * kib));
    }
    if (bytes >= kib && bytes % kib == 0) {
        return fmt::format("{} KiB", bytes / kib);
    }
    return fmt::format("{} bytes", bytes);
}

HttpResult<std::shared_ptr<Client>> Client::create(ClientOptions options) {
    if (detail::Driver::instance() == nullptr) {
        return Error{Error::Kind::Setup, "libcurl could not be initialised"};
    }
    std::shared_ptr<Client> client(new Client(std::move(options)));
    // Read once per client, so a later change of the variable doesn't affect this one. An empty
    // value counts as unset.
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
        client->m_ca_file = ca;
    }
    return client;
}

runtime::Task<HttpResult<Response>> Client::get(std::string url, RequestOptions options) {
    // Keeps the client alive while the coroutine is suspended, since perform() goes on using its
    // members. The client must therefore be owned by a shared_ptr, as create() provides.
    auto self = shared_from_this();
    // An absent body makes the request a GET; a present one, even if empty, makes it a POST.
    auto get = perform(std::move(url), std::optional<std::string>(), options);
    co_return co_await std::move(get);
}

runtime::Task<HttpResult<Response>> Client::post_form(std::string url, Form fields,
                                                      RequestOptions options) {
    auto self = shared_from_this();
    // The fields go as soon as they are encoded: a report's form can be hundreds of MiB.
    std::optional<std::string> body = encode_form(fields);
    Form().swap(fields);
    auto post = perform(std::move(url), std::move(body), options);
    co_return co_await std::move(post);
}

namespace {

// The request goes through `proxy`, or explicitly direct: libcurl would otherwise read the
// *_proxy variables on its own, behind the resolver's back. The credentials go into their own
// options, never into a URL that could be logged.
void apply_proxy(CURL* e, const Proxy& proxy) {
    if (proxy.direct()) {
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        return;
    }
    // A local string is enough: libcurl copies string options such as these when they are set.
    const auto url = proxy.url();
    curl_easy_setopt(e, CURLOPT_PROXY, url.c_str());
    if (!proxy.user.empty()) {
        curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
        curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
    }
}

// A transport failure through a proxy names the proxy (host and port only).
HttpResult<Response> name_proxy(HttpResult<Response> result, const Proxy& proxy) {
    // Only transport errors and time-outs can be the proxy's doing. Successes, direct requests and
    // other kinds of error pass through unchanged.
    if (result || proxy.direct() ||
        (result.error().kind != Error::Kind::Transport &&
         result.error().kind != Error::Kind::Timeout)) {
        return result;
    }
    auto error = result.error();
    error.text += " (프록시 " + proxy.label() + ")";
    return error;
}

}  // namespace

runtime::Task<HttpResult<Response>> Client::perform(std::string url,
                                                    std::optional<std::string> form_body,
                                                    RequestOptions options) {
    auto resolver = m_options.proxy ? m_options.proxy : ProxyResolver::system();
    auto resolving = resolver->resolve(url);
    // Lives in this coroutine's frame, which outlasts perform_via(), so that one can take it by
    // reference.
    const Proxy proxy = co_await std::move(resolving);
    auto via = perform_via(std::move(url), std::move(form_body), options, proxy);
    auto result = co_await std::move(via);
    co_return name_proxy(std::move(result), proxy);
}

runtime::Task<HttpResult<Response>> Client::perform_via(std::string url,
                                                        std::optional<std::string> form_body,
                                                        RequestOptions options,
                                                        const Proxy& proxy) {
    auto* driver = detail::Driver::instance();
    auto t = std::make_shared<detail::Transfer>();
    t->easy = curl_easy_init();
    if (driver == nullptr || t->easy == nullptr) {
        co_return Error{Error::Kind::Setup, "libcurl could not be initialised"};
    }
    log::debug(k_target, "{} {}{}", form_body ? "POST" : "GET", log::redact_url(url),
               proxy.direct() ? std::string() : " (프록시 " + proxy.label() + ")");
    if (options.body_fd >= 0) {
        // The transfer gets a descriptor of its own, so the caller may close the original at any
        // time. Both share one file offset: the body lands at the caller's current position and
        // moves it.
        t->body_fd = ::fcntl(options.body_fd, F_DUPFD_CLOEXEC, 0);
        if (t->body_fd < 0) {
            co_return Error{Error::Kind::Write, std::strerror(errno)};
        }
    }
    t->max_body = options.max_body;

    CURL* e = t->easy;
    t->max_redirects = m_options.max_redirects;
    t->read_body_on_error = options.read_body_on_error;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which don't mix with several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // libcurl keeps this pointer and the WRITEDATA one below without copying, so both point into
    // the transfer rather than this frame.
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    // Covers the whole transfer, body and redirects included, but not the proxy lookup, which is
    // over by now.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(m_options.timeout.count()));
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, m_options.follow_redirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, m_options.max_redirects);
    if (!m_options.verify_tls) {
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    apply_proxy(e, proxy);
    if (!m_ca_file.empty()) {
        // Replaces only the CA bundle file; the CA folder keeps the system's certificates.
        curl_easy_setopt(e, CURLOPT_CAINFO, m_ca_file.c_str());
    }
    // libcurl calls the debug function only with VERBOSE on, so both are set together, and neither
    // when the log would drop the lines.
    if (log::enabled("curl", log::Level::debug)) {
        curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &on_debug);
        curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    }

    if (form_body) {
        // POSTFIELDS is not copied by libcurl, so the bytes must stay in the transfer, unchanged,
        // until it ends. The explicit size spares libcurl a strlen() and lets the body hold null
        // bytes.
        t->post_body = std::move(*form_body);
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(t->post_body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->post_body.c_str());
        t->headers =
            curl_slist_append(t->headers, "Content-Type: application/x-www-form-urlencoded");
    }
    for (const auto& [name, value] : m_options.default_headers) {
        // A form already has its Content-Type from above; a default one would be sent as a second
        // header.
        if (form_body && vantora::text::equals_ascii_ignore_case(name, "Content-Type")) {
            continue;
        }
        // "Name;" is curl's way of sending a header with an empty value.
        const auto line = value.empty() ? name + ";" : name + ": " + value;
        t->headers = curl_slist_append(t->headers, line.c_str());
    }
    // libcurl keeps the list by pointer too, which is why it belongs to the transfer.
    if (t->headers != nullptr) {
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    }

    auto initiate = [t, driver](auto handler) {
        using Handler = decltype(handler);
        // Fetched before the handler is moved into the completion below, as is its executor.
        auto slot = asio::get_associated_cancellation_slot(handler);
        t->registry =
            detail::registry_of(asio::get_associated_executor(handler, runtime::Executor{}));
        {
            std::lock_guard lock(t->registry->mutex);
            t->completion = std::make_unique<CompletionFor<Handler>>(std::move(handler));
            t->registry->pending.emplace(t.get(), t);
        }
        if (slot.is_connected()) {
            // Connected before the submit, so a cancellation can't fall into a gap in which the
            // transfer runs but nothing listens.
            slot.template emplace<CancelTransfer>(CancelTransfer{t});
        }
        // Has to come last: the transfer may finish on the driver's thread at once, and by then
        // its completion and registry entry must exist.
        driver->submit(t);
    };
    // The result is the handler's only argument, with no error_code before it, so failed requests
    // come back as values and are not thrown by the co_await.
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                            void(HttpResult<Response>)>(std::move(initiate),
                                                                        asio::use_awaitable);
}

}  // namespace vantora::http
