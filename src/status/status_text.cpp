/*
 * Renders a status answer or a check answer as Korean text for the terminal. The status screen is
 * built by four part functions that append to one string in turn: agent, link, discovery and file
 * reception. They fetch members through lookups that yield null or a fallback, so a value not
 * known yet becomes a dash, a zero or a phrase of its own. Strings taken from the answer pass
 * through an escaping step before they are appended, and times are shown in local time together
 * with their distance from a single given moment.
 */
#include "status/status_text.hpp"

#include <fmt/format.h>

#include <ctime>
#include <optional>
#include <type_traits>

#include "status/status_json.hpp"
#include "text/printable.hpp"

namespace vantora::status {

namespace {

using Json = nlohmann::json;
using WallTime = std::chrono::system_clock::time_point;

const Json& field(const Json& object, const char* key) {
    return member(object, key);
}

// The type of the fallback picks the JSON kind that is accepted; a member of another kind gives
// the fallback. Strings come back already escaped, so they must not be escaped a second time.
template <class T>
T value_of(const Json& object, const char* key, T fallback) {
    const auto& v = field(object, key);
    if constexpr (std::is_same_v<T, bool>) {
        return v.is_boolean() ? v.get<bool>() : fallback;
    } else if constexpr (std::is_same_v<T, int>) {
        return v.is_number_integer() ? v.get<int>() : fallback;
    } else {
        return v.is_string() ? text::to_printable(v.get_ref<const std::string&>())
                             : std::string(fallback);
    }
}

// Lets callers pass a literal as the fallback. Without this overload T would be deduced as const
// char*, which the string branch cannot return.
std::string value_of(const Json& object, const char* key, const char* fallback) {
    return value_of<std::string>(object, key, fallback);
}

// Takes UTC times in whole seconds, such as "2026-12-17T07:30:12Z". A fraction, as in "12.5Z",
// does not match and gives nullopt.
std::optional<WallTime> parse_time(const Json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    std::tm tm{};
    const auto text = value.get<std::string>();
    if (::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm) == nullptr) {
        return std::nullopt;
    }
    // timegm reads the fields as UTC; mktime would read them as local time and shift every time
    // shown by the zone's offset.
    return std::chrono::system_clock::from_time_t(::timegm(&tm));
}

// Expects a span that is not negative. Units are cut off, not rounded: 59 gives "59초", 200 gives
// "3분", 5400 gives "1시간 30분" and 90000 gives "1일 1시간".
std::string span_text(std::chrono::seconds span) {
    const auto s = span.count();
    if (s < 60) {
        return fmt::format("{}초", s);
    }
    if (s < 3600) {
        return fmt::format("{}분", s / 60);
    }
    if (s < 86400) {
        return fmt::format("{}시간 {}분", s / 3600, (s % 3600) / 60);
    }
    return fmt::format("{}일 {}시간", s / 86400, (s % 86400) / 3600);
}

// "2026-12-17 16:30:12 (3분 전)" in local time; "—" when there is no time.
std::string when_text(const Json& value, WallTime now) {
    const auto when = parse_time(value);
    if (!when) {
        return "—";
    }
    const std::time_t t = std::chrono::system_clock::to_time_t(*when);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char local[32];
    // The format needs 19 characters for a four-digit year, so the buffer has room. The returned
    // length bounds the string_view below.
    const auto n = std::strftime(local, sizeof local, "%Y-%m-%d %H:%M:%S", &tm);
    // Positive for the past, negative for the future; the sign is removed before span_text sees
    // it. A time 90 seconds ahead reads "1분 후". The cast cuts towards zero, so less than a second
    // ahead still reads "0초 전".
    const auto delta = std::chrono::duration_cast<std::chrono::seconds>(now - *when);
    const auto relative = delta.count() >= 0 ? span_text(delta) + " 전" : span_text(-delta) + " 후";
    return fmt::format("{} ({})", std::string_view(local, n), relative);
}

// The answer's texts come from outside (device names, upload names, peers' errors) and may hold
// any bytes: escaped here, where they reach the terminal.
std::string str(const Json& value, std::string_view fallback = "—") {
    // An empty string is still a string, so it does not bring in the fallback.
    return value.is_string() ? text::to_printable(value.get_ref<const std::string&>())
                             : std::string(fallback);
}

// A missing or null counter is shown as 0, not as a dash.
std::uint64_t count(const Json& value) {
    return value.is_number_unsigned() || value.is_number_integer() ? value.get<std::uint64_t>() : 0;
}

// Each unit is kept until the next one reaches ten, so cutting off the remainder never leaves a
// single digit of KiB or MiB: 10239 stays in bytes, 10240 is "10 KiB", 10485759 is "10239 KiB" and
// 10485760 is "10 MiB".
std::string size_text(std::uint64_t bytes) {
    if (bytes < 10 * 1024) {
        return fmt::format("{} 바이트", bytes);
    }
    if (bytes < 10 * 1024 * 1024) {
        return fmt::format("{} KiB", bytes / 1024);
    }
    return fmt::format("{} MiB", bytes / (1024 * 1024));
}

// "장비 N개", "받지 못함: <why>", or "아직 받지 않음" before the first request.
std::string list_text(const Json& list) {
    // An empty optional equals no text, so a null list matches neither kind and reaches the last
    // line.
    const auto what = text_member(list, key::k_kind);
    if (what == kind::k_received) {
        return fmt::format("장비 {}개", count_member(list, key::k_devices).value_or(0));
    }
    if (what == kind::k_failed) {
        return "받지 못함: " + str(field(list, key::k_error), "");
    }
    return "아직 받지 않음";
}

// "값 N개", "페이지 N바이트", or why the reading failed.
std::string outcome_text(const Json& outcome) {
    const auto what = text_member(outcome, key::k_kind);
    if (what == kind::k_values) {
        return fmt::format("값 {}개", count_member(outcome, key::k_count).value_or(0));
    }
    if (what == kind::k_page) {
        return fmt::format("페이지 {}바이트", count_member(outcome, key::k_bytes).value_or(0));
    }
    // Reached for a failed reading and also for a null outcome or an unknown kind, which then show
    // a dash.
    return str(field(outcome, key::k_reason));
}

void agent_part(std::string& out, const Json& agent, WallTime now) {
    // Only this exact word selects the headless label; a missing mode is shown as the desktop one.
    const bool headless = value_of(agent, key::k_mode, "") == "headless";
    out +=
        fmt::format("Vantora Helper {} — 실행 중 ({}, pid {})\n", str(field(agent, key::k_version)),
                    headless ? "창 없이 (headless)" : "데스크톱", value_of(agent, key::k_pid, 0));
    out += fmt::format("  시작 시각      {}\n", when_text(field(agent, key::k_started_at), now));
    out += fmt::format("  설정 폴더      {}\n", str(field(agent, key::k_config_folder)));
    // Without a log file in the answer, the line points the user to the systemd journal instead.
    out += fmt::format("  로그           {}\n", str(field(agent, key::k_log_file),
                                                    "systemd 저널 (journalctl -u vantora-helper)"));
}

void link_part(std::string& out, const Json& link, WallTime now) {
    out += "\n서비스 연결 (Socket.IO)\n";
    // The shape check lets the link be null, so this is a normal case and not an error.
    if (!link.is_object()) {
        out += "  정보 없음\n";
        return;
    }
    // A proxy member that is no string means a direct connection; the route is shown whether or
    // not the link is up.
    const auto route = field(link, key::k_proxy).is_string()
                           ? "프록시 " + str(field(link, key::k_proxy)) + " 경유"
                           : std::string("직접 연결");
    if (value_of(link, key::k_connected, false)) {
        const auto transport = str(field(link, key::k_transport));
        out += fmt::format("  상태           연결됨 — {}, {}\n",
                           transport == "websocket" ? "WebSocket" : "HTTP 롱폴링", route);
        out += fmt::format("  연결 시각      {}\n",
                           when_text(field(link, key::k_connected_since), now));
    } else {
        out += fmt::format("  상태           연결 안 됨 — {}\n", route);
        // Before the first failure there is nothing to report, so the line is left out instead of
        // showing a dash.
        if (field(link, key::k_last_failure).is_string()) {
            out += fmt::format("  마지막 실패    {}: {}\n",
                               when_text(field(link, key::k_last_failure_at), now),
                               str(field(link, key::k_last_failure)));
        }
        const auto next = parse_time(field(link, key::k_next_attempt));
        // A planned time that has come means the attempt is under way: planned for 10:00:00 and
        // seen at 10:00:02, it reads "지금 시도 중". A missing time goes to when_text and becomes a
        // dash.
        out += fmt::format("  다음 시도      {}\n",
                           next && *next <= now ? std::string("지금 시도 중")
                                                : when_text(field(link, key::k_next_attempt), now));
    }
    // May be null; the lookups below then give null as well and the three counters read 0.
    const auto& reports = field(link, key::k_reports);
    out +=
        fmt::format("  보고 (시작 후) 전송 {} · HTTPS 폴백으로 전송 {} · 전달 못 함 {}\n",
                    count(field(reports, key::k_sent)), count(field(reports, key::k_sent_fallback)),
                    count(field(reports, key::k_undelivered)));
}

void discovery_part(std::string& out, const Json& d, WallTime now) {
    out += "\n장비 발견\n";
    if (!d.is_object()) {
        out += "  정보 없음\n";
        return;
    }
    const auto started = parse_time(field(d, key::k_last_started));
    const auto finished = parse_time(field(d, key::k_last_finished));
    // A discovery is running when it has a start but no end, or when the end belongs to the round
    // before: started 10:05, finished 10:00. Equal times count as finished, since both are in
    // whole seconds.
    out += fmt::format("  마지막 발견    {}{}\n", when_text(field(d, key::k_last_started), now),
                       started && (!finished || *finished < *started) ? " — 진행 중" : "");
    out += fmt::format("  다음 발견      {}\n", when_text(field(d, key::k_next_discovery), now));
    out += fmt::format("  다음 폴링      {}\n", when_text(field(d, key::k_next_poll), now));
    out += fmt::format("  서버 장비 목록 {}\n", list_text(field(d, key::k_equipment_list)));
    std::string networks;
    // Iterating over a null JSON value runs no rounds, so a missing list leaves the text empty and
    // "없음" is shown.
    for (const auto& n : field(d, key::k_networks)) {
        networks += (networks.empty() ? "" : ", ") + str(n);
    }
    out += fmt::format("  스캔한 네트워크 {}\n", networks.empty() ? "없음" : networks);
    const auto& devices = field(d, key::k_devices);
    // The size of a null value is 0, so no check for a missing device list is needed.
    out += fmt::format("  읽은 장비      {}대\n", devices.size());
    for (const auto& device : devices) {
        const auto named_by = str(field(device, key::k_named_by));
        const char* source = named_by == "list"   ? "목록"
                             : named_by == "scan" ? "스캔"
                                                  : "목록+스캔";
        // Fifteen columns hold the longest dotted IPv4 address, so the names line up.
        out += fmt::format("    {:<15} {}  [{}] 로컬 주소 {}\n", str(field(device, key::k_address)),
                           str(field(device, key::k_name), "(이름 없음)"), source,
                           str(field(device, key::k_local_address)));
        // The read time decides whether a device counts as read; the outcome is not looked at
        // without it.
        if (field(device, key::k_read_at).is_string()) {
            const auto& set = field(device, key::k_credential_set);
            // The empty text padded to the same width puts the second line under the device's
            // name.
            out += fmt::format("    {:<15} {} 마지막 읽기 {}: {}{}\n", "",
                               value_of(device, key::k_ok, false) ? "✓" : "✗",
                               when_text(field(device, key::k_read_at), now),
                               outcome_text(field(device, key::k_outcome)),
                               set.is_string() ? fmt::format(" (인증 정보 '{}')", str(set)) : "");
        } else {
            out += fmt::format("    {:<15}   아직 읽지 않음\n", "");
        }
    }
}

// The mode picks one of three layouts, and the first two return early. An absent mode is taken as
// "idle" and ends in the last one.
void ftp_part(std::string& out, const Json& ftp, WallTime now) {
    const auto mode = value_of(ftp, key::k_mode, "idle");
    const auto& local = field(ftp, key::k_local);
    const auto& cloud = field(ftp, key::k_cloud);
    if (mode == "local") {
        out += "\n파일 수신 — 로컬 FTP 서버\n";
        if (value_of(local, key::k_listening, false)) {
            out += fmt::format("  상태           포트 {} 에서 수신 중 ({}부터)\n",
                               value_of(local, key::k_port, 0),
                               when_text(field(local, key::k_listening_since), now));
        } else if (field(local, key::k_start_failure).is_string()) {
            // Looked at only when the server is not listening, so an earlier start failure cannot
            // hide a server that runs now.
            out += fmt::format("  상태           시작 실패 (포트 {}): {}\n",
                               value_of(local, key::k_port, 0),
                               str(field(local, key::k_start_failure)));
        } else {
            out += "  상태           수신하지 않음\n";
        }
        out += fmt::format("  업로드 (시작 후) 받음 {} · 거부 {} · 실패 {}\n",
                           count(field(local, key::k_uploads)), count(field(local, key::k_refused)),
                           count(field(local, key::k_failed)));
        const auto& last = field(local, key::k_last_upload);
        // Null until there is an upload to show; the line is then left out.
        if (last.is_object()) {
            out += fmt::format(
                "  마지막 업로드  {} ({}) {}, 보낸 곳 {}\n", str(field(last, key::k_name)),
                size_text(count(field(last, key::k_size))), when_text(field(last, key::k_at), now),
                str(field(last, key::k_peer)));
        }
        return;
    }
    // Matches by prefix, so a cloud mode this screen has no words for still gets the cloud layout,
    // with the last of the three state texts.
    if (mode.starts_with("cloud")) {
        out += "\n파일 수신 — CloudFTP\n";
        out += fmt::format("  상태           {}\n", mode == "cloud_polling" ? "폴링 중 (10초마다)"
                                                    : mode == "cloud_requesting"
                                                        ? "계정 요청 중"
                                                        : "계정 받음, 폴링 시작 전");
        // The mode can already be a cloud one while this object is null, in which case the state
        // line stands alone.
        if (cloud.is_object()) {
            // The poll's result text follows the time after a colon, and the colon goes away with
            // it.
            out += fmt::format("  마지막 폴링    {}{}\n",
                               when_text(field(cloud, key::k_last_poll_at), now),
                               field(cloud, key::k_last_poll).is_string()
                                   ? ": " + str(field(cloud, key::k_last_poll))
                                   : std::string());
            out +=
                fmt::format("  다운로드 (시작 후) {}개\n", count(field(cloud, key::k_downloaded)));
            if (field(cloud, key::k_last_error).is_string()) {
                out += fmt::format("  마지막 오류    {}: {}\n",
                                   when_text(field(cloud, key::k_last_error_at), now),
                                   str(field(cloud, key::k_last_error)));
            }
        }
        return;
    }
    out += "\n파일 수신\n  상태           꺼짐 (로컬 FTP 도 CloudFTP 도 실행하지 않음)\n";
    // A local server that failed to start can leave the agent with neither receiver running, so
    // the reason is shown here as well.
    if (local.is_object() && field(local, key::k_start_failure).is_string()) {
        out += fmt::format("  마지막 시작 실패 (포트 {}): {}\n", value_of(local, key::k_port, 0),
                           str(field(local, key::k_start_failure)));
    }
}

}  // namespace

