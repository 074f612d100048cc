#pragma once
// Where the agent's programs are. `vantora-helper` is the command a user, a menu entry or a unit
// starts; it links no desktop library. The desktop agent, which it hands a window run over to,
// and the mini browser are companions: installed in <prefix>/libexec/vantora-helper/ beside
// <prefix>/bin/, side by side with the command in a build tree.
#include <filesystem>
#include <string_view>

namespace vantora::platform {

/// The command's file name.
inline constexpr std::string_view k_command_program = "vantora-helper";
/// The desktop agent's file name: the whole agent with the window, tray and mini browser.
inline constexpr std::string_view k_desktop_program = "vantora-helper-desktop";

/// This process's program; empty when the system does not say. A program replaced under the
/// running process (a package upgrade) is named by the path it was started from.
std::filesystem::path running_program();

/// The companion `name` of the program `self`: in ../libexec/vantora-helper/ of its folder when
/// there, else in its own folder (a build tree, or a companion itself). The returned file may not
/// exist. Empty when `self` is not an absolute path: a program is never looked for relative to
/// the working folder.
std::filesystem::path companion_program(const std::filesystem::path& self, std::string_view name);

/// Gives this process the name that process lists show and match (pgrep -x, ps -C, top): the
/// desktop agent that a `vantora-helper` start was handed over to keeps the name it was started
/// by. At most 15 bytes are kept.
void name_process(std::string_view name);

/// The command that starts the agent again (what a login entry names): for the desktop agent, the
/// `vantora-helper` command it was installed or built with, when that exists; otherwise `self`.
std::filesystem::path launcher_program(const std::filesystem::path& self);

}  // namespace vantora::platform
