#include "network/public_ip.hpp"

#include <glib.h>

#include <utility>

#include "http/client.hpp"
#include "network/endpoints.hpp"
#include "text/white_space.hpp"

namespace vantora::network {

using text::trim_unicode_whitespace;

namespace {

// The address pattern
//   \b(25[0-5]|2[0-4]\d|[01]?\d\d?)\.(…)\.(…)\.(…)\b
// is matched by hand: no regular-expression engine at hand gives \b its Unicode meaning over
// UTF-8 text. Each octet alternative accepts exactly the runs of one to three digits whose value
// is at most 255, and since a digit is a word character, the \b on either side forces every
// octet to be a whole digit run. So a match is: a position whose previous character is no word
// character, four maximal ASCII digit runs of value <= 255 joined by dots, and no word character
// after the last one. Address digits stay ASCII: a digit of another script is a word character
// (it blocks a boundary) but never part of an address.

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Letters, marks, decimal and letter numbers, connector punctuation (the underscore among
// them) and the two joiners: the word characters of Unicode regular expressions.
bool is_word_character(gunichar c) {
    if (c == 0x200C || c == 0x200D) {
        return true;
    }
    switch (g_unichar_type(c)) {
        case G_UNICODE_LOWERCASE_LETTER:
        case G_UNICODE_MODIFIER_LETTER:
        case G_UNICODE_OTHER_LETTER:
        case G_UNICODE_TITLECASE_LETTER:
        case G_UNICODE_UPPERCASE_LETTER:
        case G_UNICODE_SPACING_MARK:
        case G_UNICODE_ENCLOSING_MARK:
        case G_UNICODE_NON_SPACING_MARK:
        case G_UNICODE_DECIMAL_NUMBER:
        case G_UNICODE_LETTER_NUMBER:
        case G_UNICODE_CONNECT_PUNCTUATION:
            return true;
        default:
            return false;
    }
}

// The code point that starts at `pos`, with its length; bytes that are no valid UTF-8 count as
// one non-word character each.
std::pair<gunichar, std::size_t> decode_at(std::string_view text, std::size_t pos) {
    const auto* p = text.data() + pos;
    const auto left = static_cast<gssize>(text.size() - pos);
    const gunichar c = g_utf8_get_char_validated(p, left);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
        return {0xFFFD, 1};
    }
    return {c, static_cast<std::size_t>(g_utf8_next_char(p) - p)};
}

bool word_character_at(std::string_view text, std::size_t pos) {
    return pos < text.size() && is_word_character(decode_at(text, pos).first);
}

// The end of a whole octet starting at `pos`, or npos.
std::size_t octet_end(std::string_view text, std::size_t pos) {
    std::size_t end = pos;
    int value = 0;
    while (end < text.size() && is_ascii_digit(text[end])) {
        value = value * 10 + (text[end] - '0');
        if (++end - pos > 3) {
            return std::string_view::npos;
        }
    }
    return end == pos || value > 255 ? std::string_view::npos : end;
}

// The end of an address starting at `pos` (where a boundary has been checked), or npos.
std::size_t address_end(std::string_view text, std::size_t pos) {
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (pos >= text.size() || text[pos] != '.') {
                return std::string_view::npos;
            }
            ++pos;
        }
        pos = octet_end(text, pos);
        if (pos == std::string_view::npos) {
            return pos;
        }
    }
    return word_character_at(text, pos) ? std::string_view::npos : pos;
}

}  // namespace

std::optional<std::string> find_ipv4_address(std::string_view body) {
    const auto text = trim_unicode_whitespace(body);
    bool previous_is_word = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto [c, length] = decode_at(text, pos);
        if (!previous_is_word && is_ascii_digit(text[pos])) {
            if (const auto end = address_end(text, pos); end != std::string_view::npos) {
                return std::string(text.substr(pos, end - pos));
            }
        }
        previous_is_word = is_word_character(c);
        pos += length;
    }
    return std::nullopt;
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
