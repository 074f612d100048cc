// Full walks of one snmpd on loopback (default modules, a minimal configuration) by our client
// and by net-snmp's snmpwalk, alternating, several rounds:
//  v1: our snmp_walk against `snmpwalk -v1`;
//  v3: our snmp::Reader with one SNMPv3 set (authPriv, SHA-256 + AES-128) against
//      `snmpwalk -v3 -l authPriv -a SHA-256 -x AES` as the same user. Each round walks with a new
//      reader (keys made, engine discovered, as snmpwalk does at every run) and then again with
//      the same one (a known device: no discovery, no key).
// Prints wall time per entry for both, their ratio, and the CPU time per entry of each client,
// user and system apart (ours: this process during our walk; net-snmp: the snmpwalk child;
// snmpd's time is in neither). BENCH_WORKERS sets the runtime's worker count (default 2).
//
//   bench_snmp_walk [rounds] [v1|v3|all]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "snmp/reader.hpp"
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
    double switches = 0;  // voluntary and involuntary context switches
    Cpu operator-(const Cpu& o) const {
        return {user - o.user, system - o.system, switches - o.switches};
    }
};

Cpu cpu_seconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return {double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6,
            double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) / 1e6,
            double(u.ru_nvcsw + u.ru_nivcsw)};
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

struct Samples {
    std::vector<double> wall, user, system, switches;  // per entry
    std::size_t entries = 0;

    void add(double wall_s, const Cpu& cpu, std::size_t n) {
        entries = n;
        wall.push_back(wall_s / double(n));
        user.push_back(cpu.user / double(n));
        system.push_back(cpu.system / double(n));
        switches.push_back(cpu.switches / double(n));
    }
};

// Our walk, timed with this process's CPU.
template <class Walk>
std::string timed_ours(Samples& samples, Walk&& walk) {
    const Cpu cpu0 = cpu_seconds(RUSAGE_SELF);
    const auto t0 = Clock::now();
    auto walked = walk();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const Cpu cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
    if (!walked || walked->entries.empty()) {
        std::fprintf(stderr, "our walk read nothing\n");
        std::exit(1);
    }
    samples.add(wall, cpu, walked->entries.size());
    // net-snmp over the same entries: -CE ends its walk at the OID after our last entry
    return walked->entries.back().oid + ".0";
}

void timed_theirs(Samples& samples, const std::vector<std::string>& argv,
                  const std::map<std::string, std::string>& env) {
    const Cpu cpu0 = cpu_seconds(RUSAGE_CHILDREN);
    const auto t0 = Clock::now();
    const auto out = test::run_tool(argv, env);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    samples.add(wall, cpu_seconds(RUSAGE_CHILDREN) - cpu0, count_entries(out));
}

void print_row(const char* name, const Samples& s, const Samples& theirs) {
    std::printf(
        "  %-34s wall %6.1f us/entry (%.2fx snmpwalk), cpu %5.1f + %5.1f us/entry "
        "(%.2fx), %.2f context switches/entry, %zu entries\n",
        name, median(s.wall) * 1e6, median(s.wall) / median(theirs.wall), median(s.user) * 1e6,
        median(s.system) * 1e6,
        (median(s.user) + median(s.system)) / (median(theirs.user) + median(theirs.system)),
        median(s.switches), s.entries);
}

constexpr const char* k_v3_user = "benchv3";
constexpr const char* k_v3_auth = "bench-v3-auth-pass";
constexpr const char* k_v3_priv = "bench-v3-priv-pass";

void compare_v1(runtime::Runtime& rt, const test::Snmpd& agent, int rounds) {
    const auto env = test::net_snmp_env(agent.dir() / "persist");
    Samples ours, theirs;
    for (int round = 0; round < rounds; ++round) {
        const auto end = timed_ours(ours, [&] {
            return test::run(rt,
                             snmp::snmp_walk(agent.address(), snmp::SnmpVersion::V1, agent.port()));
        });
        timed_theirs(
            theirs,
            {"snmpwalk", "-v1", "-c", "public", "-On", "-CE", end, agent.endpoint(), ".1.3.6.1"},
            env);
    }
    const double o = median(ours.wall), t = median(theirs.wall);
    std::printf("v1\nentries: ours %zu (cap 5001), snmpwalk %zu (same range)\n", ours.entries,
                theirs.entries);
    std::printf("wall per entry: ours %.1f us, snmpwalk %.1f us, ratio ours/snmpwalk %.2f\n",
                o * 1e6, t * 1e6, o / t);
    std::printf("cpu per entry (user + system): ours %.1f + %.1f us, snmpwalk %.1f + %.1f us\n",
                median(ours.user) * 1e6, median(ours.system) * 1e6, median(theirs.user) * 1e6,
                median(theirs.system) * 1e6);
}

