/*
 * Plays a fleet of SNMP devices on one io_context, each with a UDP socket and a strand of its own.
 * FleetResponder::start binds every device before any of them serves. A datagram then goes from
 * Device::serve to Device::answer, which tries it as a community message and otherwise hands it to
 * the device's USM agent; both ways build the response with answer_pdu from the profile's MIB, and
 * send_later holds it back for the device's latency. All devices add to one set of counters. The
 * caller must run the io_context, also after stop(), which only posts the closing of the sockets.
 */
#include "fleet_responder.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <iostream>

namespace vantora::bench {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// Values of error-status: the first two go only to v1 requests, the third only to v2c and v3 ones.
constexpr std::int64_t k_no_such_name = 2;
constexpr std::int64_t k_read_only = 4;
constexpr std::int64_t k_not_writable = 17;
// Keeps a GetBulk answer well inside one datagram, as agents cap it by msgMaxSize.
constexpr std::size_t k_max_bulk_bindings = 100;
// Requests are a few hundred octets; a datagram cut at this size fails to decode, as it should.
constexpr std::size_t k_receive_buffer = 16384;

// Atomic because stats() may be called from another thread than the one that serves. Each counter
// moves on its own, so a reader can see a datagram as received before it counts as answered or
// ignored.
struct Counters {
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> answered{0};
    std::atomic<std::uint64_t> ignored{0};
    std::atomic<std::uint64_t> reports{0};
};

snmp::Value missing(const PrinterMib& mib, const snmp::Oid& oid) {
    // noSuchInstance when the object (the OID minus its index) has instances, as net-snmp.
    if (oid.size() > 1) {
        // With 1.3.6.1.2.1.1.5.0 in the MIB, a request for 1.3.6.1.2.1.1.5.7 has the parent
        // 1.3.6.1.2.1.1.5. The next binding after that parent starts with it, so the object exists
        // and only the instance is missing.
        const snmp::Oid parent(oid.begin(), oid.end() - 1);
        const auto* after = mib.next(parent);
        // The size is compared first, since std::equal would otherwise read past the end of a
        // shorter OID.
        if (after && after->oid.size() > parent.size() &&
            std::equal(parent.begin(), parent.end(), after->oid.begin())) {
            return snmp::NoSuchInstance{};
        }
    }
    return snmp::NoSuchObject{};
}

// Past the last binding the asked OID comes back with endOfMibView, so callers always get a
// binding and a walk can see its end.
snmp::VarBind next_of(const PrinterMib& mib, const snmp::Oid& oid) {
    if (const auto* b = mib.next(oid)) {
        return *b;
    }
    return snmp::VarBind{oid, snmp::EndOfMibView{}};
}

}  // namespace

