#pragma once
// A real HTTP(S) server on loopback for tests: tests/peers/https_peer.py run as a child process,
// answering from routes the test sets and logging every request it receives.
//
//   test::trust_test_ca();                 // before creating clients
//   test::HttpsPeer peer;
//   peer.set_route("/list", {.body = "ok"});
//   ... client->get(peer.url("/list")) ...
//   EXPECT_EQ(peer.requests().at(0).method, "GET");
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support.hpp"

namespace vantora::test {

/// One answer of the peer. Exactly one of body / body_file is used (body_file when set).
struct Route {
    int status = 200;
    /// Raw body bytes (any encoding).
    std::string body{};
    /// Absolute path of a file whose content is the body.
    std::string body_file{};
    std::string content_type = "text/plain; charset=utf-8";
    /// Extra response headers.
    std::vector<std::pair<std::string, std::string>> headers{};
    /// Wait before answering.
    std::chrono::milliseconds delay{0};
    /// When set: a 302 with this Location (status stays as given when not 200).
    std::string redirect{};
    /// When set: the body goes out chunked, `chunk_size` bytes at a time with this pause between.
    std::optional<std::chrono::milliseconds> chunked_delay{};
    int chunk_size = 16;
    /// Close the connection without any answer.
    bool drop = false;
    /// The body (64 KiB of "x" when empty) sent over and over, chunked, until the client leaves.
    bool endless = false;
};

/// One request as the peer saw it.
struct PeerRequest {
    std::string method;
    std::string path;
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;
    /// Raw body bytes.
    std::string body;
    /// The urlencoded form fields in order (empty when the body is not a form).
    std::vector<std::pair<std::string, std::string>> form;

    /// The first header of that name (case-insensitive); "" when absent.
    std::string header(std::string_view name) const;
};

class HttpsPeer {
  public:
    /// Starts the peer on a free loopback port: HTTPS with a certificate signed by the test CA, or
    /// plain HTTP when `plain` is true. `port` 0 picks a free one (a fixed port is for tests that
    /// run in their own network namespace). Throws when it does not come up.
    explicit HttpsPeer(bool plain = false, unsigned short port = 0);
    ~HttpsPeer();
    HttpsPeer(const HttpsPeer&) = delete;
    HttpsPeer& operator=(const HttpsPeer&) = delete;

    unsigned short port() const { return m_port; }
    /// "https://127.0.0.1:<port><path>" ("http://" for a plain peer).
    std::string url(std::string_view path) const;
    /// The same with "localhost" as the host name.
    std::string localhost_url(std::string_view path) const;

    /// The answer for every request to `path` (path without query, or path?query exactly).
    void set_route(const std::string& path, Route route);
    /// One answer per successive request; the last repeats. Each call starts from the first.
    void set_routes(const std::string& path, std::vector<Route> routes);
    void remove_route(const std::string& path);

    /// Requests received so far, in arrival order.
    std::vector<PeerRequest> requests() const;
    void clear_requests();

    /// The CA certificate (PEM) that signs every peer's certificate; made once per test process.
    static std::filesystem::path ca_file();

  private:
    void write_routes();

    TempDir m_dir;
    bool m_plain;
    unsigned short m_port = 0;
    int m_generation = 0;
    std::map<std::string, std::string> m_routes;  // path -> JSON text of its answer(s)
    std::unique_ptr<Process> m_process;
};

/// Points SSL_CERT_FILE at the test CA so clients created afterwards trust the peers.
void trust_test_ca();

/// Removes SSL_CERT_FILE again.
void untrust_test_ca();

}  // namespace vantora::test
