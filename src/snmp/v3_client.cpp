/*
 * Performs SNMPv3 gets and walks over UDP and keeps what it learns about the device's engine in a
 * shared V3Target. Each operation opens one channel and hands it to a V3Session, whose exchange
 * discovers the engine if needed, sends a request and turns a Report into a retry or an error.
 * round_trip does the waiting and drops datagrams that are not the answer, while accept_clock
 * keeps the engine's boots and time current for later requests. discover localizes password keys,
 * the kind master_keys makes, to the engine id it finds.
 */
#include "snmp/v3_client.hpp"

#include <fmt/format.h>

#include <atomic>
#include <limits>
#include <random>

#include "log/log.hpp"
#include "snmp/udp_channel.hpp"

namespace vantora::snmp {

namespace {

namespace asio = boost::asio;
using runtime::Task;

constexpr std::string_view k_target = "VantoraHelper::snmp::v3";
// The largest value SNMPv3 allows for message ids, engine boots and engine time. It is unsigned so
// that it compares with boots and time without a sign conversion; next_id casts it back.
constexpr std::uint32_t k_max_int32 = std::numeric_limits<std::int32_t>::max();
/// RFC 3414's time window: an authenticated message more than this older than the engine's
/// latest time is not accepted.
constexpr std::uint32_t k_time_window = 150;

// Two draws from std::random_device, one for each half. They may be evaluated in either order,
// which makes no difference to a random value.
std::uint64_t random_u64() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// Privacy's salt must never repeat under one key: one counter for the whole process, started at
// a random point so that a restart does not replay the salts of the last run.
std::uint64_t next_salt() {
    // The first caller seeds it, under C++'s thread-safe initialisation of local statics.
    // fetch_add gives concurrent callers distinct values, and relaxed order is enough because the
    // salt guards no other data.
    static std::atomic<std::uint64_t> salt{random_u64()};
    return salt.fetch_add(1, std::memory_order_relaxed);
}

bool is_authenticated(SecurityLevel level) {
    return level != SecurityLevel::no_auth_no_priv;
}

// Carries encoding failures to the caller. Decoding failures do not come this way, because
// round_trip drops such datagrams and goes on waiting.
SnmpError from_v3(const V3Error& e) {
    return SnmpError::network(fmt::format("SNMPv3 메시지 오류: {}", e.message()));
}

// Gives each Report with a known cause its own error kind; none and other fall through to a
// Network error that carries the Report's name.
SnmpError report_error(ReportKind kind) {
    switch (kind) {
        case ReportKind::unknown_user_name:
            return SnmpError::v3(SnmpError::Kind::UnknownUser);
        case ReportKind::wrong_digest:
            return SnmpError::v3(SnmpError::Kind::WrongDigest);
        case ReportKind::decryption_error:
            return SnmpError::v3(SnmpError::Kind::DecryptionError);
        case ReportKind::unsupported_security_level:
            return SnmpError::v3(SnmpError::Kind::UnsupportedSecurityLevel);
        case ReportKind::not_in_time_window:
            return SnmpError::v3(SnmpError::Kind::NotInTimeWindow);
        case ReportKind::unknown_engine_id:
            return SnmpError::v3(SnmpError::Kind::UnknownEngineId);
        case ReportKind::none:
        case ReportKind::other:
            break;
    }
    return SnmpError::network(fmt::format("SNMPv3 Report: {}", report_kind_name(kind)));
}

// The requests of one operation, on its own channel.
class V3Session {
  public:
    V3Session(std::shared_ptr<UdpChannel> channel, std::shared_ptr<V3Target> target)
        : m_channel(std::move(channel)), m_target(std::move(target)) {
        // ids start at a random point so that an answer to an earlier operation (a late or
        // replayed datagram) does not match this one's
        const auto start = random_u64();
        // Lies between 0 and 1 073 741 822, which leaves more than a billion ids before next_id
        // wraps to 0.
        m_next_id = static_cast<std::int32_t>(start % (k_max_int32 / 2));
    }