void compare_v3(runtime::Runtime& rt, const test::Snmpd& agent, int rounds) {
    snmp::CredentialSet set;
    set.name = "bench-v3";
    set.version = snmp::CredentialVersion::v3;
    set.user = k_v3_user;
    set.auth = snmp::AuthProtocol::sha256;
    set.auth_password = k_v3_auth;
    set.privacy = snmp::PrivProtocol::aes128;
    set.privacy_password = k_v3_priv;
    const snmp::CredentialSets sets = std::vector<snmp::CredentialSet>{set};
    // the client's own persistent folder: snmpwalk keeps nothing of snmpd's
    test::TempDir client;
    const auto env = test::net_snmp_env(client.path());
    Samples first, again, theirs;
    std::vector<double> get_new, get_again;  // one Get of sysDescr.0, seconds
    for (int round = 0; round < rounds; ++round) {
        auto getter = std::make_shared<snmp::Reader>([sets] { return sets; }, agent.port());
        for (auto* times : {&get_new, &get_again}) {
            const auto t0 = Clock::now();
            if (!test::run(rt, getter->get(agent.address(), ".1.3.6.1.2.1.1.1.0"))) {
                std::fprintf(stderr, "our v3 Get failed\n");
                std::exit(1);
            }
            times->push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        }
        auto reader = std::make_shared<snmp::Reader>([sets] { return sets; }, agent.port());
        timed_ours(first, [&] { return test::run(rt, reader->walk(agent.address())); });
        const auto end =
            timed_ours(again, [&] { return test::run(rt, reader->walk(agent.address())); });
        timed_theirs(
            theirs,
            {"snmpwalk", "-v3", "-l", "authPriv", "-u", k_v3_user, "-a", "SHA-256", "-A", k_v3_auth,
             "-x", "AES", "-X", k_v3_priv, "-On", "-CE", end, agent.endpoint(), ".1.3.6.1"},
            env);
    }
    std::printf("v3 authPriv (SHA-256 + AES-128)\n");
    print_row("ours, new reader (keys, discovery)", first, theirs);
    print_row("ours, same reader again", again, theirs);
    std::printf(
        "  %-34s wall %6.1f us/entry, cpu %5.1f + %5.1f us/entry, %.2f context "
        "switches/entry, %zu entries\n",
        "snmpwalk -v3", median(theirs.wall) * 1e6, median(theirs.user) * 1e6,
        median(theirs.system) * 1e6, median(theirs.switches), theirs.entries);
    std::printf(
        "  one Get of sysDescr.0: new reader %.2f ms (password keys, discovery, the Get), "
        "same reader again %.2f ms\n",
        median(get_new) * 1e3, median(get_again) * 1e3);
    std::printf(
        "  second walk by the same reader: %.1f ms less than the first (median)\n",
        (median(first.wall) * double(first.entries) - median(again.wall) * double(again.entries)) *
            1e3);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string which = argc > 2 ? argv[2] : "all";
    log::init("warn", false);
    test::Snmpd agent({.config = std::string("rocommunity public 127.0.0.1\n") + "rouser -s usm " +
                                 k_v3_user + " priv\n" + "createUser " + k_v3_user + " SHA-256 \"" +
                                 k_v3_auth + "\" AES \"" + k_v3_priv + "\"\n"});
    runtime::Runtime rt(bench_workers());
    if (which == "all" || which == "v1") {
        compare_v1(rt, agent, rounds);
    }
    if (which == "all" || which == "v3") {
        compare_v3(rt, agent, rounds);
    }
    std::printf("(medians of %d rounds, %u runtime workers)\n", rounds, bench_workers());
    return 0;
}
