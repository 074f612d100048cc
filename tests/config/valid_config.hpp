#pragma once
// A complete, valid settings file of the configuration tests.

namespace vantora::test {

inline constexpr const char* k_valid_config = R"({
  "unique_guid": "0b0c6d44-7f1e-4c9a-9a51-1c2d3e4f5a6b",
  "ftp_info": {"username": "scan", "port": "21", "path": "~/Scans"},
  "cloud_ftp_info": {"username": "c", "port": "ftp.example", "path": "/tmp/c"},
  "background_image_url": "",
  "user_key": "k"
})";

}  // namespace vantora::test
