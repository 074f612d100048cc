/*
 * Names the process that listens on a TCP port by joining two parts of /proc on the socket inode.
 * The socket tables give the inodes as link texts, and the descriptor scan stops at the first link
 * equal to one of them. An empty result means either that nothing listens on the port or that the
 * owner's descriptors could not be read, and pid then keeps the value the caller gave it.
 */
#include "platform/port_holder.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace vantora::platform {

// The listening sockets on the port by inode from /proc/net/tcp{,6}, then the process whose
// /proc/<pid>/fd links to one of them.
std::string port_holder(std::uint16_t port, int& pid) {
    // Listening sockets on the port, by inode.
    std::vector<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string row;
        std::getline(in, row);  // header
        while (std::getline(in, row)) {
            std::istringstream fields(row);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            const auto colon = local.rfind(':');
            // The state is in hex, and 0A is TCP's LISTEN; connections that merely use the port
            // locally are skipped.
            if (colon == std::string::npos || state != "0A") {
                continue;
            }
            // The port is the hex number after the last colon: 0100007F:1F90 gives 1F90, which is
            // 8080.
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) {
                inodes.push_back("socket:[" + inode + "]");
            }
        }
    }
    if (inodes.empty()) {
        return {};
    }
    DIR* processes = ::opendir("/proc");
    if (!processes) {
        return {};
    }
    std::string found;
    while (const dirent* entry = ::readdir(processes)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const auto fd_folder = "/proc/" + name + "/fd";
        DIR* fds = ::opendir(fd_folder.c_str());
        if (!fds) {
            continue;  // another user's process
        }
        while (const dirent* fd = ::readdir(fds)) {
            char target[64];
            const auto link = fd_folder + "/" + fd->d_name;
            // readlink adds no terminator, so n sets the length. The entries "." and ".." are not
            // links and fail here.
            const auto n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) {
                continue;
            }
            const std::string_view text(target, static_cast<std::size_t>(n));
            if (std::find(inodes.begin(), inodes.end(), text) != inodes.end()) {
                pid = std::stoi(name);
                std::ifstream comm("/proc/" + name + "/comm");
                std::string command;
                std::getline(comm, command);
                // The command is empty if the process ended before its comm was read. The break
                // leaves only the descriptor loop, so that fds is closed before the outer loop
                // stops.
                found = fmt::format("{} (pid {})", command.empty() ? "?" : command, pid);
                break;
            }
        }
        ::closedir(fds);
        if (!found.empty()) {
            break;
        }
    }
    ::closedir(processes);
    return found;
}

}  // namespace vantora::platform
