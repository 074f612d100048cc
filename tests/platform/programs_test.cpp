#include "platform/programs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support.hpp"

namespace vantora::platform {
namespace {

namespace fs = std::filesystem;

// An empty file with the given mode, its folders made.
fs::path file(const fs::path& path, mode_t mode = 0755) {
    fs::create_directories(path.parent_path());
    std::ofstream(path).put('\n');
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
}

// Installed, the command is in bin/ and its companions in libexec/vantora-helper/; built, all
// three are in one folder. The login entry of the desktop agent names the command either way.
TEST(Programs, CompanionsAndTheCommandAreFoundInBothLayouts) {
    test::TempDir dir;
    const auto bin = file(dir.path() / "usr/bin/vantora-helper");
    const auto desktop = file(dir.path() / "usr/libexec/vantora-helper/vantora-helper-desktop");
    const auto browser = file(dir.path() / "usr/libexec/vantora-helper/vantora-browser");
    EXPECT_EQ(companion_program(bin, k_desktop_program), desktop);
    EXPECT_EQ(companion_program(desktop, "vantora-browser"), browser);
    EXPECT_EQ(launcher_program(desktop), bin);
    EXPECT_EQ(launcher_program(bin), bin);

    const auto built = dir.path() / "build/src/main";
    const auto built_bin = file(built / "vantora-helper");
    const auto built_desktop = file(built / "vantora-helper-desktop");
    EXPECT_EQ(companion_program(built_bin, k_desktop_program), built_desktop);
    EXPECT_EQ(companion_program(built_desktop, "vantora-browser"), built / "vantora-browser");
    EXPECT_EQ(launcher_program(built_desktop), built_bin);
}

TEST(Programs, WhatIsMissingOrNotAProgramIsPassedOver) {
    test::TempDir dir;
    // A desktop agent without the command (only the desktop files copied somewhere) registers
    // itself; a command without the desktop agent is told where it would be.
    const auto desktop = file(dir.path() / "opt/vantora-helper-desktop");
    EXPECT_EQ(launcher_program(desktop), desktop);
    file(dir.path() / "usr/libexec/vantora-helper/vantora-helper-desktop", 0644);
    const auto bin = file(dir.path() / "usr/bin/vantora-helper");
    EXPECT_EQ(companion_program(bin, k_desktop_program),
              dir.path() / "usr/bin/vantora-helper-desktop");
    // Where the running program is unknown (no /proc) nothing is looked for relative to the
    // working folder.
    for (const auto* self : {"", "vantora-helper", "bin/vantora-helper"}) {
        EXPECT_EQ(companion_program(self, k_desktop_program), fs::path()) << self;
    }
}

}  // namespace
}  // namespace vantora::platform
