// libFuzzer target for reading config.json: any file text must be read or refused without a
// crash, and a record that was read must be written and read back unchanged (the agent saves what
// it loaded, and the next start must load that file).
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/config.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantora;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!text::is_valid_utf8(text)) {
        return 0;  // the store refuses such a file before parsing it
    }
    const auto parsed = config::parse_config(text);
    if (!parsed) {
        return 0;
    }
    if (!parsed->config.ftp_info.password.empty() ||
        !parsed->config.cloud_ftp_info.password.empty()) {
        __builtin_trap();  // passwords come from the secret store, never from the record
    }
    const auto saved = config::serialize(parsed->config);
    if (!text::is_valid_utf8(saved)) {
        __builtin_trap();
    }
    const auto again = config::parse_config(saved);
    if (!again || !(again->config == parsed->config) || again->ftp_password ||
        again->cloud_password) {
        __builtin_trap();
    }
    return 0;
}