// v1 chooses how a missing object is told: a v1 request fails as a whole with an error-status,
// while others get an exception value in the binding concerned. The request id is echoed so that
// the requester can match the answer.
snmp::Message answer_pdu(const PrinterMib& mib, const snmp::Message& request, bool v1) {
    snmp::Message response;
    response.version = request.version;
    response.community = request.community;
    response.pdu_type = snmp::pdu::k_response;
    response.request_id = request.request_id;
    // Replaces whatever bindings were gathered so far with those of the request. The index counts
    // from 1, and 0 points at no binding.
    const auto fail = [&](std::int64_t status, std::size_t index) {
        response.error_status = status;
        response.error_index = static_cast<std::int64_t>(index);
        response.bindings = request.bindings;
        return response;
    };
    switch (request.pdu_type) {
        case snmp::pdu::k_get_request:
            for (std::size_t i = 0; i < request.bindings.size(); ++i) {
                const auto& oid = request.bindings[i].oid;
                if (const auto* b = mib.get(oid)) {
                    response.bindings.push_back(*b);
                } else if (v1) {
                    return fail(k_no_such_name, i + 1);
                } else {
                    response.bindings.push_back(snmp::VarBind{oid, missing(mib, oid)});
                }
            }
            return response;
        case snmp::pdu::k_get_next_request:
            for (std::size_t i = 0; i < request.bindings.size(); ++i) {
                auto b = next_of(mib, request.bindings[i].oid);
                if (v1 && snmp::is_exception(b.value)) {
                    return fail(k_no_such_name, i + 1);
                }
                response.bindings.push_back(std::move(b));
            }
            return response;
        case snmp::pdu::k_get_bulk_request: {
            // RFC 3416 4.2.3: error-status carries non-repeaters, error-index max-repetitions.
            const auto count = request.bindings.size();
            // A negative count becomes 0 and one above the number of bindings is cut to it, so the
            // subtraction below cannot wrap.
            const auto non_repeaters = std::min(
                count, static_cast<std::size_t>(std::max<std::int64_t>(request.error_status, 0)));
            for (std::size_t i = 0; i < non_repeaters; ++i) {
                response.bindings.push_back(next_of(mib, request.bindings[i].oid));
            }
            const auto repeaters = count - non_repeaters;
            if (repeaters == 0) {
                return response;
            }
            // Holds, for each repeated binding, the OID from which its next step starts.
            std::vector<snmp::Oid> cursor;
            for (std::size_t i = non_repeaters; i < count; ++i) {
                cursor.push_back(request.bindings[i].oid);
            }
            const auto max_repetitions =
                static_cast<std::size_t>(std::max<std::int64_t>(request.error_index, 0));
            // Only whole rounds are added, and a round that would pass the cap is not begun. With
            // 1 non-repeater and 3 repeaters, 33 rounds fit: 1 + 33 x 3 = 100.
            for (std::size_t r = 0;
                 r < max_repetitions && response.bindings.size() + repeaters <= k_max_bulk_bindings;
                 ++r) {
                bool all_ended = true;
                for (auto& oid : cursor) {
                    auto b = next_of(mib, oid);
                    all_ended = all_ended && snmp::is_exception(b.value);
                    // Must come before the move below. A column at its end gets its own OID back,
                    // so it repeats endOfMibView while the other columns go on.
                    oid = b.oid;
                    response.bindings.push_back(std::move(b));
                }
                // The round in which all columns have ended stays in the answer, as the requester
                // needs it to see the end.
                if (all_ended) {
                    break;
                }
            }
            return response;
        }
        case snmp::pdu::k_set_request:
            // Every Set is refused, blaming the first binding, or none if the request is empty.
            return fail(v1 ? k_read_only : k_not_writable, request.bindings.empty() ? 0 : 1);
        default:
            return fail(v1 ? k_no_such_name : k_not_writable, 0);
    }
}

// The length is given because the literal holds zero octets, at which a plain C string would end.
// The address sets the devices apart; the port does not enter.
std::string fleet_engine_id(const asio::ip::address& address) {
    return std::string("\x80\x00\x00\x00\x04", 5) + "fleet-" + address.to_string();
}

asio::ip::address_v4 fleet_address(std::uint32_t first, std::uint32_t n) {
    const std::uint32_t host = first + n;
    return asio::ip::address_v4((127u << 24) | (host & 0xFFFFFFu));
}

std::vector<DeviceProfile> make_fleet(const DeviceProfile& profile, std::uint32_t first,
                                      std::uint32_t count, std::uint16_t port) {
    std::vector<DeviceProfile> fleet;
    fleet.reserve(count);
    for (std::uint32_t n = 0; n < count; ++n) {
        DeviceProfile device = profile;
        device.endpoint = udp::endpoint(fleet_address(first, n), port);
        // Cleared so that start() derives one from each address; a copied id would give all
        // devices the same engine.
        device.engine_id.clear();
        fleet.push_back(std::move(device));
    }
    return fleet;
}

namespace {

// One simulated device. Its strand guards the socket and the USM agent (salt, counters); the
// profile's fields are fixed once serving starts.
class Device : public std::enable_shared_from_this<Device> {
  public:
    Device(asio::io_context& io, DeviceProfile profile, std::optional<UsmAgent> agent,
           std::shared_ptr<Counters> counters)
        : m_strand(asio::make_strand(io)),
          m_socket(m_strand),
          m_profile(std::move(profile)),
          m_agent(std::move(agent)),
          m_counters(std::move(counters)),
          m_booted(std::chrono::steady_clock::now()) {}

