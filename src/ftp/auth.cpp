#include "ftp/auth.hpp"

#include <array>

#include "runtime/timing.hpp"

namespace vantora::ftp {

namespace {

bool equals_ascii_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Compares without an early exit, so the time taken does not tell how much of a password matched.
bool equals_constant_time(std::string_view a, std::string_view b) {
    unsigned diff = a.size() == b.size() ? 0U : 1U;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0U;
        const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0U;
        diff |= x ^ y;
    }
    return diff == 0;
}

// Length in bytes of a Unicode white-space character at the start of `s`, or 0.
std::size_t white_space_prefix(std::string_view s) {
    if (s.empty()) {
        return 0;
    }
    const auto c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
        return 1;
    }
    static constexpr std::array<std::string_view, 17> k_multi = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
        "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
        "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF"};
    for (const auto w : k_multi) {
        if (s.starts_with(w)) {
            return w.size();
        }
    }
    if (s.starts_with("\xE2\x81\x9F") || s.starts_with("\xE3\x80\x80")) {
        return 3;
    }
    return 0;
}

std::size_t white_space_suffix(std::string_view s) {
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        const auto tail = s.substr(s.size() - len);
        if (white_space_prefix(tail) == len) {
            return len;
        }
    }
    return 0;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
    while (const auto n = white_space_prefix(text)) {
        text.remove_prefix(n);
    }
    while (const auto n = white_space_suffix(text)) {
        text.remove_suffix(n);
    }
    return std::string(text);
}

runtime::Task<Result<User, AuthError>> ConfigBasedAuth::authenticate(std::string username,
                                                                     Credentials credentials) {
    auto [user, password] = m_config->read([](const config::Config& c) {
        return std::pair{trim_white_space(c.ftp_info.username), c.ftp_info.password};
    });
    if (equals_ascii_ignore_case(user, "anonymous") &&
        equals_ascii_ignore_case(username, "anonymous")) {
        co_return User{std::move(username)};
    }
    const bool user_ok = username == user;
    const bool password_ok = equals_constant_time(credentials.password.value_or(""), password);
    if (user_ok && password_ok) {
        co_return User{std::move(username)};
    }
    co_await runtime::sleep_for(k_refusal_delay);
    co_return AuthError::bad_password;
}

}  // namespace vantora::ftp
