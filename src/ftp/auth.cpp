/*
 * Checks a login against the one configured account. Each call takes a fresh copy of the user and
 * password, tries the anonymous rule first, then the exact match, and delays only a refusal.
 */
#include "ftp/auth.hpp"

#include <array>

#include "runtime/timing.hpp"
#include "text/ascii.hpp"
#include "text/white_space.hpp"

namespace vantora::ftp {

using text::equals_ascii_ignore_case;
using text::trim_unicode_whitespace;

namespace {

// Compares without an early exit, so the time taken does not tell how much of a password matched.
bool equals_constant_time(std::string_view a, std::string_view b) {
    // Different lengths already count as a difference, and the shorter text is padded with zeros:
    // "ab" against "abc" still runs three rounds.
    unsigned diff = a.size() == b.size() ? 0U : 1U;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0U;
        const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0U;
        diff |= x ^ y;
    }
    return diff == 0;
}

}  // namespace

runtime::Task<Result<User, AuthError>> ConfigBasedAuth::authenticate(std::string username,
                                                                     Credentials credentials) {
    // Copies are returned, so nothing refers to the configuration across the co_await below. Only
    // the user name is trimmed; the password counts with its spaces.
    auto [user, password] = m_config->read([](const config::Config& c) {
        return std::pair{std::string(trim_unicode_whitespace(c.ftp_info.username)),
                         c.ftp_info.password};
    });
    if (equals_ascii_ignore_case(user, "anonymous") &&
        equals_ascii_ignore_case(username, "anonymous")) {
        co_return User{std::move(username)};
    }
    const bool user_ok = username == user;
    // Computed even when the user is wrong, so both kinds of refusal do the same work.
    const bool password_ok = equals_constant_time(credentials.password.value_or(""), password);
    if (user_ok && password_ok) {
        co_return User{std::move(username)};
    }
    co_await runtime::sleep_for(k_refusal_delay);
    co_return AuthError::bad_password;
}

}  // namespace vantora::ftp
