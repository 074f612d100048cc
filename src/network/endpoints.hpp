#pragma once
// The service's endpoints. Host names are compiled in and can be overridden by an optional
// hosts.json in the configuration folder; scheme, port and path of each endpoint are fixed.
#include <filesystem>
#include <string>
#include <vector>

namespace vantora::network {

struct Endpoints {
    std::string counting_server;
    std::string socketio;
    std::string cloudftp_web;
    std::string cloudftp_ftp;
    std::string service_request;
    std::string ip_echo_a;
    std::string ip_echo_b_ipv4;
    std::string ip_echo_b;
    std::string ip_echo_c;

    /// The compiled-in hosts.
    static Endpoints compiled();
    /// compiled() with the members of `folder`/hosts.json applied; a missing file is silent, an
    /// unreadable or malformed one logs a WARN and gives compiled().
    static Endpoints load(const std::filesystem::path& folder);

    std::string equipment_list_url() const;   // https://<counting>:8000/getEqList
    std::string report_fallback_url() const;  // https://<counting>/set
    std::string public_ip_url() const;        // https://<counting>:8003/pip
    std::string socketio_url() const;         // http://<socketio>:4583/socket.io/?EIO=4
    std::string cloud_account_url() const;    // https://<cloudftp_web>/createHelperFTPUser
    std::string cloud_file_list_url() const;  // https://<cloudftp_web>/getFileList
    std::string cloud_file_url() const;       // https://<cloudftp_web>/getFile
    std::string cloud_terms_url() const;      // https://<cloudftp_web>/cloudftpterm
    std::string service_request_url() const;  // https://<service_request>/start_chat
    /// The six public-address endpoints, in the order they are asked.
    std::vector<std::string> public_ip_urls() const;
};

/// Host text for a URL: IPv6 literals go in brackets.
std::string url_host(const std::string& host);

/// The process-wide endpoints, set once at start-up (compiled() until then).
const Endpoints& endpoints();
void set_endpoints(Endpoints endpoints);

}  // namespace vantora::network
