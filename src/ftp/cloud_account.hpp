#pragma once
// The CloudFTP account: what the MFPs need to upload to the service's cloud FTP server, issued by
// the CloudFTP web service for this agent. Also the pieces shared with the CloudFTP poller: where
// the web service lives, its HTTP client settings and the ":::" field lists it answers with.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "http/client.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"
#include "service/service_error.hpp"

namespace vantora::ftp {

struct CloudFtpAccount {
    /// The cloud FTP server host setting (never taken from the answer).
    std::string host;
    std::string username;
    std::string password;

    friend bool operator==(const CloudFtpAccount&, const CloudFtpAccount&) = default;
};

/// Where the CloudFTP requests go. from_endpoints() gives the agent's hosts; tests point the
/// URLs at a loopback stand-in.
struct CloudSite {
    std::string account_url;    // POST guid, lip → "user:::password"
    std::string file_list_url;  // POST guid, lip → "name:::name:::…"
    std::string file_url;       // POST guid, lip, filename → the file's bytes
    std::string ftp_host;       // shown as the account's host

    static CloudSite from_endpoints();
    /// The three URLs under `base` ("https://127.0.0.1:4443", no trailing slash).
    static CloudSite at(const std::string& base, std::string ftp_host);
};

/// The one failure text of the account request once the client exists.
inline constexpr std::string_view k_account_failure_text =
    "아이디 생성에 실패했습니다\n다시 한번 시도해 주세요";

/// The CloudFTP HTTP client settings: 60 s per request, no-cache headers, up to 10 redirects.
http::ClientOptions cloud_client_options();

/// `text` split at every ":::", each piece trimmed of white space, empty pieces left out.
std::vector<std::string> split_fields(std::string_view text);

/// The fields every CloudFTP request starts with: guid, then lip.
http::Form identity_form(const std::string& guid, const std::string& lip);

/// Bytes below 128 stay, every other byte becomes '?'.
std::string ascii_text(std::string_view bytes);

/// Asks the CloudFTP web service for a new account (one request, no retry). Fails with
/// HttpFailure: the client's own error text when it cannot be built, else k_account_failure_text.
runtime::Task<Result<CloudFtpAccount, service::ServiceError>> request_cloud_account(
    std::shared_ptr<const config::SharedConfig> config,
    CloudSite site = CloudSite::from_endpoints());

}  // namespace vantora::ftp
