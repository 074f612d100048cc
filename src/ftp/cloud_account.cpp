#include "ftp/cloud_account.hpp"

#include <array>
#include <utility>

#include "network/endpoints.hpp"
#include "network/interfaces.hpp"

namespace vantora::ftp {

namespace {

constexpr std::string_view k_separator = ":::";

// Length of the white-space character at the front of `text` (0 when there is none). Covers
// ASCII white space and the Unicode spaces a UTF-8 list may carry (NBSP, ideographic space, …).
std::size_t leading_space(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    switch (text.front()) {
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
            return 1;
        default:
            break;
    }
    static constexpr std::array<std::string_view, 19> k_wide = {
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
        "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
        "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
    for (auto space : k_wide) {
        if (text.starts_with(space)) {
            return space.size();
        }
    }
    return 0;
}

std::size_t trailing_space(std::string_view text) {
    // A UTF-8 space is at most 3 bytes: try each suffix length.
    for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
        const auto tail = text.substr(text.size() - n);
        if (leading_space(tail) == n) {
            return n;
        }
    }
    return 0;
}

std::string_view trim(std::string_view text) {
    while (const auto n = leading_space(text)) {
        text.remove_prefix(n);
    }
    while (const auto n = trailing_space(text)) {
        text.remove_suffix(n);
    }
    return text;
}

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

std::vector<std::string> split_fields(std::string_view text) {
    std::vector<std::string> fields;
    while (true) {
        const auto end = text.find(k_separator);
        const auto piece = trim(text.substr(0, end));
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
    request.read_body_on_error = false;
    auto response =
        co_await (*client)->post_form(site.account_url, identity_form(guid, lip), request);
    if (!response || !response->success()) {
        co_return account_failure();
    }
    const auto fields = split_fields(ascii_text(response->body));
    if (fields.size() < 2) {
        co_return account_failure();
    }
    co_return CloudFtpAccount{std::move(site.ftp_host), fields[0], fields[1]};
}

}  // namespace vantora::ftp
