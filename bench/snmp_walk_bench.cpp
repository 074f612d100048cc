// Full SNMPv1 walk of one snmpd on loopback (default modules, a minimal configuration) by our
// snmp_walk and by net-snmp's snmpwalk, alternating, several rounds. Prints wall time per entry
// for both, their ratio, and the CPU time per entry of each client, user and system apart
// (ours: this process during our walk; net-snmp: the snmpwalk child; snmpd's time is in
// neither). BENCH_WORKERS sets the runtime's worker count (default 2).
//
//   bench_snmp_walk [rounds]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "snmp/walker.hpp"
#include "snmp_peers.hpp"
#include "snmpd.hpp"
#include "support.hpp"

using namespace vantora;
using Clock = std::chrono::steady_clock;

namespace {

struct Cpu {
    double user = 0;
    double system = 0;
    Cpu operator-(const Cpu& o) const { return {user - o.user, system - o.system}; }
};

Cpu cpu_seconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return {double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6,
            double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) / 1e6};
}

std::size_t count_entries(const std::string& output) {
    std::size_t n = 0;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '.' && line.find(" = ") != std::string::npos) {
            ++n;
        }
    }
    return n;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

unsigned bench_workers() {
    const char* w = std::getenv("BENCH_WORKERS");
    return w ? unsigned(std::atoi(w)) : 2U;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    log::init("warn", false);
    test::Snmpd agent({.config = "rocommunity public 127.0.0.1\n"});
    const auto env = test::net_snmp_env(agent.dir() / "persist");
    runtime::Runtime rt(bench_workers());

    std::vector<double> ours_per_entry, theirs_per_entry;
    std::vector<double> ours_user, ours_system, theirs_user, theirs_system;  // per entry
    std::size_t ours_entries = 0, theirs_entries = 0;
    for (int round = 0; round < rounds; ++round) {
        // ours (capped at 5001 entries, so times are compared per entry)
        const Cpu cpu0 = cpu_seconds(RUSAGE_SELF);
        const auto t0 = Clock::now();
        auto walk =
            test::run(rt, snmp::snmp_walk(agent.address(), snmp::SnmpVersion::V1, agent.port()));
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const Cpu cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
        ours_entries = walk.value().entries.size();
        ours_per_entry.push_back(wall / double(ours_entries));
        ours_user.push_back(cpu.user / double(ours_entries));
        ours_system.push_back(cpu.system / double(ours_entries));

        // net-snmp over the same entries: -CE ends its walk at the OID after our last entry
        const std::string end = walk.value().entries.back().oid + ".0";
        const Cpu ccpu0 = cpu_seconds(RUSAGE_CHILDREN);
        const auto t1 = Clock::now();
        const auto out = test::run_tool(
            {"snmpwalk", "-v1", "-c", "public", "-On", "-CE", end, agent.endpoint(), ".1.3.6.1"},
            env);
        const double wall1 = std::chrono::duration<double>(Clock::now() - t1).count();
        const Cpu ccpu = cpu_seconds(RUSAGE_CHILDREN) - ccpu0;
        theirs_entries = count_entries(out);
        theirs_per_entry.push_back(wall1 / double(theirs_entries));
        theirs_user.push_back(ccpu.user / double(theirs_entries));
        theirs_system.push_back(ccpu.system / double(theirs_entries));
    }
    const double ours = median(ours_per_entry), theirs = median(theirs_per_entry);
    std::printf("entries: ours %zu (cap 5001), snmpwalk %zu (same range)\n", ours_entries,
                theirs_entries);
    std::printf("wall per entry: ours %.1f us, snmpwalk %.1f us, ratio ours/snmpwalk %.2f\n",
                ours * 1e6, theirs * 1e6, ours / theirs);
    std::printf("cpu per entry (user + system): ours %.1f + %.1f us, snmpwalk %.1f + %.1f us\n",
                median(ours_user) * 1e6, median(ours_system) * 1e6, median(theirs_user) * 1e6,
                median(theirs_system) * 1e6);
    std::printf("(medians of %d rounds, %u runtime workers)\n", rounds, bench_workers());
    return 0;
}
