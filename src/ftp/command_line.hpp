#pragma once
// How a session takes a control-connection line apart, without the connection: so that any bytes
// a client may send can be fed to it on their own.
#include <string>
#include <string_view>

namespace vantora::ftp {

/// `line` without Telnet commands (IAC pairs, as sent before an urgent ABOR); an escaped IAC
/// stays as one byte.
std::string strip_telnet(std::string_view line);

struct CommandLine {
    std::string verb;  // the first word, in ASCII upper case
    std::string arg;   // everything after the first space, as sent
};

/// The verb and argument of a line (already without its line end and Telnet commands).
CommandLine split_command_line(std::string_view line);

/// The path of a LIST or NLST argument: ls options before it ("-la") are skipped.
std::string_view listing_path_argument(std::string_view arg);

}  // namespace vantora::ftp
