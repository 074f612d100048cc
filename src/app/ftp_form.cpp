/*
 * Carries the FTP settings between the configuration and the text buffers of the form.
 * form_from_config turns the port number into text for editing, and apply_form takes it back
 * through parse_port.
 */
#include "app/ftp_form.hpp"

#include "text/white_space.hpp"

namespace vantora::app {

using text::trim_unicode_whitespace;
FtpForm form_from_config(const config::Config& config) {
    return {.user = config.ftp_info.username,
            .pass = config.ftp_info.password,
            .port = std::to_string(config.ftp_server.port),
            .path = config.ftp_info.path};
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    std::string_view digits = trim_unicode_whitespace(text);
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
        // Tested after each digit, so value is at most 65535 before the next multiplication and at
        // most 655359 after it: a long run of digits cannot overflow. "70000" gets through 7000
        // and is refused at 70000.
        if (value > 65535) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint16_t>(value);
}

void apply_form(config::Config& config, const FtpForm& form) {
    config.ftp_info.username = std::string(trim_unicode_whitespace(form.user));
    config.ftp_info.password = form.pass;
    if (auto port = parse_port(form.port)) {
        config.ftp_server.port = *port;
    }
    config.ftp_info.path = std::string(trim_unicode_whitespace(form.path));
}

}  // namespace vantora::app
