/*
 * Works out where the program's own files lie, starting from the path of the running executable.
 * The lookups try the installed layout before the build folder, where the programs sit side by
 * side.
 */
#include "platform/programs.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace vantora::platform {

namespace fs = std::filesystem;

namespace {

bool is_program(const fs::path& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

fs::path running_program() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return {};
    }
    // The kernel marks a file replaced under the running process; the path still names the
    // installed program.
    constexpr std::string_view replaced = " (deleted)";
    auto text = path.string();
    if (text.ends_with(replaced)) {
        // "/usr/bin/x (deleted)" becomes "/usr/bin/x".
        text.erase(text.size() - replaced.size());
    }
    return text;
}

fs::path companion_program(const fs::path& self, std::string_view name) {
    if (!self.is_absolute()) {
        return {};
    }
    const auto folder = self.parent_path();
    auto installed = folder / ".." / "libexec" / "vantora-helper" / name;
    // From /usr/bin this tests /usr/libexec/vantora-helper/<name>. The ".." parts are resolved by
    // the kernel during the test and removed from the text only afterwards.
    if (is_program(installed)) {
        return installed.lexically_normal();
    }
    // This fallback is not tested, so the caller can get a path where no program exists.
    return folder / name;
}

void name_process(std::string_view name) {
    // The kernel keeps 15 bytes and a terminator; the copy supplies the terminator that a
    // string_view may lack.
    const std::string text(name.substr(0, 15));
    ::prctl(PR_SET_NAME, text.c_str(), 0, 0, 0);
}

fs::path launcher_program(const fs::path& self) {
    if (self.filename() != k_desktop_program) {
        return self;
    }
    const auto folder = self.parent_path();
    // Installed: <prefix>/libexec/vantora-helper/ -> <prefix>/bin/. Built: the same folder.
    for (auto candidate :
         {folder / ".." / ".." / "bin" / k_command_program, folder / k_command_program}) {
        if (is_program(candidate)) {
            return candidate.lexically_normal();
        }
    }
    // With no launcher in either place, the desktop program itself is the answer.
    return self;
}

}  // namespace vantora::platform
