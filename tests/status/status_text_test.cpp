// The status and check answers as the technician reads them: the parts the end-to-end test does
// not reach (CloudFTP, a link waiting for its next attempt, a start failure, a missing part).
#include "status/status_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "autostart/control_request.hpp"
#include "status/agent_status.hpp"
#include "status/checks.hpp"
#include "status/status_json.hpp"

using namespace vantora;

namespace {

std::chrono::system_clock::time_point at(std::time_t t) {
    return std::chrono::system_clock::from_time_t(t);
}

class StatusText : public ::testing::Test {
  protected:
    // The text prints clock times without a zone, so 07:00:00Z is sure to read 07:00:00 only under
    // UTC. tzset makes the C library take up the new value before a time is formatted.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // 2026-12-17T09:00:00Z
    const std::chrono::system_clock::time_point now = at(1797498000);
};

}  // namespace

TEST_F(StatusText, PartsTable) {
    // Each part is looked for anywhere in the text, so the order of the parts and the remaining
    // lines go unchecked. A part with a line break in it, such as a heading and its first row,
    // also pins the two as adjacent.
    struct Case {
        const char* answer;
        std::vector<std::string> parts;
    };
    // Ages count from now, 09:00:00: a start at 07:00:00 is 2 hours 0 minutes ago, and an attempt
    // due at 09:01:00 is 1 minute off. In the second answer the next attempt, 08:59:59, has
    // already passed, so it reads as being tried now. Its last discovery started at 08:59:00 but
    // the finish on record, 08:00:10, is older, so it is still running. The missing pid reads as
    // 0.
    const std::vector<Case> cases = {
        {R"j({"agent":{"version":"1.0.6","pid":7,"mode":"desktop","started_at":"2026-12-17T07:00:00Z",
             "config_folder":"/h/.config/kr.vantora.VantoraHelper","log_file":null},
            "link":{"connected":false,"proxy":"10.0.0.1:3128","last_failure":"TCP 연결 실패",
                    "last_failure_at":"2026-12-17T08:59:30Z","next_attempt":"2026-12-17T09:01:00Z",
                    "reports":{"sent":3,"sent_fallback":2,"undelivered":1}},
            "ftp":{"mode":"cloud_polling","cloud":{"running":true,"last_poll_at":"2026-12-17T08:59:50Z",
                   "last_poll":"파일 2개 대기","downloaded":5,"last_error":"a.pdf: HTTP 404",
                   "last_error_at":"2026-12-17T08:58:00Z"}}})j",
         {"Vantora Helper 1.0.6 — 실행 중 (데스크톱, pid 7)",
          "시작 시각      2026-12-17 07:00:00 (2시간 0분 전)",
          "로그           systemd 저널 (journalctl -u vantora-helper)",
          "상태           연결 안 됨 — 프록시 10.0.0.1:3128 경유",
          "마지막 실패    2026-12-17 08:59:30 (30초 전): TCP 연결 실패",
          "다음 시도      2026-12-17 09:01:00 (1분 후)",
          "전송 3 · HTTPS 폴백으로 전송 2 · 전달 못 함 1", "장비 발견\n  정보 없음",
          "파일 수신 — CloudFTP\n  상태           폴링 중 (10초마다)",
          "마지막 폴링    2026-12-17 08:59:50 (10초 전): 파일 2개 대기", "다운로드 (시작 후) 5개",
          "마지막 오류    2026-12-17 08:58:00 (2분 전): a.pdf: HTTP 404"}},
        {R"j({"agent":{"mode":"headless"},
            "link":{"connected":false,"proxy":null,"next_attempt":"2026-12-17T08:59:59Z","reports":{}},
            "discovery":{"last_started":"2026-12-17T08:59:00Z","last_finished":"2026-12-17T08:00:10Z",
                         "networks":["192.168.0.0/24 (192.168.0.5)"],"devices":[
              {"address":"192.168.0.30","name":null,"named_by":"scan","local_address":"192.168.0.5",
               "read_at":null}]},
            "ftp":{"mode":"idle","local":{"port":21,"listening":false,
                   "start_failure":"포트 21이(가) 이미 사용 중입니다"}}})j",
         {"실행 중 (창 없이 (headless), pid 0)", "다음 시도      지금 시도 중",
          "마지막 발견    2026-12-17 08:59:00 (1분 전) — 진행 중",
          "스캔한 네트워크 192.168.0.0/24 (192.168.0.5)",
          "192.168.0.30    (이름 없음)  [스캔] 로컬 주소 192.168.0.5", "아직 읽지 않음",
          "꺼짐 (로컬 FTP 도 CloudFTP 도 실행하지 않음)",
          "마지막 시작 실패 (포트 21): 포트 21이(가) 이미 사용 중입니다"}},
        // Whatever a newer or broken agent sends, the screen is still drawn.
        {R"j({"agent":[],"link":7,"discovery":"x","ftp":null})j",
         {"실행 중", "서비스 연결 (Socket.IO)\n  정보 없음", "장비 발견\n  정보 없음"}},
    };
    for (const auto& c : cases) {
        const auto text = status::status_text(nlohmann::json::parse(c.answer), now);
        for (const auto& part : c.parts) {
            EXPECT_NE(text.find(part), std::string::npos) << part << "\n---\n" << text;
        }
    }
}