    /// One request for `oid` and its Response; Reports become errors after the one
    /// re-synchronisation or re-discovery they allow.
    Task<Result<V3Response, SnmpError>> exchange(std::uint8_t pdu_type, const Oid& oid) {
        // A reference into the shared target. discover and the resets below assign to that object
        // in place, so their effect is visible here without fetching it again.
        auto& engine = m_target->engine;
        if (!engine.known()) {
            auto discovered = co_await discover();
            if (!discovered) {
                co_return discovered.error();
            }
        }
        // Each flag allows its branch one retry, so the loop sends at most three requests,
        // discovery aside, even to a device that answers everything with Reports.
        bool resynchronised = false;
        bool rediscovered = false;
        for (;;) {
            // Built anew for each attempt: the engine's id and clock may have changed, new ids
            // keep a late answer to the previous attempt from matching, and a new salt keeps the
            // privacy IV from repeating.
            V3Request request;
            request.msg_id = next_id();
            request.engine_id = engine.engine_id;
            request.engine_boots = engine.boots;
            request.engine_time = estimated_time();
            request.context_name = m_target->set.context;
            request.pdu_type = pdu_type;
            request.request_id = next_id();
            request.oids.push_back(oid);
            request.salt = next_salt();
            // round_trip takes both arguments by reference, so they must outlive the await.
            // request is a local, and the temporary from security() lives to the end of this full
            // expression.
            auto answer = co_await round_trip(request, security());
            if (!answer) {
                // The engine is known but has not yet sent an acceptable authenticated message, so
                // silence after an encrypted request gets its own error. Once confirmed is set, a
                // time-out is reported as a plain time-out.
                if (m_channel->timed_out() && m_target->set.level() == SecurityLevel::auth_priv &&
                    !engine.confirmed) {
                    co_return SnmpError::v3(SnmpError::Kind::SilentAfterDiscovery);
                }
                co_return answer.error();
            }
            if (answer->pdu_type == pdu::k_response) {
                co_return std::move(*answer);
            }
            const auto kind = report_kind(*answer);
            log::debug(k_target, "SNMPv3 Report ({}): {}", m_target->set.name,
                       report_kind_name(kind));
            // An unauthenticated Report is not believed, and boots may not go back. The time may:
            // with equal boots, an engine at 700 while our estimate says 1000 is followed here,
            // although accept_clock refused it.
            if (kind == ReportKind::not_in_time_window && !resynchronised &&
                is_authenticated(answer->level) && answer->engine_boots >= engine.boots) {
                // an authenticated Report carries the engine's clock: take it and ask again
                resynchronised = true;
                // time and time_at belong together, because estimated_time adds the seconds since
                // time_at to time.
                engine.boots = answer->engine_boots;
                engine.time = answer->engine_time;
                engine.time_at = runtime::Clock::now();
                continue;
            }
            if (kind == ReportKind::unknown_engine_id && !rediscovered) {
                // the device got another engine id (replaced, or reset): learn it once
                rediscovered = true;
                // Clearing the state first keeps round_trip from applying the old engine's size
                // limit to the discovery request, and leaves the engine unknown if discovery
                // fails.
                engine = EngineState{};
                auto discovered = co_await discover();
                if (!discovered) {
                    co_return discovered.error();
                }
                continue;
            }
            // Reached when the one retry did not help, or when a time-window Report was not
            // authenticated or carried older boots.
            if (kind == ReportKind::not_in_time_window || kind == ReportKind::unknown_engine_id) {
                engine = EngineState{};  // the next operation starts with a fresh discovery
            }
            co_return report_error(kind);
        }
    }

  private:
    // Message ids and request ids share this sequence, which runs from 0 to 2 147 483 646. The
    // check comes before the increment, so the signed counter cannot overflow.
    std::int32_t next_id() {
        if (m_next_id >= static_cast<std::int32_t>(k_max_int32)) {
            m_next_id = 0;
        }
        return m_next_id++;
    }

