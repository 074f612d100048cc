// The command's front end: no window of its own. A window run becomes the desktop agent, found
// beside this program (platform/programs.hpp), in the same process: the same process id, signals
// and standard streams for whoever started it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "main/front_end.hpp"
#include "main/quit_signal.hpp"
#include "platform/programs.hpp"

namespace vantora::main {

std::optional<int> hand_window_over(char** argv) {
    const auto desktop =
        platform::companion_program(platform::running_program(), platform::k_desktop_program);
    if (desktop.empty()) {
        // Never a program found relative to the working folder.
        std::fprintf(stderr,
                     "Error: 이 프로그램의 위치를 알 수 없어 데스크톱 에이전트를 찾을 수 "
                     "없습니다 (/proc/self/exe)\n");
        return 1;
    }
    // A quit signal from here on stays pending across execv, for the desktop agent's own
    // handler (quit_signal::install); this program's handler would note it in memory that execv
    // throws away.
    quit_signal::hold();
    ::execv(desktop.c_str(), argv);
    quit_signal::release();
    // Only reached when the desktop agent could not be started.
    if (errno == ENOENT) {
        std::fprintf(stderr,
                     "Error: 창을 보이려면 데스크톱 패키지(vantora-helper-desktop)가 필요합니다 — "
                     "창 없이 실행하려면 --headless 를 쓰세요\n");
    } else {
        std::fprintf(stderr, "Error: %s: %s\n", desktop.c_str(), std::strerror(errno));
    }
    return 1;
}

Result<void, std::string> run_front_end(const app::AgentServices& /*services*/,
                                        autostart::ControlListener* /*show_requests*/) {
    // hand_window_over() never lets a window run get this far here.
    return std::string("이 프로그램에는 창이 없습니다");
}

}  // namespace vantora::main
