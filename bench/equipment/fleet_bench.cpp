// bench_fleet: the agent's scan and poll cycle against simulated fleets of 10, 50 and 250
// printers (bench_fleet_responder's devices, 2 ms latency, the printer MIB) on loopback, once
// with every device answering "public" and no configured credential sets, once with every third
// device answering only an SNMPv3 user (SHA-256/AES-128) and the sets [v2c "public", that user].
//
//   bench_fleet                          every case, each in a child process, then the table
//   bench_fleet --devices N [--v3]       one case (what the table's row is made of)
//           [--port P] [--mib FILE]
//
// Host h (2..254) of the simulated network 10.77.0.0/24 is probed at 127.0.0.h; hosts past the
// fleet are fleet devices that answer nothing, as empty addresses do. Run it where loopback is
// private: `unshare -rn sh -c 'ip link set lo up && bench_fleet'`.
//
// The responder runs on a thread of its own whose CPU clock is read apart, so the agent's CPU is
// the process's minus that thread's. Each case runs in its own process, so that the peak
// resident size of one case does not hide the next one's.
#include <fmt/format.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <queue>
#include <string_view>
#include <thread>

#include "../peak_memory.hpp"
#include "config/config.hpp"
#include "equipment/collector.hpp"
#include "equipment/scanner.hpp"
#include "fleet_responder.hpp"
#include "log/log.hpp"
#include "support.hpp"

using namespace std::chrono_literals;
using namespace vantora;
using namespace vantora::bench;
namespace ip = boost::asio::ip;

