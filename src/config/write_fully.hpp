#pragma once
// Writing a whole text to a descriptor, the way both settings files are written.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace vantora::config {

/// Writes all of `text`, retrying after signals; false on the first failed write (errno says
/// why).
inline bool write_fully(int fd, std::string_view text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const auto n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace vantora::config
