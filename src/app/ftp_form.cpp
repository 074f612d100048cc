#include "app/ftp_form.hpp"

#include <array>

namespace vantora::app {
namespace {

/// Length of the Unicode white-space character that `text` starts with; 0 when it starts with
/// anything else.
std::size_t leading_space(std::string_view text) {
    static constexpr std::array<std::string_view, 19> k_multibyte = {
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
        "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
        "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
    if (text.empty()) {
        return 0;
    }
    unsigned char c = static_cast<unsigned char>(text.front());
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
        return 1;
    }
    for (auto space : k_multibyte) {
        if (text.starts_with(space)) {
            return space.size();
        }
    }
    return 0;
}

std::size_t trailing_space(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    unsigned char c = static_cast<unsigned char>(text.back());
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
        return 1;
    }
    // A multi-byte character ends here: find its first byte and test it from there.
    for (std::size_t length = 2; length <= 3 && length <= text.size(); ++length) {
        auto tail = text.substr(text.size() - length);
        if ((static_cast<unsigned char>(tail.front()) & 0xC0) != 0x80) {
            return leading_space(tail) == length ? length : 0;
        }
    }
    return 0;
}

}  // namespace

FtpForm form_from_config(const config::Config& config) {
    return {.user = config.ftp_info.username,
            .pass = config.ftp_info.password,
            .port = std::to_string(config.ftp_server.port),
            .path = config.ftp_info.path};
}

std::string trim_whitespace(std::string_view text) {
    while (auto n = leading_space(text)) {
        text.remove_prefix(n);
    }
    while (auto n = trailing_space(text)) {
        text.remove_suffix(n);
    }
    return std::string(text);
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    std::string trimmed = trim_whitespace(text);
    std::string_view digits = trimmed;
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint16_t>(value);
}

void apply_form(config::Config& config, const FtpForm& form) {
    config.ftp_info.username = trim_whitespace(form.user);
    config.ftp_info.password = form.pass;
    if (auto port = parse_port(form.port)) {
        config.ftp_server.port = *port;
    }
    config.ftp_info.path = trim_whitespace(form.path);
}

}  // namespace vantora::app
