#include "protocol/report.hpp"

#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace vantora::protocol {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= text.size()) {
            return false;  // truncated sequence
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace

std::string hostname() {
    const long limit = ::sysconf(_SC_HOST_NAME_MAX);
    const std::size_t size = static_cast<std::size_t>(std::max(limit, 255L)) + 1;
    std::vector<char> buffer(size, '\0');
    if (::gethostname(buffer.data(), buffer.size()) != 0) {
        return "unknown";
    }
    const auto end = std::find(buffer.begin(), buffer.end(), '\0');
    std::string name(buffer.begin(), end);
    if (!valid_utf8(name)) {
        return "unknown";
    }
    return name;
}

Report make_report(std::string guid, std::string lhost, std::string eq_ip, std::string data,
                   std::uint8_t passport) {
    Report r;
    r.guid = std::move(guid);
    r.lhost = std::move(lhost);
    r.eqIp = std::move(eq_ip);
    r.data = std::move(data);
    r.hostname = hostname();
    r.passport = passport;
    return r;
}

}  // namespace vantora::protocol
