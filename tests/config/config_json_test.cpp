#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/config.hpp"

using namespace vantora;
using config::Config;

TEST(ConfigSerialize, WritesMembersInOrderWithTwoSpaceIndentAndMinimalEscaping) {
    Config c;
    c.unique_guid = "g";
    c.ftp_info = {"user\"\\", "", "21", "/home/사용자/Scan\t\x01"};
    c.cloud_ftp_info = {"anonymous", "", "21", "p"};
    const std::string expected = R"({
  "unique_guid": "g",
  "ftp_info": {
    "username": "user\"\\",
    "port": "21",
    "path": "/home/사용자/Scan\t\u0001"
  },
  "cloud_ftp_info": {
    "username": "anonymous",
    "port": "21",
    "path": "p"
  },
  "ftp_server": {
    "enabled": false,
    "port": 2121,
    "passive_port_min": 50000,
    "passive_port_max": 50100
  },
  "cloud_ftp": {
    "enabled": false
  },
  "background_image_url": "",
  "user_key": "",
  "launch_at_login": true
})";
    EXPECT_EQ(config::serialize(c), expected);
}