    // Extrapolates the engine's clock: a time of 1000 learned 30 seconds ago gives 1030. The sum
    // is formed in 64 bits and capped at k_max_int32, so a target left idle for long cannot wrap
    // to a small time.
    std::uint32_t estimated_time() const {
        const auto& engine = m_target->engine;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::seconds>(runtime::Clock::now() - engine.time_at)
                .count();
        const auto estimate = static_cast<std::uint64_t>(engine.time) +
                              static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0));
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(estimate, k_max_int32));
    }

    // Called for every attempt rather than kept, because a re-discovery replaces the localized
    // keys. Without a protocol in the set, the matching fields keep their defaults.
    UsmSecurity security() const {
        const auto& set = m_target->set;
        UsmSecurity s;
        s.level = set.level();
        s.user = set.user;
        if (set.auth) {
            s.auth = *set.auth;
            s.auth_key = m_target->engine.auth_key;
        }
        if (set.privacy) {
            s.priv = *set.privacy;
            s.priv_key = m_target->engine.priv_key;
        }
        return s;
    }

    // The engine's id, boots and time from its Report to a request without them, and the keys
    // localized to it.
    Task<Result<void, SnmpError>> discover() {
        auto& engine = m_target->engine;
        // The two calls may run in either order; the ids differ in both cases.
        const auto request = discovery_request(next_id(), next_id());
        UsmSecurity anonymous;
        auto answer = co_await round_trip(request, anonymous);
        if (!answer) {
            co_return answer.error();
        }
        // Without an engine id no key can be localized and no later request addressed, so
        // discovery ends here.
        if (answer->engine_id.empty()) {
            co_return SnmpError::v3(SnmpError::Kind::UnknownEngineId);
        }
        // Collected aside and assigned only at the end, so that an error while deriving keys does
        // not leave the target with a half-filled engine.
        EngineState learned;
        learned.engine_id = answer->engine_id;
        learned.boots = answer->engine_boots;
        learned.time = answer->engine_time;
        learned.time_at = runtime::Clock::now();
        learned.max_size = answer->max_size;
        const auto& set = m_target->set;
        // Privacy is handled inside this branch because its key is localized, and if need be
        // extended, with the authentication protocol's hash.
        if (set.auth) {
            auto auth_key = localize_key(*set.auth, m_target->keys.auth, learned.engine_id);
            if (!auth_key) {
                co_return SnmpError::network(auth_key.error().message());
            }
            learned.auth_key = std::move(*auth_key);
            if (set.privacy) {
                auto localized = localize_key(*set.auth, m_target->keys.privacy, learned.engine_id);
                if (!localized) {
                    co_return SnmpError::network(localized.error().message());
                }
                auto priv_key = privacy_key(*set.privacy, *set.auth, *localized, learned.engine_id);
                if (!priv_key) {
                    co_return SnmpError::network(priv_key.error().message());
                }
                learned.priv_key = std::move(*priv_key);
            }
        }
        engine = std::move(learned);
        co_return Result<void, SnmpError>{};
    }

    // RFC 3414 3.2.7: an authenticated message from an engine we know must come from that engine
    // and not be older than what it said last; a newer one moves our notion of its clock on.
    bool accept_clock(const V3Response& answer) {
        auto& engine = m_target->engine;
        // Boots at the maximum mean the engine's counter is used up, which RFC 3414 counts as
        // outside the window. With equal boots and an estimate of 1000, a time of 850 passes (850
        // + 150 is not below 1000) and 849 does not. Higher boots skip the time test, since an
        // engine's time starts again when it reboots.
        if (answer.engine_id != engine.engine_id || answer.engine_boots >= k_max_int32 ||
            answer.engine_boots < engine.boots ||
            (answer.engine_boots == engine.boots &&
             answer.engine_time + k_time_window < estimated_time())) {
            return false;
        }
        // Compares with the stored time, not the estimate. A delayed answer that is still inside
        // the window leaves the clock alone instead of setting it back.
        if (answer.engine_boots > engine.boots || answer.engine_time > engine.time) {
            engine.boots = answer.engine_boots;
            engine.time = answer.engine_time;
            engine.time_at = runtime::Clock::now();
        }
        // The message passed its digest, so the localized keys work; exchange no longer reports a
        // later time-out as SilentAfterDiscovery.
        engine.confirmed = true;
        return true;
    }

    // Sends the request and waits for the datagram that answers it: anything that does not
    // decode, fails its digest, answers another message or request, or comes from another
    // engine or an earlier time is dropped, and the wait goes on to the same deadline.
    Task<Result<V3Response, SnmpError>> round_trip(const V3Request& request,
                                                   const UsmSecurity& security) {
        auto datagram = encode_request(request, security);
        if (!datagram) {
            co_return from_v3(datagram.error());
        }
        const auto& engine = m_target->engine;
        // max_size is what the device announced during discovery. The test comes before the send,
        // so the caller gets a clear error at once instead of waiting for an answer.
        if (engine.known() && datagram->size() > engine.max_size) {
            co_return SnmpError::network(
                fmt::format("요청 {} 바이트가 장비의 최대 메시지 크기 {} 바이트를 넘습니다",
                            datagram->size(), engine.max_size));
        }
        if (auto sent = co_await m_channel->send(*datagram); !sent) {
            co_return sent.error();
        }
        // Starts after the send, so time spent on a full socket does not shorten the wait; one
        // round trip can take up to about 4 seconds, 2 for each part.
        const auto deadline = runtime::Clock::now() + k_request_timeout;
        for (;;) {
            auto received = co_await m_channel->receive(deadline);
            if (!received) {
                co_return received.error();
            }
            auto answer = decode_response(*received, security, request.max_size);
            if (!answer) {
                log::debug(k_target, "SNMPv3 응답 버림: {}", answer.error().message());
                continue;
            }
            if (answer->msg_id != request.msg_id) {
                continue;
            }
            const bool authenticated = is_authenticated(answer->level);
            // Reports are exempt from the request-id test, because an engine that could not read
            // the PDU cannot repeat its id. A Response must match the request in authentication
            // too: an unauthenticated one to an authenticated request is dropped.
            if (answer->pdu_type == pdu::k_response &&
                (answer->request_id != request.request_id ||
                 is_authenticated(security.level) != authenticated)) {
                continue;
            }
            // accept_clock is called for its effect as well, as it may move the stored clock on. A
            // not-in-time-window Report passes even when refused, because exchange needs its clock
            // to resynchronise. Unauthenticated messages skip the call, so they cannot touch the
            // clock.
            if (authenticated && !accept_clock(*answer) &&
                report_kind(*answer) != ReportKind::not_in_time_window) {
                log::debug(k_target, "SNMPv3 응답 버림: 다른 엔진이거나 시간 창 밖");
                continue;
            }
            co_return std::move(*answer);
        }
    }

    std::shared_ptr<UdpChannel> m_channel;
    // Shared with the caller, so an engine learned here also serves later operations that are
    // given the same target.
    std::shared_ptr<V3Target> m_target;
    std::int32_t m_next_id = 0;
};

