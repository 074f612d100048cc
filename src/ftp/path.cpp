/*
 * Turns paths sent by clients into normalised virtual paths and takes such paths apart, purely as
 * text and without touching the file system. resolve_virtual is the step that checks; the other
 * functions do no checking and expect its kind of output.
 */
#include "ftp/path.hpp"

namespace vantora::ftp {

std::optional<std::string> resolve_virtual(std::string_view cwd, std::string_view path) {
    if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<std::string_view> parts;
    // A relative path starts from the components of cwd: "../c" in "/a/b" drops "b" and gives
    // "/a/c". An empty path gives cwd itself.
    if (!path.starts_with('/')) {
        parts = split_virtual(cwd);
    }
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const auto part = path.substr(pos, end - pos);
        if (part == "..") {
            // Climbing above the root is refused, not clamped: "/a/../.." fails instead of
            // becoming "/".
            if (parts.empty()) {
                return std::nullopt;
            }
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    std::string out;
    for (const auto part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? std::string("/") : out;
}

// The views point into path, so its text must outlive them.
std::vector<std::string_view> split_virtual(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (end > pos) {
            parts.push_back(path.substr(pos, end - pos));
        }
        pos = end + 1;
    }
    return parts;
}

std::string parent_virtual(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) {
        return "/";
    }
    return std::string(path.substr(0, slash));
}

std::string_view name_virtual(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace vantora::ftp
