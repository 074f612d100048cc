#pragma once
// Small builders shared by the equipment tests.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "equipment/options.hpp"

namespace vantora::test {

/// An interface listing of (name, address) pairs; names starting with "lo" are loopback.
inline equipment::InterfaceListing interfaces(
    std::vector<std::pair<std::string, std::string>> list) {
    std::vector<network::InterfaceAddress> out;
    for (auto& [name, address] : list) {
        network::InterfaceAddress entry;
        entry.interface_name = name;
        entry.address = boost::asio::ip::make_address(address);
        entry.loopback = name.starts_with("lo");
        out.push_back(std::move(entry));
    }
    return out;
}

inline std::shared_ptr<config::SharedConfig> config_with_guid(std::string guid) {
    config::Config config;
    config.unique_guid = std::move(guid);
    return std::make_shared<config::SharedConfig>(std::move(config), nullptr);
}

}  // namespace vantora::test
