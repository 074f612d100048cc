#include "status/agent_status.hpp"

#include <ctime>
#include <nlohmann/json.hpp>

#include "equipment/collector.hpp"
#include "ftp/reception_status.hpp"
#include "protocol/socket_link.hpp"
#include "service/ftp_service.hpp"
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

Json link_json(const protocol::SocketLink& link) {
    const auto s = link.status();
    Json out;
    out["connected"] = s.connected;
    out["transport"] = s.connected ? Json(s.transport) : Json(nullptr);
    out["proxy"] = s.proxy.empty() ? Json(nullptr) : Json(s.proxy);
    out["connected_since"] = time_value(s.connected_since);
    out["last_failure"] = s.last_failure.empty() ? Json(nullptr) : Json(clean(s.last_failure));
    out["last_failure_at"] = time_value(s.last_failure_at);
    out["next_attempt"] = time_value(s.next_attempt);
    out["reports"] = {{"sent", s.reports_sent},
                      {"sent_fallback", s.reports_sent_fallback},
                      {"undelivered", s.reports_undelivered}};
    return out;
}

Json discovery_json(const equipment::CollectorState& collector) {
    const auto s = collector.sightings()->snapshot();
    Json out;
    out["last_started"] = time_value(s.last_started);
    out["last_finished"] = time_value(s.last_finished);
    out["next_discovery"] = time_value(s.next_discovery);
    out["next_poll"] = time_value(s.next_poll);
    out["equipment_list"] =
        s.equipment_list.empty() ? Json(nullptr) : Json(clean(s.equipment_list));
    out["networks"] = s.networks;
    Json devices = Json::array();
    for (const auto& d : s.devices) {
        const char* named_by = d.listed && d.scanned ? "list+scan" : d.listed ? "list" : "scan";
        devices.push_back({{"address", d.address},
                           {"name", d.name.empty() ? Json(nullptr) : Json(clean(d.name))},
                           {"named_by", named_by},
                           {"local_address", d.local_address},
                           {"read_at", time_value(d.read_at)},
                           {"ok", d.read_at ? Json(d.read_ok) : Json(nullptr)},
                           {"outcome", d.read_at ? Json(clean(d.outcome)) : Json(nullptr)}});
    }
    out["devices"] = std::move(devices);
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

Json ftp_json(const service::FtpService* service, const ftp::ReceptionStatus* reception) {
    Json out;
    out["mode"] = service ? mode_name(service->mode().kind()) : "idle";
    if (!reception) {
        return out;
    }
    const auto r = reception->snapshot();
    const auto& l = r.local;
    out["local"] = {
        {"port", l.port == 0 ? Json(nullptr) : Json(l.port)},
        {"listening", l.listening},
        {"listening_since", time_value(l.since)},
        {"start_failure", l.start_failure.empty() ? Json(nullptr) : Json(clean(l.start_failure))},
        {"uploads", l.uploads},
        {"refused", l.refused},
        {"failed", l.failed}};
    if (l.last_at) {
        out["local"]["last_upload"] = {{"name", clean(l.last_name)},
                                       {"size", l.last_size},
                                       {"at", utc_text(*l.last_at)},
                                       {"peer", l.last_peer}};
    } else {
        out["local"]["last_upload"] = nullptr;
    }
    const auto& c = r.cloud;
    out["cloud"] = {
        {"running", c.running},
        {"last_poll_at", time_value(c.last_poll_at)},
        {"last_poll_ok", c.last_poll_at ? Json(c.last_poll_ok) : Json(nullptr)},
        {"last_poll", c.last_poll.empty() ? Json(nullptr) : Json(clean(c.last_poll))},
        {"downloaded", c.downloaded},
        {"last_error", c.last_error.empty() ? Json(nullptr) : Json(clean(c.last_error))},
        {"last_error_at", time_value(c.last_error_at)}};
    return out;
}

}  // namespace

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
    out["agent"] = {{"version", a.version},
                    {"pid", a.pid},
                    {"started_at", utc_text(a.started_at)},
                    {"mode", a.headless ? "headless" : "desktop"},
                    {"config_folder", a.config_folder.string()},
                    {"log_file", a.log_file ? Json(a.log_file->string()) : Json(nullptr)}};
    const auto link = sources.link.lock();
    out["link"] = link ? link_json(*link) : Json(nullptr);
    const auto collector = sources.collector.lock();
    out["discovery"] = collector ? discovery_json(*collector) : Json(nullptr);
    const auto service = sources.ftp_service.lock();
    const auto reception = sources.reception.lock();
    out["ftp"] = ftp_json(service.get(), reception.get());
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vantora::status
