#include "snmpd.hpp"

#include <cstdlib>
#include <stdexcept>

namespace vantora::test {

namespace ip = boost::asio::ip;

namespace {

std::string device_config(const SnmpdOptions& options) {
    std::string config = "com2sec sec default public\n";
    if (options.v1) {
        config += "group grp v1 sec\n";
    }
    config += "group grp v2c sec\n";
    config += "view shown included " + options.view + "\n";
    config += "access grp \"\" any noauth exact shown none none\n";
    config += "sysDescr " + options.sys_descr + "\n";
    config += "sysName test-device\n";
    config += "sysLocation 3층 복사실\n";
    config += "sysContact admin@example.com\n";
    return config;
}

}  // namespace

std::map<std::string, std::string> net_snmp_env(const std::filesystem::path& dir) {
    return {{"MIBS", ""},
            {"MIBDIRS", ""},
            {"SNMP_PERSISTENT_DIR", dir.string()},
            {"SNMPCONFPATH", dir.string()}};
}

Snmpd::Snmpd(SnmpdOptions options)
    : m_addresses(options.addresses),
      m_port(options.port != 0 ? options.port : free_udp_port(options.addresses)) {
    std::string agent_addresses;
    for (const auto& address : m_addresses) {
        agent_addresses +=
            (agent_addresses.empty() ? "udp:" : ",udp:") + address + ":" + std::to_string(m_port);
    }
    const auto conf = m_dir.path() / "snmpd.conf";
    write_file(conf, "agentaddress " + agent_addresses + "\n" +
                         (options.config.empty() ? device_config(options) : options.config));
    std::filesystem::create_directories(m_dir.path() / "persist");
    // -C keeps snmpd from its own defaults but also from its persistent file, which carries the
    // engine boots across restarts: it is named as a configuration file of its own
    write_file(m_dir.path() / "persist" / "snmpd.conf", "");
    m_own_config = !options.config.empty();
    m_command_prefix = options.command_prefix;
    start();
}

void Snmpd::start() {
    const auto conf = m_dir.path() / "snmpd.conf";
    const auto log = m_dir.path() / "snmpd.log";
    std::filesystem::remove(log);
    auto argv = m_command_prefix;
    for (auto part : {std::string("/usr/sbin/snmpd"), std::string("-f"), std::string("-Lo"),
                      std::string("-C"), std::string("-c"),
                      conf.string() + "," + (m_dir.path() / "persist" / "snmpd.conf").string(),
                      std::string("-I"), std::string("-smux"), std::string("-p"),
                      (m_dir.path() / "pid").string()}) {
        argv.push_back(std::move(part));
    }
    m_process = std::make_unique<Process>(argv, net_snmp_env(m_dir.path() / "persist"), log);
    if (m_own_config) {
        if (!eventually(
                [&] { return read_file(log).find("NET-SNMP version") != std::string::npos; })) {
            throw std::runtime_error("snmpd did not start: " + read_file(log));
        }
        return;
    }
    for (const auto& address : m_addresses) {
        const auto probe = "MIBS= snmpget -v2c -c public -t 0.2 -r 0 " + address + ":" +
                           std::to_string(m_port) + " .1.3.6.1.2.1.1.1.0 >/dev/null 2>&1";
        if (!eventually([&] { return std::system(probe.c_str()) == 0; },
                        std::chrono::seconds(10))) {
            throw std::runtime_error("snmpd did not come up on " + address + ": " + read_file(log));
        }
    }
}

void Snmpd::restart() {
    m_process.reset();
    start();
}

Snmpd::~Snmpd() = default;

boost::asio::ip::address Snmpd::address() const {
    return ip::make_address(m_addresses.front());
}

std::string Snmpd::endpoint() const {
    return m_addresses.front() + ":" + std::to_string(m_port);
}

SilentDevices::SilentDevices(const std::vector<std::string>& addresses, unsigned short port) {
    for (const auto& address : addresses) {
        m_sockets.emplace_back(m_io, ip::udp::endpoint(ip::make_address(address), port));
    }
}

}  // namespace vantora::test
