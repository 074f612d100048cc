#include "main/command_line.hpp"

#include <boost/asio/ip/address.hpp>
#include <cstdio>

#include "autostart/control_request.hpp"

namespace vantora::main {

namespace {

CommandLine rejected(std::string_view arg) {
    return {RunMode::invalid, std::string(arg), false, false, {}};
}

// --status and --check take --json and --system in any order; --check also device addresses.
CommandLine parse_command(RunMode mode, std::span<const std::string_view> rest) {
    CommandLine out{mode, {}, false, false, {}};
    for (const auto arg : rest) {
        if (arg == "--json" && !out.json) {
            out.json = true;
        } else if (arg == "--system" && !out.system) {
            out.system = true;
        } else if (mode == RunMode::check && !arg.starts_with('-') &&
                   out.addresses.size() < autostart::k_max_check_addresses) {
            boost::system::error_code ec;
            (void)boost::asio::ip::make_address(std::string(arg), ec);
            if (ec) {
                return rejected(arg);
            }
            out.addresses.emplace_back(arg);
        } else {
            return rejected(arg);
        }
    }
    return out;
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string_view> args) {
    if (args.empty()) {
        return {};
    }
    const auto arg = args.front();
    if (arg == "--status") {
        return parse_command(RunMode::status, args.subspan(1));
    }
    if (arg == "--check") {
        return parse_command(RunMode::check, args.subspan(1));
    }
    // Otherwise one option at a time: a combination has no meaning here, so it is rejected
    // rather than silently ordered.
    if (args.size() > 1) {
        return rejected(args[1]);
    }
    if (arg == "--headless") {
        return {RunMode::headless, {}, false, false, {}};
    }
    if (arg == "--version") {
        return {RunMode::version, {}, false, false, {}};
    }
    if (arg == "--help" || arg == "-h") {
        return {RunMode::help, {}, false, false, {}};
    }
    return rejected(arg);
}

std::string usage_text() {
    return "사용법: vantora-helper [--headless | --status [--json] [--system] |\n"
           "                       --check [--json] [--system] [주소...] | --version | --help]\n"
           "  (인자 없음)   창과 트레이 아이콘으로 실행\n"
           "  --headless    창 없이 백그라운드 작업만 실행 (SIGTERM/SIGINT 로 종료)\n"
           "  --status      실행 중인 에이전트에게 상태를 물어 한 화면으로 출력\n"
           "                (에이전트 없음: 종료 상태 3)\n"
           "  --check       에이전트가 쓰는 모든 경로를 점검 (모두 통과: 0, 아니면 1);\n"
           "                주소를 주면 그 장비의 sysDescr 를 SNMP 로 읽어 봄\n"
           "  --json        --status, --check 의 답을 JSON 한 줄로\n"
           "  --system      시스템 서비스(vantora-helper.service)의 에이전트에게 묻기 (root)\n"
           "  --version     버전 출력\n";
}

std::string help_text() {
    return usage_text() +
           "\n"
           "--status 출력 예:\n"
           "  Vantora Helper " VANTORA_VERSION
           " — 실행 중 (데스크톱, pid 4242)\n"
           "    시작 시각      2026-12-17 09:00:02 (2시간 5분 전)\n"
           "    로그           ~/.local/state/kr.vantora.VantoraHelper/agent.log\n"
           "  서비스 연결 (Socket.IO)\n"
           "    상태           연결됨 — WebSocket, 직접 연결\n"
           "    보고 (시작 후) 전송 12 · HTTPS 폴백으로 전송 0 · 전달 못 함 0\n"
           "  장비 발견\n"
           "    읽은 장비      1대\n"
           "      192.168.0.20    MFP-3F  [목록] 로컬 주소 192.168.0.5\n"
           "                      ✓ 마지막 읽기 2026-12-17 11:00:04 (5분 전): 값 412개\n"
           "  파일 수신 — 로컬 FTP 서버\n"
           "    상태           포트 2121 에서 수신 중 (2026-12-17 09:00:03 (2시간 5분 전)부터)\n"
           "\n"
           "--check 출력 예:\n"
           "  ✓ 장비 목록 서버 (https://counting.vantora.kr:8000/): HTTP 404 Not Found 응답, "
           "TLS 인증서 유효, 직접 연결\n"
           "  ✗ Socket.IO 서버 (http://socket.vantora.kr:4583/socket.io/?EIO=4): 핸드셰이크 "
           "실패 (프록시 10.0.0.1:3128 경유): ...\n"
           "  ✓ SNMP 장비 (192.168.0.20): sysDescr \"MFP-3F\" (SNMPv1, 12ms)\n"
           "  결과: 8개 중 7개 통과\n";
}

std::optional<int> answer_without_running(const CommandLine& command) {
    switch (command.mode) {
        case RunMode::version:
            std::printf("%.*s\n", static_cast<int>(k_version.size()), k_version.data());
            return 0;
        case RunMode::help:
            std::fputs(help_text().c_str(), stdout);
            return 0;
        case RunMode::invalid:
            std::fprintf(stderr, "알 수 없는 인자: %s\n%s", command.rejected.c_str(),
                         usage_text().c_str());
            return 2;
        case RunMode::window:
        case RunMode::headless:
        case RunMode::status:
        case RunMode::check:
            break;
    }
    return std::nullopt;
}

}  // namespace vantora::main