// The whole text is compared, so a stray line fails too. The answer carries no totals; the 1
// passed out of 2 in the last line has to come from the ok flags.
TEST(ChecksText, OneLinePerCheckAndTheOutcome) {
    const auto answer = nlohmann::json::parse(R"j({"ran_in":"agent","passed":false,"checks":[
        {"name":"Socket.IO 서버","target":"http://s:4583/","ok":false,"detail":"연결 거부"},
        {"name":"SNMP 장비","target":"10.0.0.9","ok":true,"detail":"sysDescr \"MFP\""}]})j");
    EXPECT_EQ(status::checks_text(answer),
              "점검 (실행 중인 에이전트 안에서, 에이전트의 프록시 설정으로)\n"
              "✗ Socket.IO 서버 (http://s:4583/): 연결 거부\n"
              "✓ SNMP 장비 (10.0.0.9): sysDescr \"MFP\"\n"
              "결과: 2개 중 1개 통과\n");
}

// Device names, upload names and peers' errors reach the screen escaped: no byte of them can
// clear it, retitle the window or start a line of its own.
TEST_F(StatusText, OutsideTextIsShownEscaped) {
    // ESC [2J clears a terminal, and ESC ]0; up to BEL sets its title. C2 9B is U+009B, the
    // one-character form of ESC [, and FF never occurs in UTF-8. A C++ hex escape takes in every
    // hex digit that follows, so the character after each one here must not be a hex digit.
    const std::string hostile = "scan\x1b[2J\x1b]0;owned\x07\r\n\xC2\x9B\xFF.pdf";
    const std::string shown = "scan\\x1b[2J\\x1b]0;owned\\x07\\r\\n\\u{9b}\\xff.pdf";
    // What is left of it after a trip through the agent's JSON: the broken byte is U+FFFD.
    const std::string shown_repaired =
        "scan\\x1b[2J\\x1b]0;owned\\x07\\r\\n\\u{9b}\xEF\xBF\xBD.pdf";
    auto answer = nlohmann::json::parse(R"j({"agent":{"mode":"headless"},
        "link":{"connected":false,"reports":{}},
        "discovery":{"networks":[],"devices":[{"address":"192.168.0.30","named_by":"scan",
                     "local_address":"192.168.0.5","read_at":"2026-12-17T08:59:00Z","ok":false}]},
        "ftp":{"mode":"local","local":{"port":21,"listening":true,
               "last_upload":{"size":13,"at":"2026-12-17T08:59:00Z","peer":"127.0.0.1"}}}})j");
    // Set as bytes: a JSON text could not carry the broken byte.
    answer["link"]["proxy"] = hostile;
    answer["link"]["last_failure"] = hostile;
    answer["discovery"]["networks"].push_back(hostile);
    answer["discovery"]["devices"][0]["name"] = hostile;
    answer["discovery"]["devices"][0]["outcome"] = {{status::key::k_kind, status::kind::k_failed},
                                                    {status::key::k_reason, hostile}};
    answer["ftp"]["local"]["last_upload"]["name"] = hostile;
    // The answers as the agent builds them stay valid JSON whatever bytes they carry.
    status::StatusSources sources;
    sources.agent.config_folder = hostile;
    // Parsing is itself a check, since the JSON parser throws on invalid UTF-8. The raw FF must
    // have been replaced when the answer was written, which is why this field is expected in its
    // repaired form below.
    const auto agent = nlohmann::json::parse(status::status_answer(sources));
    answer["agent"]["config_folder"] = agent["agent"]["config_folder"];
    const auto checks = nlohmann::json::parse(status::checks_answer(
        {{.name = "SNMP 장비", .target = hostile, .ok = true, .detail = hostile}}, "agent"));
    const auto screen = status::status_text(answer, now);
    const auto checks_screen = status::checks_text(checks);
    for (const auto* text : {&screen, &checks_screen}) {
        // The unsigned parameter matters: where char is signed, the bytes of Korean text are
        // negative and would count as below 0x20.
        EXPECT_EQ(std::find_if(text->begin(), text->end(),
                               [](unsigned char c) { return c < 0x20 && c != '\n'; }),
                  text->end())
            << *text;
        // Both bytes of U+009B lie above 0x20, so the scan above misses them. They are searched
        // for as a pair, because 9B alone also occurs inside ordinary letters such as 원 (EC 9B
        // 90).
        EXPECT_EQ(text->find("\xC2\x9B"), std::string::npos) << *text;
    }
    EXPECT_NE(checks_screen.find("✓ SNMP 장비 (" + shown_repaired + "): " + shown_repaired + "\n"),
              std::string::npos)
        << checks_screen;
    // The answer's own line breaks stay: one line per part, the hostile text inside its line.
    for (const std::string& part :
         {"  설정 폴더      " + shown_repaired + "\n", "  마지막 업로드  " + shown + " (13 바이트)",
          "    192.168.0.30    " + shown + "  [스캔]", "  마지막 실패    —: " + shown + "\n",
          "  스캔한 네트워크 " + shown + "\n", "프록시 " + shown + " 경유"}) {
        // The answer has no last_failure_at, hence the dash where that line would show a time.
        EXPECT_NE(screen.find(part), std::string::npos) << part << "\n---\n" << screen;
    }
}

