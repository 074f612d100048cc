// Equipment monitoring figures on loopback only:
//  1. a scan of one simulated /24 (10 answering snmpd addresses, 243 silent ones that take the
//     datagrams and never answer), against the bound ceil(253/32) x 4 s set by the time-outs;
//  2. a poll of 20 snmpd devices (4 walks at a time).
// The interface listing is injected and host N of the simulated network is probed at 127.0.0.N,
// so no datagram leaves the machine.
#include <fmt/format.h>
#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "equipment/collector.hpp"
#include "equipment/scanner.hpp"
#include "log/log.hpp"
#include "snmpd.hpp"
#include "support.hpp"

using namespace std::chrono_literals;
using namespace vantora;
namespace ip = boost::asio::ip;

namespace {

// The counters are atomic, so reports sent from several threads at once are all counted.
class CountingSink : public protocol::ReportSink {
  public:
    void send_report(protocol::Report report) override {
        ++count;
        bytes += report.data.size();
    }
    std::atomic<std::size_t> count{0};
    std::atomic<std::size_t> bytes{0};
};

// Finds the first line that begins with name, which has to include the colon. std::stol skips the
// blanks after it and stops at the unit, so "VmRSS:   5120 kB" gives 5120. Without a matching line
// the result is 0.
long status_field(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(name)) {
            return std::stol(line.substr(std::strlen(name)));
        }
    }
    return 0;
}

