#include "ftp/command_line.hpp"

#include "text/ascii.hpp"

namespace vantora::ftp {

// UTF-8 never contains the byte 0xFF, so names are not affected.
std::string strip_telnet(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (static_cast<unsigned char>(line[i]) == 0xFF && i + 1 < line.size()) {
            if (static_cast<unsigned char>(line[i + 1]) == 0xFF) {
                out += line[i];
            }
            ++i;
            continue;
        }
        out += line[i];
    }
    return out;
}

CommandLine split_command_line(std::string_view line) {
    const auto space = line.find(' ');
    CommandLine out;
    out.verb = text::to_ascii_upper(line.substr(0, space));
    if (space != std::string_view::npos) {
        out.arg = std::string(line.substr(space + 1));
    }
    return out;
}

// Clients send them out of habit; the listing is the same with or without.
std::string_view listing_path_argument(std::string_view arg) {
    std::string_view rest = arg;
    while (rest.starts_with('-')) {
        const auto space = rest.find(' ');
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        while (rest.starts_with(' ')) {
            rest.remove_prefix(1);
        }
    }
    return rest;
}

}  // namespace vantora::ftp
