// The command's front end: no window and no keyring of its own. A window run becomes the desktop
// agent, found beside this program (platform/programs.hpp), in the same process: the same process
// id, signals and standard streams for whoever started it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "main/front_end.hpp"
#include "main/quit_signal.hpp"
#include "platform/programs.hpp"

namespace vantora::main {

namespace {

std::filesystem::path desktop_program() {
    return platform::companion_program(platform::running_program(), platform::k_desktop_program);
}

// Returns only when the desktop agent could not be started: errno says why.
void become(const std::filesystem::path& desktop, char** argv) {
    // A quit signal from here on stays pending across execv, for the desktop agent's own
    // handler (quit_signal::install); this program's handler would note it in memory that execv
    // throws away.
    quit_signal::hold();
    ::execv(desktop.c_str(), argv);
    const int failure = errno;
    quit_signal::release();
    errno = failure;
}

}  // namespace

std::optional<int> hand_window_over(char** argv) {
    const auto desktop = desktop_program();
    if (desktop.empty()) {
        // Never a program found relative to the working folder.
        std::fprintf(stderr,
                     "Error: 이 프로그램의 위치를 알 수 없어 데스크톱 에이전트를 찾을 수 "
                     "없습니다 (/proc/self/exe)\n");
        return 1;
    }
    become(desktop, argv);
    if (errno == ENOENT) {
        std::fprintf(stderr,
                     "Error: 창을 보이려면 데스크톱 패키지(vantora-helper-desktop)가 필요합니다 — "
                     "창 없이 실행하려면 --headless 를 쓰세요\n");
    } else {
        std::fprintf(stderr, "Error: %s: %s\n", desktop.c_str(), std::strerror(errno));
    }
    return 1;
}

std::optional<int> hand_check_over(char** argv) {
    const auto desktop = desktop_program();
    if (desktop.empty() || ::access(desktop.c_str(), X_OK) != 0) {
        // A server: its agents keep their secrets in secrets.json, which is read here.
        return std::nullopt;
    }
    become(desktop, argv);
    std::fprintf(stderr, "Error: %s: %s\n", desktop.c_str(), std::strerror(errno));
    return 1;
}

std::shared_ptr<config::SecretStore> session_keyring() {
    return nullptr;
}

Result<void, std::string> run_front_end(const app::AgentServices& /*services*/,
                                        autostart::ControlListener* /*show_requests*/) {
    // hand_window_over() never lets a window run get this far here.
    return std::string("이 프로그램에는 창이 없습니다");
}

}  // namespace vantora::main
