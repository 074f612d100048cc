// The local FTP port line of --check: for the system unit, a port the unit's unprivileged agent
// could not bind is refused before anything binds it, since `sudo vantora-helper --check
// --system` would otherwise bind it as root and call it free.
#include "status/checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

using namespace vantora;

TEST(FtpPortCheck, TheSystemUnitCannotUsePortsBelowTheUnprivilegedStart) {
    const test::TempDir dir;
    const int free = test::free_port();
    struct Case {
        int port_start;  // the kernel setting; -1: it cannot be read
        int port;
        bool for_system_unit;
        bool ok;
    };
    const std::vector<Case> cases = {
        {1024, 80, true, false},       {1024, free, true, true},
        {free + 1, free, true, false}, {free, free, true, true},
        {0, free, true, true},         {-1, 80, true, false},  // unreadable: the kernel's 1024
        {free + 1, free, false, true},                         // this process itself binds it
    };
    const auto file = dir.path() / "ip_unprivileged_port_start";
    for (const auto& c : cases) {
        std::filesystem::remove(file);
        if (c.port_start >= 0) {
            test::write_file(file, std::to_string(c.port_start) + "\n");
        }
        status::CheckContext context;
        context.ftp_port = static_cast<std::uint16_t>(c.port);
        context.for_system_unit = c.for_system_unit;
        context.unprivileged_port_start_file = file;
        const auto line = status::check_ftp_port_now(context);
        const auto label = std::to_string(c.port_start) + " " + std::to_string(c.port);
        EXPECT_EQ(line.ok, c.ok) << label << " " << line.detail;
        if (!c.ok) {
            const auto lowest = c.port_start < 0 ? 1024 : c.port_start;
            EXPECT_NE(line.detail.find(std::to_string(lowest) + " 미만이라 시스템 서비스"),
                      std::string::npos)
                << label << " " << line.detail;
        }
    }
}