// The parameters are taken by value so that they live in the coroutine's frame across suspensions.
// A malformed OID is refused before a socket is opened.
Task<Result<std::string, SnmpError>> get_on_strand(asio::ip::address device, std::string oid_text,
                                                   std::shared_ptr<V3Target> target,
                                                   unsigned short port) {
    auto oid = parse_oid(oid_text);
    if (!oid) {
        co_return oid.error();
    }
    auto channel = UdpChannel::open(co_await asio::this_coro::executor, device, port);
    if (!channel) {
        co_return channel.error();
    }
    const CloseAtEnd closer{*channel};
    V3Session session(*channel, std::move(target));
    auto response = co_await session.exchange(pdu::k_get_request, *oid);
    if (!response) {
        co_return response.error();
    }
    co_return detail::first_value(response->bindings);
}

Task<Result<detail::WalkOutcome, SnmpError>> walk_on_strand(asio::ip::address device,
                                                            std::shared_ptr<V3Target> target,
                                                            unsigned short port) {
    auto channel = UdpChannel::open(co_await asio::this_coro::executor, device, port);
    if (!channel) {
        co_return channel.error();
    }
    const CloseAtEnd closer{*channel};
    V3Session session(*channel, std::move(target));
    // The lambda refers to session, which stays alive because the walk is awaited before this
    // coroutine ends. All requests of the walk therefore share one id sequence and one socket.
    auto walking = detail::walk_device(device.to_string(), [&](std::uint8_t type, const Oid& oid) {
        return session.exchange(type, oid);
    });
    co_return co_await std::move(walking);
}

}  // namespace

// Each password costs a hash over 1 MiB, but the result does not depend on an engine, so it can be
// reused for any number of devices. Without authentication both keys stay empty and a privacy
// setting is not looked at.
UsmResult<MasterKeys> master_keys(const CredentialSet& set) {
    MasterKeys keys;
    if (!set.auth) {
        return keys;
    }
    auto auth = password_to_key(*set.auth, set.auth_password);
    if (!auth) {
        return auth.error();
    }
    keys.auth = std::move(*auth);
    if (set.privacy) {
        // the privacy key is made with the authentication protocol's hash
        auto privacy = password_to_key(*set.auth, set.privacy_password);
        if (!privacy) {
            return privacy.error();
        }
        keys.privacy = std::move(*privacy);
    }
    return keys;
}

// Moves or copies its arguments into get_on_strand's own frame, so the inner coroutine does not
// refer back to the caller's objects.
runtime::Task<Result<std::string, SnmpError>> v3_get(boost::asio::ip::address device,
                                                     std::string oid,
                                                     std::shared_ptr<V3Target> target,
                                                     unsigned short port) {
    auto getting = get_on_strand(device, std::move(oid), std::move(target), port);
    co_return co_await detail::run_guarded(std::move(getting));
}

// Takes no OID, unlike v3_get: detail::walk_device chooses what to ask for and calls back into the
// session for each request.
runtime::Task<Result<detail::WalkOutcome, SnmpError>> v3_walk(boost::asio::ip::address device,
                                                              std::shared_ptr<V3Target> target,
                                                              unsigned short port) {
    auto walking = walk_on_strand(device, std::move(target), port);
    co_return co_await detail::run_guarded(std::move(walking));
}

}  // namespace vantora::snmp