    // Each step runs only if the one before succeeded, so the first error is the one returned. It
    // is called before start(), when no coroutine uses the socket yet.
    boost::system::error_code bind() {
        boost::system::error_code ec;
        m_socket.open(m_profile.endpoint.protocol(), ec);
        if (!ec) {
            m_socket.bind(m_profile.endpoint, ec);
        }
        if (!ec) {
            // A send that would block drops the answer, as a busy device would, instead of
            // stalling every other device on the thread.
            m_socket.non_blocking(true, ec);
        }
        return ec;
    }

    // The coroutine holds a shared pointer to the device and keeps it alive until serving ends. An
    // exception ends this device's loop only.
    void start() {
        asio::co_spawn(m_strand, serve(shared_from_this()), [](std::exception_ptr e) {
            if (e) {
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& x) {
                    std::cerr << "fleet device stopped: " << x.what() << '\n';
                }
            }
        });
    }

    // Posted to the strand because the socket must not be closed while a handler there uses it, so
    // any thread may call this. Closing ends a waiting receive; the flag also covers a receive
    // that had already completed.
    void stop() {
        asio::post(m_strand, [self = shared_from_this()] {
            self->m_stopped = true;
            boost::system::error_code ignored;
            self->m_socket.close(ignored);
        });
    }

    const std::string& engine_id() const { return m_profile.engine_id; }

  private:
    // The buffer and the sender's endpoint are used again for each datagram, so the answer is
    // built and the endpoint copied before the next receive begins.
    static asio::awaitable<void> serve(std::shared_ptr<Device> self) {
        udp::endpoint from;
        for (;;) {
            auto [ec, n] = co_await self->m_socket.async_receive_from(
                asio::buffer(self->m_buffer), from, asio::as_tuple(asio::use_awaitable));
            if (self->m_stopped || ec == asio::error::operation_aborted) {
                co_return;
            }
            if (ec) {
                continue;  // an ICMP error from an earlier answer's peer
            }
            self->m_counters->received.fetch_add(1, std::memory_order_relaxed);
            auto reply = self->answer(std::string_view(self->m_buffer.data(), n));
            if (!reply) {
                self->m_counters->ignored.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            // Counts answers handed on for sending, including one that send() then drops.
            self->m_counters->answered.fetch_add(1, std::memory_order_relaxed);
            self->send_later(std::move(*reply), from);
        }
    }

    // Returns nothing where the device stays silent, which the requester sees as a time-out.
    std::optional<std::string> answer(std::string_view datagram) {
        if (auto message = snmp::decode_message(datagram)) {
            const bool v1 = message->version == snmp::k_version_1;
            // Silence meets a wrong community, a device with no community set, and a GetBulk under
            // v1, which does not have that request.
            if ((!v1 && message->version != snmp::k_version_2c) || !m_profile.community ||
                message->community != *m_profile.community ||
                (v1 && message->pdu_type == snmp::pdu::k_get_bulk_request)) {
                return std::nullopt;
            }
            auto encoded = snmp::encode_message(answer_pdu(*m_profile.mib, *message, v1));
            return encoded ? std::optional(std::move(*encoded)) : std::nullopt;
        }
        if (!m_agent) {
            return std::nullopt;
        }
        // The agent's reply does not show here whether it is a Report, so the error counters are
        // compared before and after. The strand keeps other datagrams from moving them in between.
        const auto reports_before = report_count();
        const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - m_booted);
        // Engine time runs on from the profile's start value: 1000 at construction is 1090 after
        // 90 s.
        auto reply = m_agent->answer(
            datagram, m_profile.engine_time + static_cast<std::uint32_t>(uptime.count()),
            [this](const snmp::Message& request) {
                // v3 requests take the v2 rules, with exception values instead of noSuchName.
                return answer_pdu(*m_profile.mib, request, false);
            });
        if (reply && report_count() != reports_before) {
            m_counters->reports.fetch_add(1, std::memory_order_relaxed);
        }
        return reply;
    }

    // Call only when the device has an agent. The first term is widened so that the sum is made in
    // 64 bits.
    std::uint64_t report_count() const {
        const auto& s = m_agent->stats();
        return std::uint64_t{s.unsupported_sec_levels} + s.not_in_time_windows +
               s.unknown_user_names + s.unknown_engine_ids + s.wrong_digests + s.decryption_errors;
    }

