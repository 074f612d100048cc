/*
 * Obtains a CloudFTP account with one form POST and holds the helpers that build such requests and
 * take their answers apart. The answer is reduced to ASCII, split at the separator, and its first
 * two fields become user name and password. Every failure after the client has been created gives
 * the same fixed text.
 */
#include "ftp/cloud_account.hpp"

#include <array>
#include <utility>

#include "network/endpoints.hpp"
#include "network/interfaces.hpp"
#include "text/white_space.hpp"

namespace vantora::ftp {

using text::trim_unicode_whitespace;

namespace {

constexpr std::string_view k_separator = ":::";

service::ServiceError account_failure() {
    return service::ServiceError::http_failure(std::string(k_account_failure_text));
}

}  // namespace

http::Form identity_form(const std::string& guid, const std::string& lip) {
    return {{"guid", guid}, {"lip", lip}};
}

CloudSite CloudSite::from_endpoints() {
    const auto e = network::endpoints();
    return {e.cloud_account_url(), e.cloud_file_list_url(), e.cloud_file_url(), e.cloudftp_ftp};
}

CloudSite CloudSite::at(const std::string& base, std::string ftp_host) {
    return {base + "/createHelperFTPUser", base + "/getFileList", base + "/getFile",
            std::move(ftp_host)};
}

http::ClientOptions cloud_client_options() {
    http::ClientOptions options;
    options.timeout = std::chrono::seconds(60);
    options.follow_redirects = true;
    options.max_redirects = 10;
    options.default_headers = {{"cache-control", "no-cache, no-store"}, {"pragma", "no-cache"}};
    return options;
}

// " kim ::::::pw" gives "kim" and "pw": the empty piece between the two separators is dropped, so
// a field's position counts only the non-empty pieces.
std::vector<std::string> split_fields(std::string_view text) {
    std::vector<std::string> fields;
    while (true) {
        const auto end = text.find(k_separator);
        const auto piece = trim_unicode_whitespace(text.substr(0, end));
        if (!piece.empty()) {
            fields.emplace_back(piece);
        }
        if (end == std::string_view::npos) {
            return fields;
        }
        text.remove_prefix(end + k_separator.size());
    }
}

std::string ascii_text(std::string_view bytes) {
    std::string text(bytes);
    for (auto& c : text) {
        if (static_cast<unsigned char>(c) >= 128) {
            c = '?';
        }
    }
    return text;
}

runtime::Task<Result<CloudFtpAccount, service::ServiceError>> request_cloud_account(
    std::shared_ptr<const config::SharedConfig> config, CloudSite site) {
    const auto guid = config->read([](const config::Config& c) { return c.unique_guid; });
    const auto lip = network::local_ipv4_text();

    auto client = http::Client::create(cloud_client_options());
    if (!client) {
        co_return service::ServiceError::http_failure(client.error().message());
    }
    http::RequestOptions request;
    // The body of an error answer is not needed, since the failure text is fixed.
    request.read_body_on_error = false;
    auto response =
        co_await (*client)->post_form(site.account_url, identity_form(guid, lip), request);
    if (!response || !response->success()) {
        co_return account_failure();
    }
    // Replacing bytes first cannot disturb the split, as the separator is plain ASCII, but a
    // non-ASCII space turns into question marks and is no longer trimmed.
    const auto fields = split_fields(ascii_text(response->body));
    // Fields beyond the second are ignored; fewer than two, as with an empty body, is a failure.
    if (fields.size() < 2) {
        co_return account_failure();
    }
    co_return CloudFtpAccount{std::move(site.ftp_host), fields[0], fields[1]};
}

}  // namespace vantora::ftp
