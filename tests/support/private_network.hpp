#pragma once
// A network namespace of the test's own: the agent probes every address of the machine's /24
// networks, so a test that starts it (or anything that talks to the network) moves there first.
#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vantora::test {

/// Moves the calling process into a new network namespace whose only interface, loopback, is
/// up. Call it before the test starts any thread: a namespace belongs to the thread that made it.
inline void enter_private_network() {
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0)
        << "a private network namespace is needed: " << std::strerror(errno);
    ASSERT_EQ(std::system("ip link set lo up"), 0);
}

}  // namespace vantora::test