    // Waiting on a timer leaves the receive loop free, so requests that arrive meanwhile overlap
    // in their latency instead of queueing behind it.
    void send_later(std::string reply, const udp::endpoint& to) {
        if (m_profile.latency <= std::chrono::microseconds::zero()) {
            send(reply, to);
            return;
        }
        auto timer = std::make_shared<asio::steady_timer>(m_strand, m_profile.latency);
        // The handler owns the timer, as destroying it would cancel the wait, and the device,
        // which may have been dropped by the responder by then.
        timer->async_wait([self = shared_from_this(), timer, reply = std::move(reply),
                           to](boost::system::error_code ec) {
            if (!ec && !self->m_stopped) {
                self->send(reply, to);
            }
        });
    }

    void send(const std::string& reply, const udp::endpoint& to) {
        boost::system::error_code ignored;
        m_socket.send_to(asio::buffer(reply), to, 0, ignored);
    }

    // Declared before the socket, which is built on it.
    asio::strand<asio::io_context::executor_type> m_strand;
    udp::socket m_socket;
    DeviceProfile m_profile;
    std::optional<UsmAgent> m_agent;
    std::shared_ptr<Counters> m_counters;
    const std::chrono::steady_clock::time_point m_booted;
    // Needs no atomic, as it is touched only on the strand.
    bool m_stopped = false;
    std::array<char, k_receive_buffer> m_buffer{};
};

}  // namespace

struct FleetResponder::Impl {
    // Shared with the devices, which outlive the responder by their last pending timer.
    std::shared_ptr<Counters> counters = std::make_shared<Counters>();
    std::vector<std::shared_ptr<Device>> devices;
};

FleetResponder::FleetResponder(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

FleetResponder::~FleetResponder() {
    stop();
}

// On failure the devices bound so far are destroyed with impl, which frees their ports.
Result<std::unique_ptr<FleetResponder>, std::string> FleetResponder::start(
    asio::io_context& io, std::vector<DeviceProfile> devices) {
    auto impl = std::make_unique<Impl>();
    UsmKeyCache keys;
    for (auto& profile : devices) {
        // Copied, because the profile is moved into the device before the bind error below needs
        // the address.
        const auto where = profile.endpoint;
        if (!profile.mib) {
            return fmt::format("device {}:{}: no MIB", where.address().to_string(), where.port());
        }
        // Set before the agent is created, which takes the same id as the device reports.
        if (profile.engine_id.empty()) {
            profile.engine_id = fleet_engine_id(where.address());
        }
        std::optional<UsmAgent> agent;
        if (!profile.users.empty()) {
            auto created =
                UsmAgent::create(profile.engine_id, profile.engine_boots, profile.users, keys);
            if (!created) {
                return fmt::format("device {}: {}", where.address().to_string(), created.error());
            }
            agent = std::move(*created);
        }
        auto device =
            std::make_shared<Device>(io, std::move(profile), std::move(agent), impl->counters);
        if (auto ec = device->bind()) {
            return fmt::format("device {}:{}: {}", where.address().to_string(), where.port(),
                               ec.message());
        }
        impl->devices.push_back(std::move(device));
    }
    // A second pass, so no device answers unless the whole fleet could be bound.
    for (auto& device : impl->devices) {
        device->start();
    }
    return std::unique_ptr<FleetResponder>(new FleetResponder(std::move(impl)));
}

// Returns before the sockets are closed. With no other work, io.run() ends after the last receive
// loop and the last pending timer.
void FleetResponder::stop() {
    for (auto& device : m_impl->devices) {
        device->stop();
    }
}

// The four loads are separate, so they agree with each other only while no datagram is being
// handled.
FleetStats FleetResponder::stats() const {
    const auto& c = *m_impl->counters;
    return FleetStats{c.received.load(), c.answered.load(), c.ignored.load(), c.reports.load()};
}

std::size_t FleetResponder::size() const {
    return m_impl->devices.size();
}

// An index past the fleet throws std::out_of_range.
std::string FleetResponder::engine_id(std::size_t device) const {
    return m_impl->devices.at(device)->engine_id();
}

}  // namespace vantora::bench
