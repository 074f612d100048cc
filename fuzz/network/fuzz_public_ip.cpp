// libFuzzer target for the public-address match over the body of an echo service's answer: any
// bytes must be searched without a crash, and what is found must be a whole dotted quad of the
// body, standing alone, that is found again as itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "network/public_ip.hpp"

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// ASCII letters, digits and "_" are word characters in every script's reading.
bool is_ascii_word(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_dotted_quad(std::string_view text) {
    int octets = 0;
    while (true) {
        std::size_t n = 0;
        int value = 0;
        while (n < text.size() && is_digit(text[n])) {
            value = value * 10 + (text[n] - '0');
            ++n;
        }
        if (n == 0 || n > 3 || value > 255) {
            return false;
        }
        text.remove_prefix(n);
        if (++octets == 4) {
            return text.empty();
        }
        if (text.empty() || text[0] != '.') {
            return false;
        }
        text.remove_prefix(1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vantora::network::find_ipv4_address;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto found = find_ipv4_address(body);
    if (!found) {
        return 0;
    }
    if (!is_dotted_quad(*found)) {
        __builtin_trap();
    }
    // Somewhere in the body it stands alone.
    bool alone = false;
    for (auto at = body.find(*found); at != std::string_view::npos && !alone;
         at = body.find(*found, at + 1)) {
        const auto end = at + found->size();
        alone = (at == 0 || !is_ascii_word(body[at - 1])) &&
                (end == body.size() || !is_ascii_word(body[end]));
    }
    if (!alone || find_ipv4_address(*found) != found) {
        __builtin_trap();
    }
    return 0;
}
