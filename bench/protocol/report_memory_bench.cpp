// Memory of one report with large values: a walk of 5001 values of 60 kB (about 286 MiB of
// report text) goes through the collector's steps — walk data text, report, send — and the peak
// and the resident size after sending are compared with the report's size.
//
//   bench_report_memory [values] [value bytes]
//
// The send takes the HTTPS fallback (no Socket.IO connection) to a loopback server that reads
// and drops the body. A second phase builds the Socket.IO form of the same report (the
// "agentdata" argument and the Socket.IO client's event packet) without sending it. Figures are
// resident sizes above the idle process, and their ratio to the report text's size.
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "equipment/data_text.hpp"
#include "http/client.hpp"
#include "peak_memory.hpp"
#include "protocol/engineio_packet.hpp"
#include "protocol/socket_link.hpp"
#include "protocol/socketio_client.hpp"
#include "runtime/runtime.hpp"
#include "text/json_string.hpp"

using namespace std::chrono_literals;
using namespace vantora;

namespace {

// A plain HTTP server on loopback that answers every request 200 after reading (and dropping)
// its body; counts the body bytes.
class DiscardServer {
  public:
    DiscardServer() {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_socket, 4);
        socklen_t size = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~DiscardServer() {
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/set"; }
    std::size_t received() const { return m_received.load(); }
    int answered() const { return m_answered.load(); }

  private:
    void serve() {
        for (;;) {
            const int client = ::accept(m_socket, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            std::string head;
            char buffer[65536];
            std::size_t length = 0;
            std::size_t body = 0;
            for (;;) {
                const auto n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                if (length == 0 && head.find("\r\n\r\n") == std::string::npos) {
                    head.append(buffer, static_cast<std::size_t>(n));
                    const auto end = head.find("\r\n\r\n");
                    if (end == std::string::npos) {
                        continue;
                    }
                    const auto at = head.find("Content-Length: ");
                    length = std::stoul(head.substr(at + 16));
                    body = head.size() - end - 4;
                } else {
                    body += static_cast<std::size_t>(n);
                }
                if (length > 0 && body >= length) {
                    m_received += body;
                    const std::string answer =
                        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                    (void)::write(client, answer.data(), answer.size());
                    ++m_answered;
                    break;
                }
            }
            ::close(client);
        }
    }

    int m_socket = -1;
    unsigned short m_port = 0;
    std::thread m_thread;
    std::atomic<std::size_t> m_received{0};
    std::atomic<int> m_answered{0};
};

std::vector<snmp::WalkEntry> large_walk(int values, std::size_t value_bytes) {
    std::vector<snmp::WalkEntry> entries;
    entries.reserve(static_cast<std::size_t>(values));
    for (int i = 0; i < values; ++i) {
        std::string value(value_bytes, 'v');
        value[0] = '"';  // one character to escape per value, as device texts have
        entries.push_back({".1.3.6.1.4.1.9999.1." + std::to_string(i), std::move(value)});
    }
    return entries;
}

void stage(const char* what, long idle) {
    std::printf("  %-22s resident %8.1f MiB above idle\n", what,
                bench::mib(bench::status_kib("VmRSS") - idle));
}

}  // namespace

int main(int argc, char** argv) {
    const int values = argc > 1 ? std::stoi(argv[1]) : 5001;
    const std::size_t value_bytes = argc > 2 ? std::stoul(argv[2]) : 60000;

    runtime::Runtime rt{2};
    DiscardServer server;
    auto client = http::Client::create({.timeout = 120s});
    auto link = protocol::SocketLink::create(rt.executor(), "ws://127.0.0.1:9/", server.url(),
                                             "6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab", *client);

    const long idle = bench::status_kib("VmRSS");
    bench::reset_peak();
    std::size_t report_size = 0;
    {
        auto entries = large_walk(values, value_bytes);
        stage("walk", idle);
        auto data = equipment::walk_data_text("192.0.2.77", entries);
        stage("walk + data text", idle);
        std::vector<snmp::WalkEntry>().swap(entries);
        stage("data text", idle);
        auto report = protocol::make_report("6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab", "192.0.2.10",
                                            "192.0.2.77", {}, 0);
        // The report text's size, measured without writing it: only the data differs.
        report_size = protocol::report_json(report)->size() + text::json_escaped_size(data);
        report.data = std::move(data);
        link->send_report(std::move(report));
    }
    while (server.answered() < 1) {
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(500ms);  // the send task ends and gives the memory back
    const long peak = bench::status_kib("VmHWM");
    const long after = bench::status_kib("VmRSS");

    const auto ratio = [&](long kib) {
        return static_cast<double>(kib) * 1024.0 / static_cast<double>(report_size);
    };
    std::printf("report text            %8.1f MiB (%d values of %zu bytes)\n",
                static_cast<double>(report_size) / 1048576.0, values, value_bytes);
    std::printf("fallback post received %8.1f MiB\n",
                static_cast<double>(server.received()) / 1048576.0);
    std::printf("idle                   %8.1f MiB\n", bench::mib(idle));
    std::printf("peak above idle        %8.1f MiB  (%.2f x report)\n", bench::mib(peak - idle),
                ratio(peak - idle));
    std::printf("after send above idle  %8.1f MiB  (%.2f x report)\n", bench::mib(after - idle),
                ratio(after - idle));

    // The Socket.IO form: walk → data text → report → "agentdata" argument → event packet.
    const long before_socketio = bench::status_kib("VmRSS");
    bench::reset_peak();
    {
        auto entries = large_walk(values, value_bytes);
        auto data = equipment::walk_data_text("192.0.2.77", entries);
        std::vector<snmp::WalkEntry>().swap(entries);
        ::malloc_trim(0);  // as the send task does before it writes the argument
        auto report = protocol::make_report("6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab", "192.0.2.10",
                                            "192.0.2.77", std::move(data), 0);
        auto argument = protocol::agentdata_argument(report);
        const auto packet = protocol::socketio::event_packet("agentdata", *argument, 1);
        std::printf("socket.io packet       %8.1f MiB\n",
                    static_cast<double>(packet.size()) / 1048576.0);
    }
    const long socketio_peak = bench::status_kib("VmHWM");
    std::printf("socket.io form peak    %8.1f MiB  (%.2f x report)\n",
                bench::mib(socketio_peak - before_socketio),
                ratio(socketio_peak - before_socketio));
    link->stop();
    return 0;
}
