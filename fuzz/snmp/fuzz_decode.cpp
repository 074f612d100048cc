// libFuzzer target for the message decoder: any datagram must decode or be refused without a
// crash, and whatever decodes must render and survive encode-then-decode unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "snmp/ber.hpp"
#include "snmp/render.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantora::snmp;
    auto message = decode_message(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!message) {
        return 0;
    }
    for (const auto& binding : message->bindings) {
        const std::string oid = oid_text(binding.oid);
        (void)value_text(oid, binding.value);
    }
    auto encoded = encode_message(*message);
    if (!encoded) {
        __builtin_trap();  // every decoded message can be encoded again
    }
    auto again = decode_message(*encoded);
    if (!again || !(*again == *message)) {
        __builtin_trap();
    }
    return 0;
}
