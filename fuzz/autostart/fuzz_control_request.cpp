// libFuzzer target: any bytes as a request line of the socket beside the instance lock. A parsed
// request must survive its own line form unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "autostart/control_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantora::autostart;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto request = parse_control_request(line);
    if (!request) {
        return 0;
    }
    if (request->command == ControlCommand::check &&
        request->addresses.size() > k_max_check_addresses) {
        std::abort();
    }
    auto again = control_request_line(*request);
    again.pop_back();
    const auto reparsed = parse_control_request(again);
    if (!reparsed || *reparsed != *request) {
        std::abort();
    }
    return 0;
}
