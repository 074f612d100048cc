#pragma once
// Pictures built into the agent (the PNG files of resources/, embedded at build time).
#include <cstdint>
#include <span>
#include <string_view>

namespace vantora::app {

/// The bytes of an embedded file by its file name ("logo.png"); empty when there is none.
std::span<const std::uint8_t> embedded_resource(std::string_view name);

}  // namespace vantora::app