namespace {

constexpr std::uint32_t k_first_host = 2;
constexpr std::uint32_t k_hosts = 253;  // 2..254 of the /24; 1 is the simulated interface
constexpr double k_timeout_s = 2.0;     // the agent's wait for one SNMP answer
// Sets an empty address is asked with: v1 then v2c "public" by default, else the two sets.
constexpr std::size_t k_sets = 2;
constexpr const char* k_user = "fleet";
constexpr const char* k_auth_password = "fleet-auth-pass";
constexpr const char* k_priv_password = "fleet-priv-pass";

struct Options {
    std::uint32_t devices = 0;  // 0: every case
    bool v3 = false;
    std::uint16_t port = 16161;
    std::string mib = VANTORA_FLEET_MIB;
};

[[noreturn]] void usage(std::string_view why) {
    std::cerr << "bench_fleet: " << why << " (see the head of fleet_bench.cpp)\n";
    std::exit(2);
}

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage(fmt::format("{} needs a value", arg));
            }
            return argv[++i];
        };
        if (arg == "--devices") {
            o.devices = static_cast<std::uint32_t>(std::stoul(value()));
            if (o.devices == 0 || o.devices > k_hosts) {
                usage("--devices 1..253");
            }
        } else if (arg == "--v3") {
            o.v3 = true;
        } else if (arg == "--port") {
            o.port = static_cast<std::uint16_t>(std::stoul(value()));
        } else if (arg == "--mib") {
            o.mib = value();
        } else {
            usage(fmt::format("unknown argument {}", arg));
        }
    }
    return o;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double cpu_clock_seconds(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class NullSink : public protocol::ReportSink {
  public:
    void send_report(protocol::Report) override { ++reports; }
    std::atomic<std::size_t> reports{0};
};

bool v3_only(const Options& o, std::uint32_t device) {
    return o.v3 && device % 3 == 2;
}

std::vector<DeviceProfile> fleet_profiles(const Options& o,
                                          const std::shared_ptr<const PrinterMib>& mib) {
    DeviceProfile answering;
    answering.mib = mib;
    DeviceProfile v3;
    v3.mib = mib;
    v3.community.reset();
    v3.users = {UsmUser{k_user, snmp::SecurityLevel::auth_priv, snmp::AuthProtocol::sha256,
                        k_auth_password, snmp::PrivProtocol::aes128, k_priv_password}};
    DeviceProfile silent;
    silent.mib = mib;
    silent.community.reset();
    std::vector<DeviceProfile> fleet;
    for (std::uint32_t i = 0; i < k_hosts; ++i) {
        const auto& profile = i >= o.devices ? silent : v3_only(o, i) ? v3 : answering;
        auto one = make_fleet(profile, k_first_host + i, 1, o.port);
        fleet.push_back(std::move(one.front()));
    }
    return fleet;
}

snmp::CredentialSet v3_set() {
    snmp::CredentialSet user;
    user.name = "fleet-v3";
    user.version = snmp::CredentialVersion::v3;
    user.user = k_user;
    user.auth = snmp::AuthProtocol::sha256;
    user.auth_password = k_auth_password;
    user.privacy = snmp::PrivProtocol::aes128;
    user.privacy_password = k_priv_password;
    return user;
}

snmp::CredentialSets credential_sets(const Options& o) {
    if (!o.v3) {
        return std::nullopt;
    }
    snmp::CredentialSet community;
    community.name = "public-v2c";
    community.version = snmp::CredentialVersion::v2c;
    community.community = "public";
    return std::vector<snmp::CredentialSet>{community, v3_set()};
}

// The scan's time if answers took no time: the probes start in host order whenever one of the
// 32 permits is free, and each holds its permit for its time-outs (2 s for each set that gets no
// answer before one does, or for every set at an empty address).
double scan_bound(const Options& o, std::size_t permits, std::size_t sets) {
    std::priority_queue<double, std::vector<double>, std::greater<>> free_at;
    for (std::size_t i = 0; i < permits; ++i) {
        free_at.push(0.0);
    }
    double end = 0;
    for (std::uint32_t i = 0; i < k_hosts; ++i) {
        const std::size_t timeouts = i >= o.devices ? sets : v3_only(o, i) ? 1 : 0;
        const double start = free_at.top();
        free_at.pop();
        free_at.push(start + static_cast<double>(timeouts) * k_timeout_s);
        end = std::max(end, start + static_cast<double>(timeouts) * k_timeout_s);
    }
    return end;
}

struct Phase {
    double wall = 0;
    double agent_cpu = 0;
    double responder_cpu = 0;
    FleetStats requests;  // the responder's counters over the phase
    std::uint64_t values = 0;
    std::size_t v3_read = 0;  // devices whose reading came from the v3 set
};

struct Meter {
    pthread_t responder;
    const FleetResponder* fleet;

    template <class Work>
    Phase measure(Work&& work) const {
        clockid_t responder_clock{};
        ::pthread_getcpuclockid(responder, &responder_clock);
        const auto stats0 = fleet->stats();
        const double process0 = cpu_clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
        const double responder0 = cpu_clock_seconds(responder_clock);
        const auto start = std::chrono::steady_clock::now();
        work();
        Phase p;
        p.wall = seconds_since(start);
        p.responder_cpu = cpu_clock_seconds(responder_clock) - responder0;
        p.agent_cpu = cpu_clock_seconds(CLOCK_PROCESS_CPUTIME_ID) - process0 - p.responder_cpu;
        const auto stats = fleet->stats();
        p.requests = {stats.received - stats0.received, stats.answered - stats0.answered,
                      stats.ignored - stats0.ignored, stats.reports - stats0.reports};
        return p;
    }
};

// Walks of one device by a reader of its own: the first learns the engine (and makes the keys);
// of three more, each the walk a poll makes of a known device, the median.
std::pair<Phase, Phase> lone_walk(runtime::Runtime& rt, const Meter& meter,
                                  snmp::CredentialSets sets, unsigned short port,
                                  ip::address_v4 device) {
    auto reader = std::make_shared<snmp::Reader>([sets] { return sets; }, port);
    std::vector<Phase> walks(4);
    for (auto& walk : walks) {
        std::size_t values = 0;
        walk = meter.measure([&] {
            auto walked = test::run(rt, reader->walk(ip::address(device)), 60s);
            if (!walked || walked->entries.empty()) {
                throw std::runtime_error("lone walk of " + device.to_string() + " read nothing");
            }
            values = walked->entries.size();
        });
        walk.values = values;
    }
    std::sort(walks.begin() + 1, walks.end(),
              [](const Phase& a, const Phase& b) { return a.wall < b.wall; });
    return {walks[0], walks[2]};
}

void count_readings(const equipment::CollectorState& state, Phase& p) {
    for (const auto& d : state.sightings()->snapshot().devices) {
        if (d.outcome.kind == equipment::ReadingOutcome::Kind::values) {
            p.values += d.outcome.count;
            p.v3_read += d.credential_set == "fleet-v3" ? 1 : 0;
        }
    }
}

int run_case(const Options& o) {
    auto loaded = PrinterMib::load(o.mib);
    if (!loaded) {
        std::cerr << loaded.error() << '\n';
        return 1;
    }
    auto mib = std::make_shared<const PrinterMib>(std::move(*loaded));
    boost::asio::io_context io(1);
    auto started = FleetResponder::start(io, fleet_profiles(o, mib));
    if (!started) {
        std::cerr << started.error() << '\n';
        return 1;
    }
    const std::unique_ptr<FleetResponder> fleet = std::move(*started);
    std::thread responder([&] { io.run(); });
    const Meter meter{responder.native_handle(), fleet.get()};

    runtime::Runtime rt;
    // the walk a poll makes of each kind of device, alone
    const auto community_walk =
        lone_walk(rt, meter, credential_sets(o), o.port, fleet_address(k_first_host, 0));
    // with the v3 set alone, so that its first walk is discovery and walk, without the v2c
    // time-out a reader with both sets spends on a device it does not know yet
    const auto v3_walk = o.v3 && o.devices > 2
                             ? lone_walk(rt, meter, std::vector<snmp::CredentialSet>{v3_set()},
                                         o.port, fleet_address(k_first_host, 2))
                             : community_walk;
    const double one_walk = std::max(community_walk.second.wall, v3_walk.second.wall);

    config::Config settings;
    settings.snmp_credentials = credential_sets(o);
    auto shared_config = std::make_shared<config::SharedConfig>(settings, nullptr);
    equipment::EquipmentOptions options;
    options.snmp_port = o.port;
    options.list_interfaces = [] {
        network::InterfaceAddress entry;
        entry.interface_name = "eth0";
        entry.address = ip::make_address("10.77.0.1");
        return equipment::InterfaceListing(std::vector<network::InterfaceAddress>{entry});
    };
    options.probe_address = [](ip::address_v4 a) {
        return ip::address_v4({127, 0, 0, a.to_bytes()[3]});
    };
    const std::size_t scan_permits = options.scan_permits;
    const std::size_t poll_permits = options.poll_permits;
    auto state = equipment::CollectorState::create(std::make_shared<NullSink>(), shared_config,
                                                   rt.executor(), options);

    const long rss_before = status_kib("VmRSS");
    reset_peak();
    const auto scan =
        meter.measure([&] { test::run(rt, equipment::scan_local_networks(state), 600s); });
    const std::size_t found = state->devices().size();
    auto poll1 = meter.measure([&] { test::run(rt, equipment::poll(state), 900s); });
    count_readings(*state, poll1);
    auto poll2 = meter.measure([&] { test::run(rt, equipment::poll(state), 900s); });
    count_readings(*state, poll2);
    const long rss_peak = status_kib("VmHWM");

    fleet->stop();
    responder.join();

    const double bound_scan = scan_bound(o, scan_permits, k_sets);
    const double bound_poll =
        std::ceil(static_cast<double>(o.devices) / static_cast<double>(poll_permits)) * one_walk;
    const auto per_value = [](const Phase& p) {
        return 1e6 * p.agent_cpu / static_cast<double>(std::max<std::uint64_t>(p.values, 1));
    };
    const long growth = rss_peak - rss_before;

    fmt::print("{} devices{}: found {} (of {} answering)\n", o.devices,
               o.v3 ? ", every third v3 only" : ", all public", found, o.devices);
    const auto lone = [](const char* name, const std::pair<Phase, Phase>& w) {
        fmt::print(
            "  one {} walk alone: {} values; first {:.3f} s ({} requests, {} v3 Reports), "
            "again by the same reader (median of 3) {:.3f} s ({} requests, {} v3 Reports), agent "
            "CPU "
            "{:.1f} us per value\n",
            name, w.second.values, w.first.wall, w.first.requests.received,
            w.first.requests.reports, w.second.wall, w.second.requests.received,
            w.second.requests.reports,
            1e6 * w.second.agent_cpu / static_cast<double>(w.second.values));
    };
    lone(o.v3 ? "v2c" : "v1", community_walk);
    if (o.v3) {
        lone("v3", v3_walk);
    }
    fmt::print(
        "  scan: {:.2f} s, bound {:.2f} s ({:.2f}x); agent CPU {:.3f} s, responder {:.3f} s; "
        "{} requests, {} v3 Reports\n",
        scan.wall, bound_scan, scan.wall / bound_scan, scan.agent_cpu, scan.responder_cpu,
        scan.requests.received, scan.requests.reports);
    for (const auto* p : {&poll1, &poll2}) {
        fmt::print(
            "  poll {}: {:.2f} s, bound ceil({}/{}) x {:.3f} s = {:.2f} s ({:.3f}x); {} values "
            "({} devices by v3); agent CPU {:.3f} s = {:.1f} us per value; responder CPU "
            "{:.3f} s; {} requests, {} v3 Reports\n",
            p == &poll1 ? 1 : 2, p->wall, o.devices, poll_permits, one_walk, bound_poll,
            p->wall / bound_poll, p->values, p->v3_read, p->agent_cpu, per_value(*p),
            p->responder_cpu, p->requests.received, p->requests.reports);
    }
    fmt::print(
        "  resident: {} KiB before the scan, peak {} KiB over scan and polls: +{} KiB, "
        "{:.1f} KiB per device\n",
        rss_before, rss_peak, growth, static_cast<double>(growth) / static_cast<double>(o.devices));
    // the row the parent collects into its table
    fmt::print(
        "| {} | {} | {:.1f} / {:.1f} s | {:.2f} / {:.2f} s ({:.2f}x) | {:.2f} s | "
        "{:.1f} / {:.1f} µs | {} / {} | {} / {} | {} KiB ({:.0f} KiB/device) |\n",
        o.devices, o.v3 ? "every 3rd v3" : "none", scan.wall, bound_scan, poll1.wall, bound_poll,
        poll1.wall / bound_poll, poll2.wall, per_value(poll1), per_value(poll2), poll1.values,
        poll2.values, poll1.requests.reports, poll2.requests.reports, growth,
        static_cast<double>(growth) / static_cast<double>(o.devices));
    std::fflush(stdout);
    return found == o.devices && poll1.values > 0 ? 0 : 1;
}

int run_all(const char* self) {
    std::vector<std::string> rows;
    int failures = 0;
    for (const bool v3 : {false, true}) {
        for (const std::uint32_t n : {10U, 50U, 250U}) {
            const auto command = fmt::format("{} --devices {}{}", self, n, v3 ? " --v3" : "");
            std::FILE* child = ::popen(command.c_str(), "r");
            if (!child) {
                std::cerr << "cannot run " << command << '\n';
                return 1;
            }
            char line[1024];
            while (std::fgets(line, sizeof line, child)) {
                if (line[0] == '|') {
                    rows.emplace_back(line);
                } else {
                    std::fputs(line, stdout);
                    std::fflush(stdout);
                }
            }
            failures += ::pclose(child) != 0 ? 1 : 0;
        }
    }
    fmt::print(
        "\n| Devices | v3 only | Scan / bound | Poll 1 / bound | Poll 2 | Agent CPU per "
        "value, poll 1 / 2 | Values, poll 1 / 2 | v3 Reports, poll 1 / 2 | Peak RSS "
        "growth |\n|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& row : rows) {
        std::fputs(row.c_str(), stdout);
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    log::init("warn", false);
    const Options o = parse_options(argc, argv);
    if (o.devices == 0) {
        return run_all(std::filesystem::read_symlink("/proc/self/exe").c_str());
    }
    return run_case(o);
}
