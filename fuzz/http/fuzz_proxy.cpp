// libFuzzer target for the proxy settings the agent takes from its environment and from the
// desktop's resolver: the *_proxy variables and no_proxy for an address, then the proxy URIs of
// the answer. The input is the address and the variables, one a line (url, http_proxy,
// https_proxy, all_proxy, no_proxy; a missing line is an unset variable).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/proxy.hpp"

namespace {

using namespace vantora::http;

constexpr std::array<const char*, 4> k_variables = {"http_proxy", "https_proxy", "all_proxy",
                                                    "no_proxy"};

struct Input {
    std::string url;
    std::array<std::optional<std::string>, 4> values;

    const char* lookup(const char* name) const {
        for (std::size_t i = 0; i < k_variables.size(); ++i) {
            if (std::string_view(name) == k_variables[i]) {
                return values[i] ? values[i]->c_str() : nullptr;
            }
        }
        return nullptr;
    }
    std::vector<std::string> answer() const {
        return proxies_from_variables(url, [this](const char* name) { return lookup(name); });
    }
};

void check_uri(const std::string& uri) {
    const auto proxy = parse_proxy_uri(uri);
    if (proxy && !proxy->direct() && proxy->port.empty()) {
        __builtin_trap();
    }
    if (proxy) {
        (void)proxy->url();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    Input input;
    for (std::size_t field = 0; field <= k_variables.size() && !rest.empty(); ++field) {
        const auto end = rest.find('\n');
        // Environment values end at the first NUL.
        auto value = std::string(rest.substr(0, end));
        value.resize(value.find('\0') == std::string::npos ? value.size() : value.find('\0'));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (field == 0) {
            input.url = std::move(value);
        } else {
            input.values[field - 1] = std::move(value);
        }
    }
    const auto answer = input.answer();
    if (answer.size() != 1) {
        __builtin_trap();
    }
    check_uri(answer.front());
    for (const auto& value : input.values) {
        if (value) {
            check_uri(*value);
        }
    }
    // no_proxy only ever adds exceptions: one more entry keeps a direct answer direct, and "*"
    // makes every answer direct.
    auto more = input;
    more.values[3] = (input.values[3] ? *input.values[3] : std::string()) + ",more.invalid";
    if (answer.front() == "direct://" && more.answer().front() != "direct://") {
        __builtin_trap();
    }
    auto all = input;
    all.values[3] = "*";
    if (all.answer().front() != "direct://") {
        __builtin_trap();
    }
    return 0;
}
