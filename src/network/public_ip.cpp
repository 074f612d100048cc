#include "network/public_ip.hpp"

#include <regex>

#include "http/client.hpp"
#include "network/endpoints.hpp"
#include "text/white_space.hpp"

namespace vantora::network {

using text::trim_unicode_whitespace;

namespace {

// The address pattern. std::regex (ECMAScript) reads \d as [0-9] and \b against [A-Za-z0-9_];
// with the classic locale imbued every byte of a multi-byte UTF-8 character is a non-word
// character, so non-ASCII digits never become part of an address.
constexpr const char* k_address_pattern =
    R"(\b(25[0-5]|2[0-4]\d|[01]?\d\d?)\.(25[0-5]|2[0-4]\d|[01]?\d\d?)\.(25[0-5]|2[0-4]\d|[01]?\d\d?)\.(25[0-5]|2[0-4]\d|[01]?\d\d?)\b)";

const std::regex* address_regex() {
    static const std::optional<std::regex> compiled = []() -> std::optional<std::regex> {
        try {
            std::regex re;
            re.imbue(std::locale::classic());
            re.assign(k_address_pattern, std::regex::ECMAScript);
            return re;
        } catch (const std::regex_error&) {
            return std::nullopt;  // "정규식 컴파일": cannot happen with this fixed pattern
        }
    }();
    return compiled ? &*compiled : nullptr;
}

}  // namespace

std::optional<std::string> find_ipv4_address(std::string_view body) {
    const auto* re = address_regex();
    if (re == nullptr) {
        return std::nullopt;
    }
    const auto text = trim_unicode_whitespace(body);
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(text.begin(), text.end(), match, *re)) {
        return std::nullopt;
    }
    return match.str(0);
}

runtime::Task<std::optional<std::string>> fetch_public_ip() {
    auto urls = endpoints().public_ip_urls();
    // Made in its own statement, then awaited (docs/CONTRIBUTING.md, "Coroutines").
    auto fetch = fetch_public_ip(std::move(urls), k_public_ip_request_budget);
    auto found = co_await std::move(fetch);
    co_return found;
}

runtime::Task<std::optional<std::string>> fetch_public_ip(std::vector<std::string> urls,
                                                          std::chrono::milliseconds per_request) {
    http::ClientOptions options;
    options.timeout = per_request;
    auto client = http::Client::create(options);
    if (!client) {
        co_return std::nullopt;
    }
    http::RequestOptions request;
    request.read_body_on_error = false;
    for (auto& url : urls) {
        auto get = (*client)->get(url, request);
        auto response = co_await std::move(get);
        if (!response || !response->success()) {
            continue;
        }
        if (auto address = find_ipv4_address(response->text())) {
            co_return address;
        }
    }
    co_return std::nullopt;
}

runtime::Task<void> discover_public_ip(std::shared_ptr<PublicIpSlot> slot) {
    auto urls = endpoints().public_ip_urls();
    auto discover =
        discover_public_ip(std::move(slot), std::move(urls), k_public_ip_request_budget);
    co_await std::move(discover);
}

runtime::Task<void> discover_public_ip(std::shared_ptr<PublicIpSlot> slot,
                                       std::vector<std::string> urls,
                                       std::chrono::milliseconds per_request) {
    auto fetch = fetch_public_ip(std::move(urls), per_request);
    if (auto address = co_await std::move(fetch)) {
        slot->set(std::move(*address));
    }
}

void start_public_ip_discovery(runtime::Executor executor, std::shared_ptr<PublicIpSlot> slot) {
    runtime::spawn(std::move(executor), discover_public_ip(std::move(slot)), "public ip discovery");
}

}  // namespace vantora::network
