/*
 * Translates between a request line and a ControlRequest, in both directions. The parser checks
 * the raw line first (length, then characters), splits it at spaces and then judges version,
 * command and arguments in that order, so the first problem found decides the error text. The
 * writer produces lines in the same grammar, ending in a newline that the parser expects to be
 * already removed.
 */
#include "autostart/control_request.hpp"

#include <boost/asio/ip/address.hpp>

namespace vantora::autostart {

namespace {

constexpr std::string_view k_version_prefix = "VANTORA/";

// Runs of spaces separate words and never yield empty ones: "VANTORA/2  status " gives two. The
// words are views into the caller's line and are valid only as long as it is.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos) {
            break;
        }
        const auto end = line.find(' ', start);
        words.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
        at = end == std::string_view::npos ? line.size() : end;
    }
    return words;
}

ControlRequestError error(std::string text) {
    return ControlRequestError{std::move(text)};
}

}  // namespace

Result<ControlRequest, ControlRequestError> parse_control_request(std::string_view line) {
    // Must come before the character check, which would refuse the "\r" as a control character.
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    // The limit counts the "\n" already removed: 1023 characters pass, 1024 are refused.
    if (line.size() >= k_max_request_line) {
        return error("요청이 너무 깁니다");
    }
    for (const char c : line) {
        // Plain printable ASCII only: addresses and words never need more.
        if (c < 0x20 || c > 0x7e) {
            return error("요청에 허용되지 않는 문자가 있습니다");
        }
    }
    const auto words = words_of(line);
    if (words.size() == 1 && words[0] == "show") {
        return ControlRequest{};
    }
    if (words.empty() || !words[0].starts_with(k_version_prefix)) {
        return error("알 수 없는 요청");
    }
    // Compared as text, not as a number, so "VANTORA/02" is refused although 02 equals 2.
    if (words[0].substr(k_version_prefix.size()) != std::to_string(k_control_protocol)) {
        return error("지원하지 않는 요청 버전: " +
                     std::string(words[0].substr(k_version_prefix.size())));
    }
    if (words.size() < 2) {
        return error("요청 명령이 없습니다");
    }
    const auto command = words[1];
    if (command == "status" || command == "show") {
        if (words.size() != 2) {
            return error(std::string(command) + " 요청에는 인자가 없습니다");
        }
        return ControlRequest{command == "status" ? ControlCommand::status : ControlCommand::show,
                              {}};
    }
    if (command != "check") {
        return error("알 수 없는 명령: " + std::string(command));
    }
    // The subtraction cannot wrap, since fewer than two words were refused above. A check without
    // addresses is valid.
    if (words.size() - 2 > k_max_check_addresses) {
        return error("주소는 최대 " + std::to_string(k_max_check_addresses) + "개입니다");
    }
    ControlRequest request{ControlCommand::check, {}};
    for (std::size_t i = 2; i < words.size(); ++i) {
        boost::system::error_code ec;
        (void)boost::asio::ip::make_address(std::string(words[i]), ec);
        if (ec) {
            return error("IP 주소가 아닙니다: " + std::string(words[i]));
        }
        request.addresses.emplace_back(words[i]);
    }
    return request;
}

std::string control_request_line(const ControlRequest& request) {
    switch (request.command) {
        case ControlCommand::show:
            return "show\n";
        case ControlCommand::status:
            return std::string(k_version_prefix) + std::to_string(k_control_protocol) + " status\n";
        case ControlCommand::check:
            break;
    }
    // With no addresses this becomes "VANTORA/2 check\n". Addresses are written unchecked; the
    // parser validates them on arrival.
    std::string line =
        std::string(k_version_prefix) + std::to_string(k_control_protocol) + " check";
    for (const auto& address : request.addresses) {
        line += ' ';
        line += address;
    }
    line += '\n';
    return line;
}

}  // namespace vantora::autostart
