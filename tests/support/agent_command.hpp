#pragma once
// The agent binary's command line for the tests that start it; their target defines
// VANTORA_AGENT_BINARY (tests/main/CMakeLists.txt).
#include <string>
#include <utility>
#include <vector>

#include "support.hpp"

#ifndef VANTORA_AGENT_BINARY
#error "VANTORA_AGENT_BINARY must name the agent binary of this test's target"
#endif

namespace vantora::test {

/// The agent with `args`, started with no X display.
inline std::vector<std::string> agent_argv(std::vector<std::string> args = {}) {
    return without_display(VANTORA_AGENT_BINARY, std::move(args));
}

}  // namespace vantora::test
