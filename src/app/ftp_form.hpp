#pragma once
// The FTP page's form: its four edit buffers and how they are read into the configuration.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace vantora::app {

struct FtpForm {
    std::string user;
    std::string pass;
    std::string port;
    std::string path;

    friend bool operator==(const FtpForm&, const FtpForm&) = default;
};

/// The buffers as the configuration gives them: USER, PASS and PATH from ftp_info, PORT from
/// ftp_server.port in decimal.
FtpForm form_from_config(const config::Config& config);

/// A port entry: trimmed, then decimal digits with at most one leading "+", 0 to 65535.
/// nullopt for anything else ("-1", "70000", "21a", "", "+").
std::optional<std::uint16_t> parse_port(std::string_view text);

/// Stores the form: USER and PATH trimmed, PASS exactly as typed, the port only when it
/// parses (otherwise the stored port stays).
void apply_form(config::Config& config, const FtpForm& form);

}  // namespace vantora::app
