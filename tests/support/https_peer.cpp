#include "https_peer.hpp"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "text/ascii.hpp"

namespace vantora::test {

namespace {

// The CA and server key pair, made with the openssl tool into a folder that lives as long as the
// test process.
struct TestPki {
    TempDir dir;
    std::filesystem::path ca;
    std::filesystem::path cert;
    std::filesystem::path key;

    TestPki() {
        const auto& d = dir.path();
        ca = d / "ca.pem";
        cert = d / "server.pem";
        key = d / "server.key";
        const auto ext = d / "server.ext";
        write_file(ext,
                   "basicConstraints=CA:FALSE\n"
                   "keyUsage=critical,digitalSignature,keyEncipherment\n"
                   "extendedKeyUsage=serverAuth\n"
                   "subjectAltName=IP:127.0.0.1,DNS:localhost,IP:::1\n"
                   "subjectKeyIdentifier=hash\n"
                   "authorityKeyIdentifier=keyid\n");
        const std::string ec = "ec_paramgen_curve:prime256v1";
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout",
                 (d / "ca.key").string(), "-out", ca.string(), "-days", "3650", "-subj",
                 "/CN=Loopback Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                 "keyUsage=critical,keyCertSign,cRLSign"});
        openssl({"req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", key.string(), "-out",
                 (d / "server.csr").string(), "-subj", "/CN=localhost"});
        openssl({"x509", "-req", "-in", (d / "server.csr").string(), "-CA", ca.string(), "-CAkey",
                 (d / "ca.key").string(), "-CAcreateserial", "-out", cert.string(), "-days", "3650",
                 "-extfile", ext.string()});
    }

    void openssl(std::vector<std::string> args) {
        args.insert(args.begin(), "openssl");
        const auto log = dir.path() / "openssl.log";
        Process p(args, {}, log);
        if (p.wait(std::chrono::seconds(30)) != 0) {
            throw std::runtime_error("openssl failed: " + read_file(log));
        }
    }
};

const TestPki& pki() {
    static const TestPki instance;
    return instance;
}

std::string to_hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

nlohmann::json to_json(const Route& r) {
    nlohmann::json j;
    j["status"] = (!r.redirect.empty() && r.status == 200) ? 302 : r.status;
    if (!r.body_file.empty()) {
        j["body_file"] = r.body_file;
    } else {
        j["body_hex"] = to_hex(r.body);
    }
    j["content_type"] = r.content_type;
    auto headers = nlohmann::json::object();
    for (const auto& [name, value] : r.headers) {
        headers[name] = value;
    }
    j["headers"] = headers;
    if (r.delay.count() > 0) {
        j["delay"] = static_cast<double>(r.delay.count()) / 1000.0;
    }
    if (!r.redirect.empty()) {
        j["redirect"] = r.redirect;
    }
    if (r.chunked_delay) {
        j["chunked_delay"] = static_cast<double>(r.chunked_delay->count()) / 1000.0;
        j["chunk_size"] = r.chunk_size;
    }
    if (r.endless) {
        j["endless"] = true;
    }
    if (r.drop) {
        j["drop"] = true;
    }
    return j;
}

}  // namespace

std::string PeerRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (vantora::text::equals_ascii_ignore_case(k, name)) {
            return v;
        }
    }
    return {};
}

HttpsPeer::HttpsPeer(bool plain, unsigned short port) : m_plain(plain) {
    write_routes();
    const auto out = m_dir.path() / "peer.out";
    // The system interpreter directly: version-manager shims on PATH can add seconds per start.
    const std::string python =
        std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    std::vector<std::string> argv{python,
                                  "-I",
                                  source_path("tests/peers/https_peer.py").string(),
                                  "--port",
                                  std::to_string(port),
                                  "--routes",
                                  (m_dir.path() / "routes.json").string(),
                                  "--log",
                                  (m_dir.path() / "requests.jsonl").string()};
    if (!plain) {
        const auto& keys = pki();
        argv.insert(argv.end(), {"--cert", keys.cert.string(), "--key", keys.key.string()});
    }
    m_process = std::make_unique<Process>(argv, std::map<std::string, std::string>{}, out);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
        const auto text = read_file(out);
        const auto at = text.find("PORT ");
        const auto end = at == std::string::npos ? at : text.find('\n', at);
        if (end != std::string::npos) {
            m_port = static_cast<unsigned short>(std::stoi(text.substr(at + 5, end - at - 5)));
            return;
        }
        if (!m_process->running() || std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("https peer did not start: " + text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

HttpsPeer::~HttpsPeer() = default;

std::string HttpsPeer::url(std::string_view path) const {
    return std::string(m_plain ? "http" : "https") + "://127.0.0.1:" + std::to_string(m_port) +
           std::string(path);
}

std::string HttpsPeer::localhost_url(std::string_view path) const {
    return std::string(m_plain ? "http" : "https") + "://localhost:" + std::to_string(m_port) +
           std::string(path);
}

void HttpsPeer::set_route(const std::string& path, Route route) {
    m_routes[path] = to_json(route).dump();
    write_routes();
}

void HttpsPeer::set_routes(const std::string& path, std::vector<Route> routes) {
    // A new list restarts from its first answer even when it equals the previous one: the peer
    // starts over whenever the list's text changes.
    ++m_generation;
    auto list = nlohmann::json::array();
    for (const auto& r : routes) {
        auto entry = to_json(r);
        entry["generation"] = m_generation;
        list.push_back(std::move(entry));
    }
    m_routes[path] = list.dump();
    write_routes();
}

void HttpsPeer::remove_route(const std::string& path) {
    m_routes.erase(path);
    write_routes();
}

void HttpsPeer::write_routes() {
    // The peer reads the file at every request: write a new one and rename it into place so it
    // never sees half a file.
    auto all = nlohmann::json::object();
    for (const auto& [path, text] : m_routes) {
        all[path] = nlohmann::json::parse(text);
    }
    const auto tmp = m_dir.path() / "routes.json.tmp";
    write_file(tmp, all.dump());
    std::filesystem::rename(tmp, m_dir.path() / "routes.json");
}

std::vector<PeerRequest> HttpsPeer::requests() const {
    std::vector<PeerRequest> out;
    std::istringstream in(read_file(m_dir.path() / "requests.jsonl"));
    std::string line;
    while (std::getline(in, line)) {
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded()) {
            continue;  // a line still being written
        }
        PeerRequest r;
        r.method = j.value("method", "");
        r.path = j.value("path", "");
        r.query = j.value("query", "");
        for (const auto& h : j.value("headers", nlohmann::json::array())) {
            r.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
        }
        r.body = from_hex(j.value("body_hex", ""));
        for (const auto& f : j.value("form", nlohmann::json::array())) {
            r.form.emplace_back(f.at(0).get<std::string>(), f.at(1).get<std::string>());
        }
        out.push_back(std::move(r));
    }
    return out;
}

void HttpsPeer::clear_requests() {
    std::error_code ec;
    std::filesystem::remove(m_dir.path() / "requests.jsonl", ec);
}

std::filesystem::path HttpsPeer::ca_file() {
    return pki().ca;
}

void trust_test_ca() {
    ::setenv("SSL_CERT_FILE", HttpsPeer::ca_file().c_str(), 1);
}

void untrust_test_ca() {
    ::unsetenv("SSL_CERT_FILE");
}

}  // namespace vantora::test
