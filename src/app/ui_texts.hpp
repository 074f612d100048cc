#pragma once
// Every fixed text the window draws. The fonts of the sizes that show only these texts are baked
// with just their characters, so a text added to the window must be listed here as well.
#include <array>
#include <string_view>

#include "version.hpp"

namespace vantora::app {

/// The launch-at-login check box; a macOS build names the system ("macOS 로그인 시 자동 시작").
inline constexpr std::string_view k_launch_at_login_caption = "로그인 시 자동 시작";

inline constexpr std::string_view k_ui_texts[] = {
    // top row, footer
    "◀",
    "⚙",
    "(O)",
    "(X)",
    "Version: " VANTORA_VERSION,
    "IP: ",
    "WANIP: ",
    "GUID: ",
    "확인 실패",
    "...",
    // home page and its pictures
    "365일 복합기 서비스 시스템",
    "입니다.",
    "고장, 소모품 자동 신청 및 서비스 담당 자동 전달 시스템",
    "고장·소모품 신청",
    "FTP Server",
    "스캔폴더",
    // settings page
    "로그인 시 자동 시작",
    "로그인 시 자동 시작이 설정되었습니다",
    "자동 시작 설정 실패 — 시스템 설정 > 로그인 항목에서 확인하세요",
    "자동 시작이 해제되었습니다",
    // FTP page
    "│",
    "더욱 편리한",
    "스캔폴더 관리를 지원합니다.",
    "✕",
    "USER",
    "PASS",
    "PORT",
    "PATH",
    "FTP 서비스 시작",
    "FTP 서비스 정지",
    "● FTP 서비스 실행 중",
    "FTP 호스트: ",
    "● CloudFTP 실행 중 (10초마다 폴링)",
    "CloudFTP 계정 발급 중...",
    "FTP 폼 읽기 전용 — 정지는 상단 X 버튼",
    "CloudFTP 계정이 발급되었습니다. 복합기에 아래 정보를 입력하세요",
    "CloudFTP 수신 시작",
    "Use Cloud FTP Service",
    "이용약관",
    // status texts
    "소모품 신청 창을 열었습니다",
    "로컬 FTP 서버 시작됨",
    "시작 실패: ",
    "로컬 FTP 정지",
    "CloudFTP 폴링 시작 (10초 주기)",
    "실패: ",
    "CloudFTP 정지",
    "CloudFTP 계정이 발급되었습니다",
    "아이디 생성에 실패했습니다\n다시 한번 시도해 주세요",
    "CloudFTP 가 실행 중입니다",
    "CloudFTP 계정이 발급되지 않았습니다",
    "HTTP 오류: ",
};

}  // namespace vantora::app
