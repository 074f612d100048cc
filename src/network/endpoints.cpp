/*
 * Builds the service's URLs from a table of host names and keeps one process-wide copy of that
 * table. load() starts from compiled() and lays the strings of hosts.json over it, all or nothing;
 * set_endpoints() stores a table and endpoints() hands it out. The URL methods join a fixed
 * scheme, port and path to a host that has passed through url_host(), so a changed host moves the
 * URLs built on it.
 */
#include "network/endpoints.hpp"

#include <fmt/format.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "files/file.hpp"
#include "log/log.hpp"

namespace vantora::network {

namespace {

constexpr std::string_view k_target = "VantoraHelper::network::endpoints";
// Nine host names: anything near this is not a hosts.json.
constexpr std::size_t k_max_file_size = 64 * 1024;

struct Global {
    std::mutex mutex;
    Endpoints value = Endpoints::compiled();
};

Global& global() {
    // Built on first use, and C++ makes that initialisation thread-safe, so code running before
    // main may call this too.
    static Global g;
    return g;
}

}  // namespace

Endpoints Endpoints::compiled() {
    Endpoints e;
    e.counting_server = "counting.vantora.kr";
    e.socketio = "socket.vantora.kr";
    e.cloudftp_web = "cloudftp.vantora.kr";
    e.cloudftp_ftp = "ftp.vantora.kr";
    e.service_request = "service.vantora.kr";
    e.ip_echo_a = "api.ipify.org";
    e.ip_echo_b_ipv4 = "ipv4.icanhazip.com";
    e.ip_echo_b = "icanhazip.com";
    e.ip_echo_c = "checkip.amazonaws.com";
    return e;
}

Endpoints Endpoints::load(const std::filesystem::path& folder) {
    Endpoints e = compiled();
    const auto path = folder / "hosts.json";
    // Read at every start, before anything else runs: a FIFO there must not hold the start up.
    const auto text = files::read_regular_file(path, k_max_file_size);
    if (!text) {
        const auto& error = text.error();
        if (error == std::errc::no_such_file_or_directory) {
            return e;
        }
        // These two codes get their own text, since the system's message would not say that the
        // file type or the 65536-byte limit was the cause.
        const auto reason = error == std::errc::invalid_argument ? std::string("일반 파일이 아님")
                            : error == std::errc::file_too_large
                                ? fmt::format("{} 바이트 초과", k_max_file_size)
                                : error.message();
        log::warn(k_target, "hosts.json 읽기 실패 ({}) — 기본 호스트 사용: {}", reason,
                  path.string());
        return e;
    }
    // With exceptions turned off, bad syntax comes back as a discarded value. Valid JSON of
    // another kind, such as an array, is caught by the object test.
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        log::warn(k_target, "hosts.json 형식 오류 — 기본 호스트 사용: {}", path.string());
        return e;
    }
    // The keys match the field names. A new host field needs a row here before hosts.json can
    // override it; keys without a row are ignored.
    const std::pair<const char*, std::string Endpoints::*> members[] = {
        {"counting_server", &Endpoints::counting_server},
        {"socketio", &Endpoints::socketio},
        {"cloudftp_web", &Endpoints::cloudftp_web},
        {"cloudftp_ftp", &Endpoints::cloudftp_ftp},
        {"service_request", &Endpoints::service_request},
        {"ip_echo_a", &Endpoints::ip_echo_a},
        {"ip_echo_b_ipv4", &Endpoints::ip_echo_b_ipv4},
        {"ip_echo_b", &Endpoints::ip_echo_b},
        {"ip_echo_c", &Endpoints::ip_echo_c},
    };
    // Overrides gather in a copy, so a bad entry found late leaves nothing half applied: with a
    // good "socketio" and a number for "ip_echo_c", the result is still e with its compiled-in
    // socketio.
    Endpoints overridden = e;
    for (const auto& [key, member] : members) {
        const auto it = json.find(key);
        if (it == json.end()) {
            continue;
        }
        // The type test must come first, because get<std::string>() throws on a null or a number.
        if (!it->is_string() || it->get<std::string>().empty()) {
            log::warn(k_target, "hosts.json 형식 오류 — 기본 호스트 사용: {}", path.string());
            return e;
        }
        overridden.*member = it->get<std::string>();
    }
    return overridden;
}

// Any colon marks the host as an IPv6 literal, whose colons would otherwise be read as the port
// separator: "::1" becomes "[::1]", while "[::1]" is left as it is.
std::string url_host(const std::string& host) {
    if (host.find(':') != std::string::npos && !host.starts_with("[")) {
        return "[" + host + "]";
    }
    return host;
}

std::string Endpoints::equipment_list_url() const {
    return "https://" + url_host(counting_server) + ":8000/getEqList";
}
std::string Endpoints::report_fallback_url() const {
    return "https://" + url_host(counting_server) + "/set";
}
std::string Endpoints::public_ip_url() const {
    return "https://" + url_host(counting_server) + ":8003/pip";
}
std::string Endpoints::socketio_url() const {
    return "http://" + url_host(socketio) + ":4583/socket.io/?EIO=4";
}
std::string Endpoints::cloud_account_url() const {
    return "https://" + url_host(cloudftp_web) + "/createHelperFTPUser";
}
std::string Endpoints::cloud_file_list_url() const {
    return "https://" + url_host(cloudftp_web) + "/getFileList";
}
std::string Endpoints::cloud_file_url() const {
    return "https://" + url_host(cloudftp_web) + "/getFile";
}
std::string Endpoints::cloud_terms_url() const {
    return "https://" + url_host(cloudftp_web) + "/cloudftpterm";
}
std::string Endpoints::service_request_url() const {
    return "https://" + url_host(service_request) + "/start_chat";
}
// The HTTPS addresses come before the plain HTTP ones. ip_echo_a appears in both groups, ip_echo_b
// only in the second.
std::vector<std::string> Endpoints::public_ip_urls() const {
    return {
        public_ip_url(),
        "https://" + url_host(ip_echo_a) + "/",
        "https://" + url_host(ip_echo_b_ipv4) + "/",
        "https://" + url_host(ip_echo_c) + "/",
        "http://" + url_host(ip_echo_a) + "/",
        "http://" + url_host(ip_echo_b) + "/",
    };
}

const Endpoints& endpoints() {
    auto& g = global();
    std::lock_guard lock(g.mutex);
    return g.value;
}

void set_endpoints(Endpoints value) {
    auto& g = global();
    std::lock_guard lock(g.mutex);
    g.value = std::move(value);
}

}  // namespace vantora::network
