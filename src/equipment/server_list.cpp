/*
 * Fetches the server's equipment list and starts a detached task for each usable record, which
 * reads one device over SNMP or HTTP and sends at most one report. The fetch pairs each record
 * with a local address and picks the task by the record's type. It does not wait for the tasks, so
 * they own copies of their strings and share the sink, options, sightings and reader through
 * shared_ptr. A task notes its outcome in the sightings, when there are any, before it builds and
 * sends the report.
 */
#include "equipment/server_list.hpp"

#include <fmt/format.h>

#include <boost/asio/ip/address.hpp>

#include "equipment/data_text.hpp"
#include "http/client.hpp"
#include "log/log.hpp"
#include "network/endpoints.hpp"
#include "snmp/walker.hpp"

namespace vantora::equipment {

namespace {

constexpr std::string_view k_target = "VantoraHelper::equipment::server_list";

// Uses the overload with an error code so that bad text gives nullopt instead of an exception.
// Host names are not resolved and give nullopt too.
std::optional<boost::asio::ip::address> parse_address(const std::string& text) {
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(text, ec);
    if (ec) {
        return std::nullopt;
    }
    return address;
}

std::string page_url(std::string_view scheme, const std::string& address,
                     std::optional<unsigned short> port, const std::string& path) {
    if (port) {
        return fmt::format("{}://{}:{}{}", scheme, address, *port, path);
    }
    return fmt::format("{}://{}{}", scheme, address, path);
}

// The client is held by reference across the await, so the caller must keep it alive until this
// task completes. An empty page is a value here; only a failed request gives nullopt.
runtime::Task<std::optional<std::string>> get_text(http::Client& client, std::string url) {
    // (calls with class-type arguments are awaited in a separate statement, see collector.cpp)
    auto get = client.get(std::move(url));
    auto response = co_await std::move(get);
    if (!response) {
        co_return std::nullopt;
    }
    co_return response->text();
}

void note_reading(const RecordContext& context, const std::string& address, ReadingOutcome outcome,
                  std::string name = {}, std::string set_name = {}) {
    if (context.sightings) {
        context.sightings->read(address, std::move(outcome), std::move(name), std::move(set_name));
    }
}

// The fallback reader is built anew on each call with a provider of empty credential sets. The
// caller must hold the returned pointer for as long as it reads.
std::shared_ptr<snmp::Reader> reader_of(const RecordContext& context) {
    if (context.reader) {
        return context.reader;
    }
    return std::make_shared<snmp::Reader>([] { return snmp::CredentialSets(); },
                                          context.options->snmp_port);
}

}  // namespace

std::vector<std::string> local_addresses(const InterfaceListing& listing) {
    std::vector<std::string> out;
    if (listing) {
        for (const auto& entry : *listing) {
            if (entry.address.is_v4()) {
                out.push_back(entry.address.to_string());
            }
        }
    }
    return out;
}

runtime::Task<void> fetch_equipment_list(std::shared_ptr<protocol::ReportSink> link,
                                         std::shared_ptr<const config::SharedConfig> config,
                                         std::shared_ptr<const EquipmentOptions> options,
                                         std::shared_ptr<Sightings> sightings,
                                         std::shared_ptr<snmp::Reader> reader) {
    // Capturing by reference is enough: sightings is a coroutine parameter and lives in the frame,
    // and the lambda is not handed to any task.
    const auto list_outcome = [&sightings](ListOutcome outcome) {
        if (sightings) {
            sightings->equipment_list_read(std::move(outcome));
        }
    };
    const auto url = options->equipment_list_url.empty() ? network::endpoints().equipment_list_url()
                                                         : options->equipment_list_url;
    std::optional<std::string> body;
    auto client = http::Client::create({.timeout = options->equipment_list_timeout,
                                        .follow_redirects = true,
                                        .max_redirects = 10,
                                        .verify_tls = true,
                                        .default_headers = {}});
    if (!client) {
        log::warn(k_target, "getEqList 조회 실패: {}", client.error().message());
        list_outcome({std::nullopt, client.error().message()});
    } else {
        auto get = (*client)->get(url);
        auto response = co_await std::move(get);
        if (!response) {
            log::warn(k_target, "getEqList 조회 실패: {}", response.error().message());
            list_outcome({std::nullopt, response.error().message()});
        } else {
            body = response->text();
        }
    }
    if (!body || body->empty()) {
        log::debug(k_target, "서버 장비 목록 비어있음 또는 조회 실패");
        // A failed request has already recorded its error above, so only a received but empty body
        // is noted here, as a list of zero devices.
        if (body) {
            list_outcome({0, {}});
        }
        co_return;
    }

    // Interfaces and the identifier are read once, before the loop, so all tasks of this run work
    // from the same values.
    const auto locals = local_addresses(options->interfaces());
    const auto guid = config->read([](const config::Config& c) { return c.unique_guid; });
    const auto executor = co_await runtime::asio::this_coro::executor;
    auto records = parse_equipment_list(*body);
    // Counts the records that survived parsing: five pieces of which one is blank and one
    // malformed are noted as 3 devices.
    list_outcome({records.size(), {}});
    for (auto& record : records) {
        std::visit(
            [&](auto& r) {
                // Built per record because the local address depends on the device; the pointers
                // inside are shared.
                RecordContext context{
                    guid, pick_local_address(r.address, locals), link, options, sightings, reader};
                if (sightings) {
                    sightings->listed(r.address, context.lhost);
                }
                using R = std::decay_t<decltype(r)>;
                // Selects the task at compile time. The final branch takes what is neither a walk
                // nor a split record, so a new record type needs its own branch above it. The
                // strings are passed as copies, since records is gone once this coroutine returns.
                if constexpr (std::is_same_v<R, WalkRecord>) {
                    runtime::spawn(executor, walk_record_task(std::move(context), r.address),
                                   "서버목록 walk");
                } else if constexpr (std::is_same_v<R, SplitRecord>) {
                    runtime::spawn(executor,
                                   split_record_task(std::move(context), r.address, r.oid_list),
                                   "서버목록 split data");
                } else {
                    runtime::spawn(executor,
                                   uri_record_task(std::move(context), r.address, r.key, r.path),
                                   "서버목록 URI");
                }
            },
            record);
    }
}

runtime::Task<void> walk_record_task(RecordContext context, std::string address) {
    // Only a literal IP address can be walked. Other text ends the task with no reading noted and
    // no report.
    const auto device = parse_address(address);
    if (!device) {
        co_return;
    }
    const auto reader = reader_of(context);  // outlives the walk it starts
    auto walking = reader->walk(*device);
    auto walk = co_await std::move(walking);
    if (!walk) {
        log::debug(k_target, "서버목록 walk 실패 ({}): {}", address, walk.error().message());
        note_reading(context, address, ReadingOutcome::failed(walk.error().message()));
        co_return;
    }
    // A walk can succeed and still hold no entries; that is noted as a failed reading and nothing
    // is sent.
    if (walk->entries.empty()) {
        note_reading(context, address, ReadingOutcome::failed("응답 없음"));
        co_return;
    }
    // Must come before the entries are released below, as both the count and the device name are
    // taken from them.
    note_reading(context, address, ReadingOutcome::values(walk->entries.size()),
                 device_name(walk->entries), walk->set_name);
    auto data = walk_data_text(walk->address, walk->entries);
    // Gone before the report is sent: with large values the walk is as big as the report.
    std::vector<snmp::WalkEntry>().swap(walk->entries);
    context.link->send_report(protocol::make_report(
        std::move(context.guid), std::move(context.lhost), address, std::move(data), 0));
}

runtime::Task<void> split_record_task(RecordContext context, std::string address,
                                      std::string oid_list) {
    const auto device = parse_address(address);
    if (!device) {
        co_return;
    }
    const auto oids = parse_oid_list(oid_list);
    if (oids.empty()) {
        log::debug(k_target, "split data OID 목록 비어있음: {}", address);
        co_return;
    }
    std::vector<snmp::WalkEntry> entries;
    entries.reserve(oids.size());
    std::size_t answered = 0;
    std::string set_name;
    const auto reader = reader_of(context);
    // One OID at a time, each awaited before the next, so the entries keep the order of the list.
    for (const auto& oid : oids) {
        std::string value;
        auto getting = reader->get(*device, oid);
        auto got = co_await std::move(getting);
        if (got) {
            value = std::move(got->value);
            set_name = std::move(got->set_name);
        }
        // Counts non-empty values only. With three OIDs, one giving "x", one giving "" and one
        // failing, answered is 1, yet all three get an entry.
        answered += !value.empty();
        // The leading dot is added when absent because device_name compares against dotted OIDs:
        // 1.3.6.1.2.1.1.5.0 would not be recognised as sysName without it.
        entries.push_back({oid.starts_with('.') ? oid : "." + oid, std::move(value)});
    }
    // Zero answers make the reading a failed one, but the report below is still sent, with empty
    // values. The set name is that of the last OID that was answered.
    note_reading(
        context, address,
        answered > 0 ? ReadingOutcome::values(answered) : ReadingOutcome::failed("응답 없음"),
        device_name(entries), set_name);
    auto data = walk_data_text(address, entries);
    context.link->send_report(protocol::make_report(
        std::move(context.guid), std::move(context.lhost), address, std::move(data), 1));
}

runtime::Task<std::optional<std::string>> fetch_device_page(std::string https_url,
                                                            std::string http_url,
                                                            std::chrono::milliseconds timeout) {
    // Office devices serve self-signed certificates; their pages carry readings, not secrets.
    auto client = http::Client::create({.timeout = timeout,
                                        .follow_redirects = true,
                                        .max_redirects = 10,
                                        .verify_tls = false,
                                        .default_headers = {}});
    if (!client) {
        co_return std::nullopt;
    }
    auto get_secure = get_text(**client, std::move(https_url));
    auto secure = co_await std::move(get_secure);
    // An empty HTTPS text counts as no answer, so the plain address is tried with the same client.
    // Each request has its own timeout, so a silent device can take about twice that long.
    if (secure && !secure->empty()) {
        co_return secure;
    }
    auto get_plain = get_text(**client, std::move(http_url));
    auto plain = co_await std::move(get_plain);
    co_return plain;
}

runtime::Task<void> uri_record_task(RecordContext context, std::string address, std::string key,
                                    std::string path) {
    // The reference stays valid across the awaits because context, which owns the options, lives
    // in this coroutine's frame.
    const auto& options = *context.options;
    auto https_url = page_url("https", address, options.device_https_port, path);
    auto http_url = page_url("http", address, options.device_http_port, path);
    // The URLs are passed as copies because the failure message below still needs them.
    auto fetch = fetch_device_page(https_url, http_url, options.device_page_timeout);
    auto text = co_await std::move(fetch);
    if (!text) {
        log::debug(k_target, "URI 데이터 조회 실패: {} / {}", log::redact_url(https_url),
                   log::redact_url(http_url));
        note_reading(context, address, ReadingOutcome::failed("장비 페이지 응답 없음"));
        co_return;
    }
    // Any received page counts as read, even one of 0 bytes, and is reported.
    note_reading(context, address, ReadingOutcome::page(text->size()));
    auto data = uri_data_text(key, *text);
    context.link->send_report(protocol::make_report(
        std::move(context.guid), std::move(context.lhost), address, std::move(data), 0));
}

}  // namespace vantora::equipment