// User plus system time of this process over all its threads, the sampling thread included. An
// snmpd running as a process of its own is not in it.
double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The process must still exist: with an empty text rfind gives npos, npos + 2 wraps to 1, and
// substr throws.
double child_cpu_seconds(int pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The command name stands in parentheses and may itself hold blanks or ')', so fields are
    // counted from the last ')'. Skipping two characters lands on field 3.
    const auto close = text.rfind(')');
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    // The kernel gives both times in clock ticks: 250 ticks at 100 per second are 2.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Samples thread count and resident memory while the measured work runs.
class Sampler {
  public:
    Sampler()
        : m_thread([this] {
              while (!m_stop) {
                  // Only this thread writes the peaks, so a separate load and store lose nothing.
                  m_threads = std::max<long>(m_threads,
                                             status_field("Threads:") - 1);  // not counting itself
                  m_rss_kb = std::max<long>(m_rss_kb, status_field("VmRSS:"));
                  // A peak that comes and goes between two samples is missed.
                  std::this_thread::sleep_for(20ms);
              }
          }) {}
    ~Sampler() { stop(); }
    // May be called twice: the destructor calls it again after an explicit stop, and joinable()
    // then skips the join.
    void stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    long threads() const { return m_threads; }
    long rss_kb() const { return m_rss_kb; }

  private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_threads{0};
    std::atomic<long> m_rss_kb{0};
    // Declared last, so the atomics above are initialised before the thread starts to use them.
    std::thread m_thread;
};

std::string loopback(int host) {
    return fmt::format("127.0.0.{}", host);
}

void bench_scan() {
    // Simulated interface 10.77.0.1: hosts 2..254 are probed, mapped onto 127.0.0.2..254.
    std::vector<std::string> answering, silent;
    // Hosts 100 to 109 answer, which makes 10; the other 243 of the 253 are silent.
    for (int host = 2; host <= 254; ++host) {
        (host >= 100 && host < 110 ? answering : silent).push_back(loopback(host));
    }
    std::vector<std::string> all = answering;
    all.insert(all.end(), silent.begin(), silent.end());
    // The options hold a single SNMP port, so one port has to serve every address, answering or
    // silent.
    const auto port = test::free_udp_port(all);
    test::Snmpd snmpd({.addresses = answering, .port = port});
    test::SilentDevices quiet(silent, port);

    runtime::Runtime rt;
    equipment::EquipmentOptions options;
    options.snmp_port = port;
    options.list_interfaces = [] {
        network::InterfaceAddress entry;
        entry.interface_name = "eth0";
        entry.address = ip::make_address("10.77.0.1");
        return equipment::InterfaceListing(std::vector<network::InterfaceAddress>{entry});
    };
    options.probe_address = [](ip::address_v4 a) {
        return ip::address_v4({127, 0, 0, a.to_bytes()[3]});
    };
    auto state = equipment::CollectorState::create(std::make_shared<CountingSink>(), nullptr,
                                                   rt.executor(), options);
    // Read before the Sampler exists, so its thread is not in this figure, just as the sampled
    // peak leaves it out.
    const long threads_before = status_field("Threads:");
    const long rss_before = status_field("VmRSS:");
    Sampler sampler;
    const double cpu_before = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    test::run(rt, equipment::scan_local_networks(state), 300s);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu_before;
    sampler.stop();
    // 253 / 32 is 7.9, rounded up to 8 rounds of 4 s, so the bound is 32 s.
    const double bound = std::ceil(253.0 / 32.0) * 4.0;
    fmt::print("scan /24 (10 answering, 243 silent): found {} devices\n", state->devices().size());
    fmt::print(
        "  wall {:.2f} s (bound ceil(253/32) x 4 s = {:.0f} s, {:.0f}% of it), CPU {:.2f} s\n",
        wall, bound, 100.0 * wall / bound, cpu);
    fmt::print("  threads {} before, peak {} during ({} runtime workers + blocking pool)\n",
               threads_before, sampler.threads(), rt.worker_count());
    fmt::print("  resident memory {} KiB before, peak {} KiB during\n", rss_before,
               sampler.rss_kb());
}

void bench_poll(const std::string& view) {
    std::vector<std::string> devices;
    for (int host = 120; host < 140; ++host) {
        devices.push_back(loopback(host));
    }
    test::Snmpd snmpd({.addresses = devices, .view = view});
    runtime::Runtime rt;
    auto sink = std::make_shared<CountingSink>();
    equipment::EquipmentOptions options;
    options.snmp_port = snmpd.port();
    auto config = std::make_shared<config::SharedConfig>(config::Config{}, nullptr);
    auto state = equipment::CollectorState::create(sink, config, rt.executor(), options);
    std::vector<equipment::DiscoveredDevice> list;
    for (const auto& d : devices) {
        list.push_back({ip::make_address_v4("10.77.0.1"), ip::make_address_v4(d)});
    }
    // The device list is set directly, without a scan, so that the figures cover the poll alone.
    state->replace_devices(list);
    const double cpu_before = cpu_seconds();
    const double snmpd_before = child_cpu_seconds(snmpd.pid());
    Sampler sampler;
    const auto start = std::chrono::steady_clock::now();
    test::run(rt, equipment::poll(state), 600s);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sampler.stop();
    fmt::print("poll of 20 snmpd devices (view {}): {} reports, {} KiB of walk data\n", view,
               sink->count.load(), sink->bytes.load() / 1024);
    // The snmpd CPU is read through /proc by pid, so the snmpd object must still be alive here.
    fmt::print(
        "  wall {:.2f} s, agent CPU {:.2f} s, snmpd CPU {:.2f} s, peak threads {}, peak RSS {} "
        "KiB\n",
        wall, cpu_seconds() - cpu_before, child_cpu_seconds(snmpd.pid()) - snmpd_before,
        sampler.threads(), sampler.rss_kb());
}

}  // namespace

int main(int argc, char** argv) {
    log::init("warn", false);
    // Any word other than "all", "scan" or "poll" runs no benchmark and still returns 0.
    const std::string what = argc > 1 ? argv[1] : "all";
    if (what == "all" || what == "scan") {
        bench_scan();
    }
    if (what == "all" || what == "poll") {
        // The first view lies inside the second, so the two runs set a small walk against a larger
        // one.
        bench_poll(".1.3.6.1.2.1.1");
        bench_poll(".1.3.6.1.2.1");
    }
    return 0;
}
