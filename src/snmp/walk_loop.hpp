#pragma once
// What every SNMP version's walk and get share, inside the SNMP module: the GetNext loop over
// 1.3.6.1 with its stopping rules, the text of a get's answer, and the strand every operation
// runs on.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "log/log.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"
#include "snmp/ber.hpp"
#include "snmp/render.hpp"
#include "snmp/snmp_error.hpp"
#include "snmp/walker.hpp"

namespace vantora::snmp::detail {

inline constexpr std::string_view k_walk_root = "1.3.6.1";
inline constexpr std::string_view k_walk_root_text = ".1.3.6.1";
inline constexpr std::size_t k_walk_cap = 5001;

/// A walk and, when it ended on a failed exchange, why: a walk never fails once its socket is
/// open, but which set reads a device depends on why a walk gave nothing.
struct WalkOutcome {
    WalkResult result;
    std::optional<SnmpError> stopped_by;
};

inline bool in_walk_subtree(std::string_view oid) {
    return oid == k_walk_root_text ||
           (oid.size() > k_walk_root_text.size() && oid.starts_with(k_walk_root_text) &&
            oid[k_walk_root_text.size()] == '.');
}

/// `value_text` of the first binding; NoResponse when there is none.
inline Result<std::string, SnmpError> first_value(const std::vector<VarBind>& bindings) {
    if (bindings.empty()) {
        return SnmpError::no_response();
    }
    const auto& first = bindings.front();
    return value_text(oid_text(first.oid), first.value);
}

/// GetNextRequests from 1.3.6.1, one binding per exchange, until an error status, an exception
/// value, an OID outside 1.3.6.1, an OID the device already returned, any failure, or more than
/// 5000 entries (then 5001 are kept). `exchange(pdu_type, oid)` returns a Task of a Result whose
/// value has `error_status` and `bindings`.
template <class Exchange>
runtime::Task<WalkOutcome> walk_device(std::string address, Exchange exchange) {
    auto current = parse_oid(k_walk_root).value();
    WalkOutcome out{WalkResult{std::move(address), {}, {}}, std::nullopt};
    auto& result = out.result;
    // Every OID recorded so far. A device that answers GetNext with an OID it has already given
    // (or the one asked for) would otherwise be asked the same thing again and again until the
    // cap; the walk stops there instead. OIDs that merely come out of order are kept.
    std::unordered_set<std::string> seen;
    std::string current_text(k_walk_root_text);
    while (true) {
        auto response = co_await exchange(pdu::k_get_next_request, current);
        if (!response) {
            out.stopped_by = response.error();
            break;
        }
        if (response->error_status != 0 || response->bindings.empty()) {
            break;
        }
        bool ended = false;
        for (auto& binding : response->bindings) {
            std::string text = oid_text(binding.oid);
            if (is_exception(binding.value) || !in_walk_subtree(text) || text == current_text ||
                seen.contains(text)) {
                ended = true;
                break;
            }
            seen.insert(text);
            std::string value = value_text(text, binding.value);
            result.entries.push_back(WalkEntry{std::move(text), std::move(value)});
        }
        if (ended) {
            break;
        }
        current = std::move(response->bindings.back().oid);
        current_text = result.entries.back().oid;
        if (result.entries.size() >= k_walk_cap) {
            log::debug("VantoraHelper::snmp::walker", "SNMP walk 5000개 초과 — 중단");
            break;
        }
    }
    co_return out;
}

/// Runs one operation on a strand of its own (its socket and timers are then never touched by
/// two threads at once) and turns anything that escapes it into a Network error.
template <class T>
runtime::Task<Result<T, SnmpError>> run_guarded(runtime::Task<Result<T, SnmpError>> operation) {
    namespace asio = boost::asio;
    try {
        auto strand = asio::make_strand(co_await asio::this_coro::executor);
        co_return co_await asio::co_spawn(strand, std::move(operation), asio::use_awaitable);
    } catch (const std::exception& e) {
        co_return SnmpError::network(e.what());
    }
}

/// snmp_get and snmp_walk with another community.
runtime::Task<Result<std::string, SnmpError>> community_get(boost::asio::ip::address device,
                                                            std::string oid, SnmpVersion version,
                                                            std::string community,
                                                            unsigned short port);
runtime::Task<Result<WalkOutcome, SnmpError>> community_walk(boost::asio::ip::address device,
                                                             SnmpVersion version,
                                                             std::string community,
                                                             unsigned short port);

}  // namespace vantora::snmp::detail
