#pragma once
// A DNS server that never answers, for the tests of what a silent server must not hold up. The
// process moves into network and mount namespaces of its own: only loopback exists, its
// /etc/resolv.conf names one nameserver, 127.0.0.53, whose port 53 this object holds without ever
// answering, and its /etc/nsswitch.conf takes host names from the hosts file, then from DNS.
// glibc is told to try for minutes (30 s a try, 5 tries), so a lookup of any other name stays
// pending for longer than a test runs.
//
// Needs root, and a process that has not started a thread yet: a namespace is entered by the
// calling thread alone, and a mount namespace not at all by a process that has several.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support.hpp"

namespace vantora::test {

class DnsBlackHole {
  public:
    DnsBlackHole() {
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
            fail("unshare");
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            fail("private mounts");
        }
        if (std::system("ip link set lo up") != 0) {
            throw std::runtime_error("dns black hole: ip link set lo up failed");
        }
        write_file(m_files.path() / "resolv.conf",
                   "nameserver 127.0.0.53\noptions timeout:30 attempts:5\n");
        write_file(m_files.path() / "nsswitch.conf",
                   "passwd: files\ngroup: files\nshadow: files\nhosts: files dns\n");
        for (const char* name : {"resolv.conf", "nsswitch.conf"}) {
            const auto over = std::string("/etc/") + name;
            if (::mount((m_files.path() / name).c_str(), over.c_str(), nullptr, MS_BIND, nullptr) !=
                0) {
                fail("bind mount over " + over);
            }
        }
        m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        ::inet_pton(AF_INET, "127.0.0.53", &address.sin_addr);
        if (m_socket < 0 ||
            ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            fail("bind 127.0.0.53:53");
        }
    }
    ~DnsBlackHole() {
        ::close(m_socket);
        ::umount2("/etc/resolv.conf", MNT_DETACH);
        ::umount2("/etc/nsswitch.conf", MNT_DETACH);
    }
    DnsBlackHole(const DnsBlackHole&) = delete;
    DnsBlackHole& operator=(const DnsBlackHole&) = delete;

    /// True once a query naming `label` (one label of a name: "blackhole" of "x.blackhole.test")
    /// has arrived; the queries are read, never answered.
    bool asked_for(std::string_view label) {
        char datagram[1500];
        for (;;) {
            const auto n = ::recv(m_socket, datagram, sizeof datagram, 0);
            if (n <= 0) {
                break;
            }
            m_queries.append(datagram, static_cast<std::size_t>(n));
        }
        // A query names each label after a byte that gives its length.
        std::string wire(1, static_cast<char>(label.size()));
        wire += label;
        return m_queries.find(wire) != std::string::npos;
    }

  private:
    [[noreturn]] static void fail(const std::string& step) {
        throw std::runtime_error("dns black hole: " + step + ": " + std::strerror(errno));
    }

    TempDir m_files;
    int m_socket = -1;
    std::string m_queries;
};

}  // namespace vantora::test