// Counts and outcomes travel as numbers and kinds; the screen words them.
TEST_F(StatusText, CountsAndOutcomesAreWorded) {
    using namespace status;
    const auto device = [](const char* address, nlohmann::json outcome) {
        // Braced initializers are evaluated left to right, so the kind is read for the ok flag
        // before outcome is moved from. With those two entries swapped, the flag would come from
        // an emptied value and a failed device would be marked ok.
        return nlohmann::json{{key::k_address, address},
                              {key::k_named_by, "list"},
                              {key::k_local_address, "10.0.0.5"},
                              {key::k_read_at, "2026-12-17T08:59:00Z"},
                              {key::k_ok, outcome[key::k_kind] != kind::k_failed},
                              {key::k_outcome, std::move(outcome)}};
    };
    // A braced list whose elements are all pairs led by a string becomes a JSON object, and other
    // lists become arrays. The empty list of networks needs json::array(), as bare braces would
    // give null.
    nlohmann::json answer = {
        {key::k_protocol, autostart::k_control_protocol},
        {key::k_agent, {{key::k_version, "1.0.6"}, {key::k_pid, 7}}},
        {key::k_discovery,
         {{key::k_equipment_list, {{key::k_kind, kind::k_received}, {key::k_devices, 1}}},
          {key::k_networks, nlohmann::json::array()},
          {key::k_devices,
           {device("10.0.0.20", {{key::k_kind, kind::k_values}, {key::k_count, 5001}}),
            device("10.0.0.21", {{key::k_kind, kind::k_page}, {key::k_bytes, 300}}),
            device("10.0.0.22", {{key::k_kind, kind::k_failed}, {key::k_reason, "응답 없음"}})}}}},
        {key::k_ftp, {{key::k_mode, "idle"}}}};
    EXPECT_EQ(status_shape_problem(answer), std::nullopt);
    auto text = status_text(answer, now);
    // Each part ends in a line break, so nothing may follow the worded outcome on its line. The
    // mark in front differs too: a check for values and page, a cross for the failed read.
    for (const std::string part :
         {"서버 장비 목록 장비 1개\n", "✓ 마지막 읽기 2026-12-17 08:59:00 (1분 전): 값 5001개\n",
          "✓ 마지막 읽기 2026-12-17 08:59:00 (1분 전): 페이지 300바이트\n",
          "✗ 마지막 읽기 2026-12-17 08:59:00 (1분 전): 응답 없음\n"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n---\n" << text;
    }
    answer[key::k_discovery][key::k_equipment_list] = {{key::k_kind, kind::k_failed},
                                                       {key::k_error, "HTTP 500"}};
    text = status_text(answer, now);
    EXPECT_NE(text.find("서버 장비 목록 받지 못함: HTTP 500\n"), std::string::npos) << text;
    // Null stands for a list not received yet, which is worded apart from a failed fetch with its
    // error.
    answer[key::k_discovery][key::k_equipment_list] = nullptr;
    text = status_text(answer, now);
    EXPECT_NE(text.find("서버 장비 목록 아직 받지 않음\n"), std::string::npos) << text;
}
