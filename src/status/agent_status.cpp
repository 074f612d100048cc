/*
 * Builds the agent's status as one line of JSON. status_answer locks its sources in turn and
 * passes those still alive to a helper per section, which takes a snapshot and turns it into an
 * ordered object, so keys appear in the order they are written here. The sections are read one
 * after another and need not describe the same instant. Missing times and sources mostly become
 * null, and text from outside goes through clean.
 */
#include "status/agent_status.hpp"

#include <ctime>
#include <nlohmann/json.hpp>

#include "equipment/collector.hpp"
#include "ftp/reception_status.hpp"
#include "protocol/socket_link.hpp"
#include "service/ftp_service.hpp"
#include "status/status_json.hpp"
#include "text/utf8.hpp"

namespace vantora::status {

namespace {

using Json = nlohmann::ordered_json;
using WallTime = std::chrono::system_clock::time_point;

Json time_value(const std::optional<WallTime>& when) {
    return when ? Json(utc_text(*when)) : Json(nullptr);
}

// Texts that come from outside (device names, error texts) may hold any bytes.
std::string clean(std::string_view text) {
    return text::to_utf8_lossy(text);
}

// Every field comes from the one status() result. The transport is reported only while connected;
// the last failure is shown regardless of the connection.
Json link_json(const protocol::SocketLink& link) {
    const auto s = link.status();
    Json out;
    out[key::k_connected] = s.connected;
    out[key::k_transport] = s.connected ? Json(s.transport) : Json(nullptr);
    out[key::k_proxy] = s.proxy.empty() ? Json(nullptr) : Json(s.proxy);
    out[key::k_connected_since] = time_value(s.connected_since);
    out[key::k_last_failure] = s.last_failure.empty() ? Json(nullptr) : Json(clean(s.last_failure));
    out[key::k_last_failure_at] = time_value(s.last_failure_at);
    out[key::k_next_attempt] = time_value(s.next_attempt);
    // In nlohmann::json a braced list whose elements are all pairs starting with a string becomes
    // an object. The other nested sections rely on the same rule.
    out[key::k_reports] = {{key::k_sent, s.reports_sent},
                           {key::k_sent_fallback, s.reports_sent_fallback},
                           {key::k_undelivered, s.reports_undelivered}};
    return out;
}

// Three cases: null when no outcome is recorded, "devices" when a list was received, "error"
// otherwise. The test is for presence, so a received list with no devices still counts as
// received.
Json list_json(const std::optional<equipment::ListOutcome>& list) {
    if (!list) {
        return nullptr;
    }
    if (list->devices) {
        return {{key::k_kind, kind::k_received}, {key::k_devices, *list->devices}};
    }
    return {{key::k_kind, kind::k_failed}, {key::k_error, clean(list->error)}};
}

// outcome.count has two meanings: the number of values for a reading of values, the number of
// bytes for a page.
Json outcome_json(const equipment::ReadingOutcome& outcome) {
    switch (outcome.kind) {
        case equipment::ReadingOutcome::Kind::values:
            return {{key::k_kind, kind::k_values}, {key::k_count, outcome.count}};
        case equipment::ReadingOutcome::Kind::page:
            return {{key::k_kind, kind::k_page}, {key::k_bytes, outcome.count}};
        case equipment::ReadingOutcome::Kind::failed:
            break;
    }
    return {{key::k_kind, kind::k_failed}, {key::k_reason, clean(outcome.reason)}};
}

Json discovery_json(const equipment::CollectorState& collector) {
    const auto s = collector.sightings()->snapshot();
    Json out;
    out[key::k_last_started] = time_value(s.last_started);
    out[key::k_last_finished] = time_value(s.last_finished);
    out[key::k_next_discovery] = time_value(s.next_discovery);
    out[key::k_next_poll] = time_value(s.next_poll);
    out[key::k_equipment_list] = list_json(s.equipment_list);
    out[key::k_networks] = s.networks;
    // Made an array explicitly, so that no devices gives [] and not null.
    Json devices = Json::array();
    for (const auto& d : s.devices) {
        // A device that is not listed is named "scan" without looking at its scanned flag.
        const char* named_by = d.listed && d.scanned ? "list+scan" : d.listed ? "list" : "scan";
        // read_at decides whether a reading exists. Without it both ok and outcome are null, so a
        // device not yet read cannot be mistaken for one whose reading failed.
        devices.push_back(
            {{key::k_address, d.address},
             {key::k_name, d.name.empty() ? Json(nullptr) : Json(clean(d.name))},
             {key::k_named_by, named_by},
             {key::k_local_address, d.local_address},
             {key::k_credential_set,
              d.credential_set.empty() ? Json(nullptr) : Json(clean(d.credential_set))},
             {key::k_read_at, time_value(d.read_at)},
             {key::k_ok, d.read_at ? Json(d.read_ok) : Json(nullptr)},
             {key::k_outcome, d.read_at ? outcome_json(d.outcome) : Json(nullptr)}});
    }
    out[key::k_devices] = std::move(devices);
    return out;
}

const char* mode_name(service::FtpMode::Kind kind) {
    switch (kind) {
        case service::FtpMode::Kind::Idle:
            return "idle";
        case service::FtpMode::Kind::LocalFtp:
            return "local";
        case service::FtpMode::Kind::CloudRequesting:
            return "cloud_requesting";
        case service::FtpMode::Kind::CloudReady:
            return "cloud_ready";
        case service::FtpMode::Kind::CloudPolling:
            return "cloud_polling";
    }
    return "idle";
}

// Either pointer may be null. Without a service the mode is "idle"; without a reception status the
// answer holds the mode alone, with the local and cloud keys absent rather than null.
Json ftp_json(const service::FtpService* service, const ftp::ReceptionStatus* reception) {
    Json out;
    out[key::k_mode] = service ? mode_name(service->mode().kind()) : "idle";
    if (!reception) {
        return out;
    }
    const auto r = reception->snapshot();
    const auto& l = r.local;
    // Port 0 stands for no port and is written as null.
    out[key::k_local] = {{key::k_port, l.port == 0 ? Json(nullptr) : Json(l.port)},
                         {key::k_listening, l.listening},
                         {key::k_listening_since, time_value(l.since)},
                         {key::k_start_failure,
                          l.start_failure.empty() ? Json(nullptr) : Json(clean(l.start_failure))},
                         {key::k_uploads, l.uploads},
                         {key::k_refused, l.refused},
                         {key::k_failed, l.failed}};
    // The key is present in both cases; last_at tells whether there is an upload to describe.
    if (l.last_at) {
        out[key::k_local][key::k_last_upload] = {{key::k_name, clean(l.last_name)},
                                                 {key::k_size, l.last_size},
                                                 {key::k_at, utc_text(*l.last_at)},
                                                 {key::k_peer, l.last_peer}};
    } else {
        out[key::k_local][key::k_last_upload] = nullptr;
    }
    const auto& c = r.cloud;
    out[key::k_cloud] = {
        {key::k_running, c.running},
        {key::k_last_poll_at, time_value(c.last_poll_at)},
        {key::k_last_poll_ok, c.last_poll_at ? Json(c.last_poll_ok) : Json(nullptr)},
        {key::k_last_poll, c.last_poll.empty() ? Json(nullptr) : Json(clean(c.last_poll))},
        {key::k_downloaded, c.downloaded},
        {key::k_last_error, c.last_error.empty() ? Json(nullptr) : Json(clean(c.last_error))},
        {key::k_last_error_at, time_value(c.last_error_at)}};
    return out;
}

}  // namespace

// UTC in whole seconds: the epoch gives "1970-01-01T00:00:00Z", 20 characters, which fits the
// buffer with its terminator. gmtime_r fills a local tm, so concurrent calls share no state.
std::string utc_text(WallTime when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[32];
    const auto n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(text, n);
}

std::string status_answer(const StatusSources& sources) {
    Json out;
    const auto& a = sources.agent;
    out[key::k_agent] = {
        {key::k_version, a.version},
        {key::k_pid, a.pid},
        {key::k_started_at, utc_text(a.started_at)},
        {key::k_mode, a.headless ? "headless" : "desktop"},
        {key::k_config_folder, a.config_folder.string()},
        {key::k_log_file, a.log_file ? Json(a.log_file->string()) : Json(nullptr)}};
    // The locked pointers stay in locals to the end of the function, which keeps the objects alive
    // while the helpers read them; ftp_json gets raw pointers and depends on this.
    const auto link = sources.link.lock();
    out[key::k_link] = link ? link_json(*link) : Json(nullptr);
    const auto collector = sources.collector.lock();
    out[key::k_discovery] = collector ? discovery_json(*collector) : Json(nullptr);
    const auto service = sources.ftp_service.lock();
    const auto reception = sources.reception.lock();
    out[key::k_ftp] = ftp_json(service.get(), reception.get());
    // -1 gives compact output and false leaves non-ASCII text as UTF-8. With replace, invalid
    // bytes in strings that did not pass through clean, such as the paths, become U+FFFD; the
    // default handler would throw.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vantora::status
