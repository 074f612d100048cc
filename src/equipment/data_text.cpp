#include "equipment/data_text.hpp"

#include "text/json_string.hpp"

namespace vantora::equipment {

namespace {

// Invalid UTF-8 (which a device could send inside an OCTET STRING the walker passes through) is
// replaced rather than refused, so one odd byte never loses the whole reading. A walk of large
// values is hundreds of MiB: each text is measured first and written once into a buffer of its
// exact size.
template <class Write>
std::string written(Write&& write) {
    std::size_t size = 0;
    write([&size](std::string_view raw, bool quoted) {
        size += quoted ? text::json_escaped_size(raw) + 2 : raw.size();
    });
    std::string out;
    out.reserve(size);
    write([&out](std::string_view raw, bool quoted) {
        if (quoted) {
            text::append_json_string(out, raw);
        } else {
            out.append(raw);
        }
    });
    return out;
}

}  // namespace

std::string walk_data_text(std::string_view address, const std::vector<snmp::WalkEntry>& entries) {
    return written([&](auto&& put) {
        put("{\"eqIp\":", false);
        put(address, true);
        put(",\"eqOids\":[", false);
        bool first = true;
        for (const auto& entry : entries) {
            put(first ? "{\"oid\":" : ",{\"oid\":", false);
            put(entry.oid, true);
            put(",\"val\":", false);
            put(entry.value, true);
            put("}", false);
            first = false;
        }
        put("]}", false);
    });
}

std::string uri_data_text(std::string_view key, std::string_view text) {
    return written([&](auto&& put) {
        put("{\"key\":", false);
        put(key, true);
        put(",\"val\":", false);
        put(text, true);
        put("}", false);
    });
}

}  // namespace vantora::equipment
