#pragma once
// The members of the status and check answers, defined once: the agent writes them
// (agent_status.cpp, checks.cpp), the screen reads them (status_text.cpp), and the command checks
// an answer's shape against them before it shows anything (status_shape_problem). Counts are
// JSON numbers; outcomes are objects with a "kind".
//
//   discovery.equipment_list   null (not asked yet), {"kind":"received","devices":N} or
//                              {"kind":"failed","error":"<why>"}
//   discovery.devices[].outcome  null (not read yet), {"kind":"values","count":N},
//                              {"kind":"page","bytes":N} or {"kind":"failed","reason":"<why>"}
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vantora::status {

namespace key {
inline constexpr const char* k_address = "address";
inline constexpr const char* k_agent = "agent";
inline constexpr const char* k_at = "at";
inline constexpr const char* k_bytes = "bytes";
inline constexpr const char* k_checks = "checks";
inline constexpr const char* k_cloud = "cloud";
inline constexpr const char* k_config_folder = "config_folder";
inline constexpr const char* k_connected = "connected";
inline constexpr const char* k_connected_since = "connected_since";
inline constexpr const char* k_count = "count";
inline constexpr const char* k_detail = "detail";
inline constexpr const char* k_devices = "devices";
inline constexpr const char* k_discovery = "discovery";
inline constexpr const char* k_downloaded = "downloaded";
inline constexpr const char* k_equipment_list = "equipment_list";
inline constexpr const char* k_error = "error";
inline constexpr const char* k_failed = "failed";
inline constexpr const char* k_ftp = "ftp";
inline constexpr const char* k_kind = "kind";
inline constexpr const char* k_last_error = "last_error";
inline constexpr const char* k_last_error_at = "last_error_at";
inline constexpr const char* k_last_failure = "last_failure";
inline constexpr const char* k_last_failure_at = "last_failure_at";
inline constexpr const char* k_last_finished = "last_finished";
inline constexpr const char* k_last_poll = "last_poll";
inline constexpr const char* k_last_poll_at = "last_poll_at";
inline constexpr const char* k_last_poll_ok = "last_poll_ok";
inline constexpr const char* k_last_started = "last_started";
inline constexpr const char* k_last_upload = "last_upload";
inline constexpr const char* k_link = "link";
inline constexpr const char* k_listening = "listening";
inline constexpr const char* k_listening_since = "listening_since";
inline constexpr const char* k_local = "local";
inline constexpr const char* k_local_address = "local_address";
inline constexpr const char* k_credential_set = "credential_set";
inline constexpr const char* k_log_file = "log_file";
inline constexpr const char* k_millis = "millis";
inline constexpr const char* k_mode = "mode";
inline constexpr const char* k_name = "name";
inline constexpr const char* k_named_by = "named_by";
inline constexpr const char* k_networks = "networks";
inline constexpr const char* k_next_attempt = "next_attempt";
inline constexpr const char* k_next_discovery = "next_discovery";
inline constexpr const char* k_next_poll = "next_poll";
inline constexpr const char* k_ok = "ok";
inline constexpr const char* k_outcome = "outcome";
inline constexpr const char* k_passed = "passed";
inline constexpr const char* k_peer = "peer";
inline constexpr const char* k_pid = "pid";
inline constexpr const char* k_port = "port";
inline constexpr const char* k_protocol = "protocol";
inline constexpr const char* k_proxy = "proxy";
inline constexpr const char* k_ran_in = "ran_in";
inline constexpr const char* k_read_at = "read_at";
inline constexpr const char* k_reason = "reason";
inline constexpr const char* k_refused = "refused";
inline constexpr const char* k_reports = "reports";
inline constexpr const char* k_running = "running";
inline constexpr const char* k_sent = "sent";
inline constexpr const char* k_sent_fallback = "sent_fallback";
inline constexpr const char* k_size = "size";
inline constexpr const char* k_start_failure = "start_failure";
inline constexpr const char* k_started_at = "started_at";
inline constexpr const char* k_target = "target";
inline constexpr const char* k_transport = "transport";
inline constexpr const char* k_undelivered = "undelivered";
inline constexpr const char* k_uploads = "uploads";
inline constexpr const char* k_version = "version";
}  // namespace key

/// The values of the "kind" members.
namespace kind {
inline constexpr const char* k_received = "received";
inline constexpr const char* k_values = "values";
inline constexpr const char* k_page = "page";
inline constexpr const char* k_failed = "failed";
}  // namespace kind

/// The member `key` of `object`; null when `object` is no object or lacks it.
const nlohmann::json& member(const nlohmann::json& object, std::string_view key);

/// Typed readers: the member when it has that kind, else nullopt.
std::optional<std::string> text_member(const nlohmann::json& object, std::string_view key);
std::optional<std::uint64_t> count_member(const nlohmann::json& object, std::string_view key);
std::optional<bool> flag_member(const nlohmann::json& object, std::string_view key);

/// The first member of a status answer that is missing or of the wrong kind, as its path
/// ("discovery.devices[0].outcome.count"); nullopt when the answer has the shape above.
std::optional<std::string> status_shape_problem(const nlohmann::json& answer);

/// The same for a check answer.
std::optional<std::string> checks_shape_problem(const nlohmann::json& answer);

}  // namespace vantora::status
