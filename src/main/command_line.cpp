#include "main/command_line.hpp"

#include <cstdio>

namespace vantora::main {

CommandLine parse_command_line(std::span<const std::string_view> args) {
    if (args.empty()) {
        return {};
    }
    // One option at a time: a combination has no meaning here, so it is rejected rather than
    // silently ordered.
    if (args.size() > 1) {
        return {RunMode::invalid, std::string(args[1])};
    }
    const auto arg = args.front();
    if (arg == "--headless") {
        return {RunMode::headless, {}};
    }
    if (arg == "--version") {
        return {RunMode::version, {}};
    }
    if (arg == "--help" || arg == "-h") {
        return {RunMode::help, {}};
    }
    return {RunMode::invalid, std::string(arg)};
}

std::string usage_text() {
    return "사용법: vantora-helper [--headless | --version | --help]\n"
           "  (인자 없음)   창과 트레이 아이콘으로 실행\n"
           "  --headless    창 없이 백그라운드 작업만 실행 (SIGTERM/SIGINT 로 종료)\n"
           "  --version     버전 출력\n";
}

std::optional<int> answer_without_running(const CommandLine& command) {
    switch (command.mode) {
        case RunMode::version:
            std::printf("%.*s\n", static_cast<int>(k_version.size()), k_version.data());
            return 0;
        case RunMode::help:
            std::fputs(usage_text().c_str(), stdout);
            return 0;
        case RunMode::invalid:
            std::fprintf(stderr, "알 수 없는 인자: %s\n%s", command.rejected.c_str(),
                         usage_text().c_str());
            return 2;
        case RunMode::window:
        case RunMode::headless:
            break;
    }
    return std::nullopt;
}

}  // namespace vantora::main
