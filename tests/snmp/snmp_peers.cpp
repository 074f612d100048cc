/*
 * Runs a scripted SNMP agent on a UDP socket, together with helpers that build its answers. The
 * constructor binds a socket and starts a thread; that thread decodes each datagram, records it
 * under a mutex, asks the handler for replies and sends them to the sender. Tests read the record
 * from their own thread through a locked copy. serve_table can serve as the core of a handler, and
 * it builds its replies with response.
 */
#include "snmp_peers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

namespace vantora::test {

namespace {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// A colon can occur in an IPv6 address but not in a dotted IPv4 one, so it decides the family and
// with it the length that bind receives.
SocketAddress socket_address(const std::string& address, unsigned short port) {
    SocketAddress out;
    if (address.find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&out.storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        ::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
        out.length = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&out.storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &a->sin_addr);
        out.length = sizeof(sockaddr_in);
    }
    return out;
}

unsigned short port_of(const sockaddr_storage& s) {
    if (s.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&s)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&s)->sin_port);
}

// A bound UDP socket on address:0, or -1.
int bound_udp_socket(const std::string& address) {
    // Port 0 lets the kernel choose a free port, so agents running at the same time do not
    // collide.
    auto sa = socket_address(address, 0);
    int fd = ::socket(sa.storage.ss_family, SOCK_DGRAM, 0);
    if (fd < 0) {
        return -1;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa.storage), sa.length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Asks the socket itself, since the port is known only after the kernel has chosen it in bind.
unsigned short local_port(int fd) {
    sockaddr_storage s{};
    socklen_t len = sizeof s;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
    return port_of(s);
}

}  // namespace

FakeAgent::FakeAgent(Handler handler, const std::string& address)
    : m_handler(std::move(handler)), m_address(boost::asio::ip::make_address(address)) {
    m_fd = bound_udp_socket(address);
    // On failure m_fd stays negative, which ok() reports, the port stays 0 and no thread is
    // started.
    if (m_fd < 0) {
        return;
    }
    m_port = local_port(m_fd);
    // Started last, because serve() uses the descriptor and the handler at once.
    m_thread = std::thread([this] { serve(); });
}

FakeAgent::~FakeAgent() {
    // The order matters: the flag ends the loop, join waits for the thread to leave it, and only
    // then is the descriptor closed, so serve() never polls a closed or reused one.
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::vector<FakeAgent::Received> FakeAgent::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void FakeAgent::serve() {
    // Larger than any UDP payload, so no request is cut short.
    std::vector<char> buffer(65536);
    while (!m_stop) {
        pollfd pfd{m_fd, POLLIN, 0};
        // The 20 ms timeout bounds how long the destructor waits for the loop to see m_stop when
        // no traffic arrives.
        if (::poll(&pfd, 1, 20) <= 0) {
            continue;
        }
        sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        const auto n = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0,
                                  reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            continue;
        }
        auto request = snmp::decode_message(std::string_view(buffer.data(), std::size_t(n)));
        if (!request) {
            continue;
        }
        {
            // The request is recorded before it is answered, so a test that has received a reply
            // finds its request in the list. The lock ends before the handler runs, so a handler
            // may call requests() without deadlock.
            std::lock_guard lock(m_mutex);
            m_requests.push_back({*request, port_of(from)});
        }
        for (const auto& datagram : m_handler(*request)) {
            ::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from),
                     from_len);
        }
    }
}

std::string response(const snmp::Message& request, std::vector<snmp::VarBind> bindings,
                     std::int64_t error_status) {
    snmp::Message m = request;
    m.pdu_type = snmp::pdu::k_response;
    m.error_status = error_status;
    // Error indexes count from 1, so a failure points at the first binding; 0 goes with success.
    m.error_index = error_status ? 1 : 0;
    m.bindings = std::move(bindings);
    return snmp::encode_message(m).value();
}

std::vector<std::string> serve_table(const std::vector<snmp::VarBind>& table,
                                     const snmp::Message& request) {
    // Only the first binding is looked at, and a request without bindings makes at() throw.
    const auto& asked = request.bindings.at(0).oid;
    const bool v1 = request.version == snmp::k_version_1;
    if (request.pdu_type == snmp::pdu::k_get_next_request) {
        // Finds the first row greater than the identifier asked for, which need not be in the
        // table itself. With rows .1.3.1 and .1.3.5, asking for either .1.3.1 or .1.3.2 gives
        // .1.3.5. An unsorted table would break this search.
        auto it =
            std::upper_bound(table.begin(), table.end(), asked,
                             [](const snmp::Oid& o, const snmp::VarBind& b) { return o < b.oid; });
        if (it != table.end()) {
            return {response(request, {*it})};
        }
        // SNMPv1 has no exception values, so a miss is reported as error status 2 with the
        // request's bindings echoed.
        if (v1) {
            return {response(request, request.bindings, 2)};
        }
        return {response(request, {{asked, snmp::EndOfMibView{}}})};
    }
    // Every PDU type other than GetNext ends up here and is answered as an exact lookup.
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const snmp::VarBind& b) { return b.oid == asked; });
    if (it != table.end()) {
        return {response(request, {*it})};
    }
    if (v1) {
        return {response(request, request.bindings, 2)};
    }
    return {response(request, {{asked, snmp::NoSuchObject{}}})};
}

}  // namespace vantora::test
