#pragma once
// HTTP(S) client over libcurl's multi interface. One driver thread serves every transfer of the
// process; callers await results on their own executor and never block a runtime worker. A
// transfer is aborted at once when the awaiting coroutine is cancelled (for example by a stop
// signal through `||`, or by runtime::with_timeout).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

namespace vantora::http {

class ProxyResolver;
struct Proxy;

using Headers = std::vector<std::pair<std::string, std::string>>;
/// Form fields, sent as application/x-www-form-urlencoded in this order.
using Form = std::vector<std::pair<std::string, std::string>>;

struct ClientOptions {
    /// Total time for one request: connecting, sending and reading the whole body.
    std::chrono::milliseconds timeout{std::chrono::seconds(10)};
    bool follow_redirects = true;
    /// Redirects followed at most; one more fails with the text "리다이렉트 10회 초과"
    /// (with this limit's number in place of 10).
    long max_redirects = 10;
    /// Verify the server's certificate and host name. SSL_CERT_FILE, when set, names an extra
    /// trusted CA file.
    bool verify_tls = true;
    /// Sent with every request.
    Headers default_headers{};
    /// Where each request's proxy comes from (http/proxy.hpp); null: ProxyResolver::system().
    std::shared_ptr<ProxyResolver> proxy{};
};

/// Body limits by purpose. A server that sends more has failed: the request ends at the limit
/// with Error::Kind::BodyTooLarge, so a broken or hostile server cannot fill the agent's memory.
/// Texts and lists (equipment list, device pages, account, file list, public address, /set).
inline constexpr std::uint64_t k_text_body_limit = std::uint64_t{4} << 20;
/// Pictures (the window background, 398 by 485 points): a large photograph still fits.
inline constexpr std::uint64_t k_picture_body_limit = std::uint64_t{8} << 20;

struct Response {
    long status = 0;
    std::string content_type{};
    /// Raw body bytes; empty when the body was not read or went to a file (see RequestOptions).
    std::string body{};
    /// Body bytes received (kept in `body` or written to RequestOptions::body_fd).
    std::uint64_t body_size = 0;

    bool success() const { return status >= 200 && status <= 299; }
    /// "404 Not Found": the status number and its standard reason phrase.
    std::string status_text() const;
    /// The body decoded with the charset of the Content-Type (UTF-8 when it names none or an
    /// unknown one), undecodable bytes replaced by U+FFFD.
    std::string text() const;
};

struct Error {
    enum class Kind { Transport, Timeout, TooManyRedirects, Cancelled, Setup, BodyTooLarge, Write };
    Kind kind = Kind::Transport;
    /// Human-readable description (curl's own text, "리다이렉트 10회 초과", "응답 본문 크기 4 MiB
    /// 초과", or the system's text for a failed write to RequestOptions::body_fd).
    std::string text;
    std::string message() const { return text; }

    friend bool operator==(const Error&, const Error&) = default;
    // Lets HttpResult<T>::value() throw on a missing value (a programming error).
    [[noreturn]] friend void throw_exception_from_error(const Error& e,
                                                        const boost::source_location&) {
        throw std::runtime_error(e.text);
    }
};

template <class T>
using HttpResult = Result<T, Error>;

struct RequestOptions {
    /// When false, the body of a response whose status is outside 200..299 is not read.
    bool read_body_on_error = true;
    /// Body bytes accepted at most; one more fails the request with Kind::BodyTooLarge and the
    /// text "응답 본문 크기 4 MiB 초과" (with this limit in place of 4 MiB).
    std::uint64_t max_body = k_text_body_limit;
    /// When not -1: the body is written to this descriptor as it arrives instead of being kept,
    /// so memory stays flat whatever its size. The client writes through its own duplicate of the
    /// descriptor, which it closes when the transfer ends, so the caller may close its own at any
    /// time (also when the request is cancelled). A failed write fails the request (Kind::Write).
    int body_fd = -1;
};

/// "4 MiB", "512 KiB", "1000 bytes": a byte count as the limit texts show it.
std::string size_text(std::uint64_t bytes);

class Client : public std::enable_shared_from_this<Client> {
  public:
    /// Fails (Kind::Setup) when libcurl cannot be initialised.
    static HttpResult<std::shared_ptr<Client>> create(ClientOptions options);

    runtime::Task<HttpResult<Response>> get(std::string url, RequestOptions options = {});
    runtime::Task<HttpResult<Response>> post_form(std::string url, Form fields,
                                                  RequestOptions options = {});

    const ClientOptions& options() const { return m_options; }

  private:
    explicit Client(ClientOptions options) : m_options(std::move(options)) {}
    runtime::Task<HttpResult<Response>> perform(std::string url,
                                                std::optional<std::string> form_body,
                                                RequestOptions options);
    runtime::Task<HttpResult<Response>> perform_via(std::string url,
                                                    std::optional<std::string> form_body,
                                                    RequestOptions options, const Proxy& proxy);

    ClientOptions m_options;
    /// SSL_CERT_FILE as it was when the client was created.
    std::string m_ca_file;
};

/// The standard reason phrase of a status code ("Not Found"); empty for unknown codes.
std::string_view reason_phrase(long status);

/// Body bytes to UTF-8 text using the charset parameter of a Content-Type value.
std::string decode_text(std::string_view body, std::string_view content_type);

/// application/x-www-form-urlencoded encoding of the fields, in order.
std::string encode_form(const Form& fields);

}  // namespace vantora::http
