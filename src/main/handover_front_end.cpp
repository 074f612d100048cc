// The command's front end: no window of its own. A window run becomes the desktop agent, found
// beside this program (platform/programs.hpp), in the same process: the same process id, signals
// and standard streams for whoever started it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "main/front_end.hpp"
#include "platform/programs.hpp"

namespace vantora::main {

std::optional<int> hand_window_over(char** argv) {
    const auto desktop =
        platform::companion_program(platform::running_program(), platform::k_desktop_program);
    ::execv(desktop.c_str(), argv);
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
