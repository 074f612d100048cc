/*
 * Builds the default settings record and supplies what it needs: a random identity and the user's
 * home folder. The one-argument expand_home asks home_folder on each call, while the other
 * overload and create_default take the folder from the caller. An empty path stands for an unknown
 * home throughout.
 */
#include "config/settings.hpp"

#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace vantora::config {

std::string new_uuid_v4() {
    std::array<unsigned char, 16> b{};
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from the bytes already filled.
    while (got < b.size()) {
        const auto n = ::getrandom(b.data() + got, b.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        got += static_cast<std::size_t>(n);
    }
    // Fixes the version and variant bits: 0xA7 in byte 6 becomes 0x47, and 0xFF in byte 8 becomes
    // 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(k_hex[b[i] >> 4]);
        out.push_back(k_hex[b[i] & 0x0F]);
    }
    return out;
}

std::filesystem::path home_folder() {
    // An empty HOME counts as unset.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return {};
}

std::string expand_home(const std::string& path) {
    return expand_home(path, home_folder());
}

std::string expand_home(const std::string& path, const std::filesystem::path& home) {
    // "~user/x" does not match and stays as written.
    if (path.size() > 1 && path.starts_with("~/") && !home.empty()) {
        return (home / path.substr(2)).string();
    }
    return path;
}

Config Config::create_default(const std::filesystem::path& home) {
    Config c;
    c.unique_guid = new_uuid_v4();
    c.ftp_info.path = home.empty() ? "~/Documents/Scan" : (home / "Documents" / "Scan").string();
    // Copied after the path is set, so both records start with the same folder.
    c.cloud_ftp_info = c.ftp_info;
    return c;
}

}  // namespace vantora::config