// One moment serves all the parts, so the relative times on a screen agree with each other. Tests
// can pass a fixed one.
std::string status_text(const Json& answer, WallTime now) {
    std::string out;
    agent_part(out, field(answer, key::k_agent), now);
    link_part(out, field(answer, key::k_link), now);
    discovery_part(out, field(answer, key::k_discovery), now);
    ftp_part(out, field(answer, key::k_ftp), now);
    return out;
}

std::string checks_text(const Json& answer) {
    std::string out;
    // The heading tells which process ran the checks, because the proxy settings used depend on
    // it. Any value other than "agent" is read as this command having run them itself.
    out += value_of(answer, key::k_ran_in, "") == "agent"
               ? "점검 (실행 중인 에이전트 안에서, 에이전트의 프록시 설정으로)\n"
               : "점검 (실행 중인 에이전트 없음 — 이 명령이 직접)\n";
    std::size_t passed = 0;
    const auto& checks = field(answer, key::k_checks);
    for (const auto& check : checks) {
        const bool ok = value_of(check, key::k_ok, false);
        // Adds 1 for true and 0 for false. A check without a usable result counts as failed, so
        // three checks with one such entry and two passes end in "결과: 3개 중 2개 통과".
        passed += ok;
        // The empty fallback, unlike the usual dash, lets a check without a target drop its
        // parentheses.
        const auto target = str(field(check, key::k_target), "");
        out += fmt::format("{} {}{}: {}\n", ok ? "✓" : "✗", str(field(check, key::k_name)),
                           target.empty() ? "" : " (" + target + ")",
                           str(field(check, key::k_detail)));
    }
    out += fmt::format("결과: {}개 중 {}개 통과\n", checks.size(), passed);
    return out;
}

}  // namespace vantora::status
