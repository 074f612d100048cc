// bench_fleet_responder: a fleet of simulated printers on loopback for manual runs and for
// fleet_responder_check.sh, and a capacity measure of the responder itself.
//
//   bench_fleet_responder [--devices N] [--first H] [--port P] [--latency-ms X]
//                         [--community C|--no-community] [--user NAME[,AUTH,PW[,PRIV,PW]]]...
//                         [--mib FILE] [--threads 1|2]
//   bench_fleet_responder --print-mib [--mib FILE]
//   bench_fleet_responder --measure SECONDS [--v3 AUTH,PRIV] [--devices N] …
//
// Serving prints one "ready" line with the first and last address, then runs until SIGINT or
// SIGTERM. --print-mib writes the MIB as `snmpwalk -m '' -On -Ox -Ot -Oe` shows it, for
// comparing walks. --measure answers at the given latency (default 0) on one thread while a
// client thread keeps requests in flight, and prints answers per second and per CPU second of
// the responder's thread.
#include <fmt/format.h>
#include <pthread.h>
#include <time.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <iostream>
#include <string_view>
#include <thread>

#include "fleet_responder.hpp"
#include "snmp/v3_message.hpp"

namespace asio = boost::asio;
using asio::ip::udp;
using namespace vantora;
using namespace vantora::bench;

namespace {

// A zero measure_seconds selects serving and a positive one selects measuring, while print_mib is
// looked at before either. Later arguments overwrite earlier ones, except users, which accumulate.
struct Options {
    std::uint32_t devices = 10;
    std::uint32_t first = 10;
    std::uint16_t port = 161;
    double latency_ms = 2.0;
    // Tells an explicit --latency-ms from the default of 2 ms, so that main can lower the default
    // to 0 when measuring without overriding a latency that was asked for.
    bool latency_given = false;
    std::optional<std::string> community = "public";
    std::vector<UsmUser> users;
    std::string mib = VANTORA_FLEET_MIB;
    int threads = 1;
    bool print_mib = false;
    double measure_seconds = 0;
    std::optional<std::pair<snmp::AuthProtocol, snmp::PrivProtocol>> measure_v3;
};

// Keeps empty parts, so the number of parts is one more than the number of separators: "a,,b"
// gives "a", "" and "b", and an empty text gives one empty part. Callers rely on this when they
// read parts[0] without checking the size.
std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> parts;
    for (;;) {
        const auto at = text.find(sep);
        parts.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

// The number of parts decides the security level: one is a name without security, three add
// authentication, five add privacy as well. Any other count, or a protocol name that does not
// parse, gives nullopt. The text is split at each comma, so neither a name nor a password can
// contain one.
std::optional<UsmUser> parse_user(std::string_view text) {
    const auto parts = split(text, ',');
    UsmUser user;
    user.name = parts[0];
    if (parts.size() == 1) {
        user.level = snmp::SecurityLevel::no_auth_no_priv;
        return user;
    }
    auto auth = snmp::parse_auth_protocol(parts[1]);
    if (!auth || (parts.size() != 3 && parts.size() != 5)) {
        return std::nullopt;
    }
    user.auth = *auth;
    user.auth_password = parts[2];
    user.level = snmp::SecurityLevel::auth_no_priv;
    if (parts.size() == 5) {
        auto priv = snmp::parse_priv_protocol(parts[3]);
        if (!priv) {
            return std::nullopt;
        }
        user.priv = *priv;
        user.priv_password = parts[4];
        user.level = snmp::SecurityLevel::auth_priv;
    }
    return user;
}

// Exits with status 2, which sets a bad command line apart from the status 1 of a MIB or a fleet
// that cannot be set up. Being noreturn, it lets callers dereference an optional right after the
// check that calls it.
[[noreturn]] void usage(std::string_view why) {
    std::cerr << "bench_fleet_responder: " << why
              << " (see the head of fleet_responder_main.cpp)\n";
    std::exit(2);
}

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the next argument and advances the loop's own index, so the value is not read
        // again as an option. Each call consumes one argument, so an option must call it just
        // once. arg still holds the option's name for the error text.
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) {
                usage(fmt::format("{} needs a value", arg));
            }
            return argv[++i];
        };
        if (arg == "--devices") {
            o.devices = static_cast<std::uint32_t>(std::stoul(std::string(value())));
        } else if (arg == "--first") {
            o.first = static_cast<std::uint32_t>(std::stoul(std::string(value())));
        } else if (arg == "--port") {
            o.port = static_cast<std::uint16_t>(std::stoul(std::string(value())));
        } else if (arg == "--latency-ms") {
            o.latency_ms = std::stod(std::string(value()));
            o.latency_given = true;
        } else if (arg == "--community") {
            o.community = std::string(value());
        } else if (arg == "--no-community") {
            o.community.reset();
        } else if (arg == "--user") {
            auto user = parse_user(value());
            if (!user) {
                usage("--user NAME[,AUTH,PASSWORD[,PRIV,PASSWORD]]");
            }
            o.users.push_back(std::move(*user));
        } else if (arg == "--mib") {
            o.mib = value();
        } else if (arg == "--threads") {
            // Any number other than 2 falls back to one thread, so main has to handle only these
            // two cases.
            o.threads = std::stoi(std::string(value())) == 2 ? 2 : 1;
        } else if (arg == "--print-mib") {
            o.print_mib = true;
        } else if (arg == "--measure") {
            o.measure_seconds = std::stod(std::string(value()));
        } else if (arg == "--v3") {
            const auto parts = split(value(), ',');
            auto auth = snmp::parse_auth_protocol(parts[0]);
            // The size is tested before parts[1] is read. A missing or surplus part gives nullopt
            // and ends in the same usage message as an unknown protocol.
            auto priv = parts.size() == 2 ? snmp::parse_priv_protocol(parts[1]) : std::nullopt;
            if (!auth || !priv) {
                usage("--v3 AUTH,PRIV");
            }
            o.measure_v3.emplace(*auth, *priv);
        } else {
            usage(fmt::format("unknown argument {}", arg));
        }
    }
    return o;
}

// Two upper-case digits an octet with single spaces between: the octets 0x41 and 0x0A give "41
// 0A". The cast makes each octet a number from 0 to 255 even where char is signed.
std::string hex_octets(std::string_view octets) {
    std::string out;
    for (std::size_t i = 0; i < octets.size(); ++i) {
        out += fmt::format("{}{:02X}", i == 0 ? "" : " ", static_cast<unsigned char>(octets[i]));
    }
    return out;
}

// Every component brings its own dot, so {1, 3, 6} gives ".1.3.6" with the leading dot that -On
// prints, and an empty OID gives an empty string.
std::string dotted(const snmp::Oid& oid) {
    std::string out;
    for (auto c : oid) {
        out += fmt::format(".{}", c);
    }
    return out;
}

// net-snmp's rendering under -Ox -Ot -Oe without MIBs.
std::string walk_line(const snmp::VarBind& b) {
    const std::string value = std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, snmp::Integer>) {
                return fmt::format("INTEGER: {}", v.value);
            } else if constexpr (std::is_same_v<T, snmp::OctetString>) {
                // An empty string is printed as two quotes without a type label, since there are
                // no octets to show in hex.
                return v.octets.empty() ? "\"\"" : "Hex-STRING: " + hex_octets(v.octets);
            } else if constexpr (std::is_same_v<T, snmp::ObjectIdentifier>) {
                return "OID: " + dotted(v.components);
            } else if constexpr (std::is_same_v<T, snmp::IpAddress>) {
                return fmt::format("IpAddress: {}.{}.{}.{}", v.octets[0], v.octets[1], v.octets[2],
                                   v.octets[3]);
            } else if constexpr (std::is_same_v<T, snmp::Counter32>) {
                return fmt::format("Counter32: {}", v.value);
            } else if constexpr (std::is_same_v<T, snmp::Gauge32>) {
                return fmt::format("Gauge32: {}", v.value);
            } else if constexpr (std::is_same_v<T, snmp::TimeTicks>) {
                // With -Ot, time ticks appear as the bare number without a type name, unlike the
                // counters and gauges around them.
                return fmt::format("{}", v.value);
            } else if constexpr (std::is_same_v<T, snmp::Counter64>) {
                return fmt::format("Counter64: {}", v.value);
            } else if constexpr (std::is_same_v<T, snmp::Null>) {
                return "NULL";
            } else {
                return "?";
            }
        },
        b.value);
    return dotted(b.oid) + " = " + value;
}

// The clock belongs to the calling thread, so both readings of an interval must be taken on the
// thread that is being measured.
double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Requests that walk the MIB on every device, encoded once: the client's cost stays out of
// the figure as far as possible.
std::vector<std::pair<udp::endpoint, std::string>> measure_requests(
    const Options& o, const PrinterMib& mib, const std::vector<DeviceProfile>& fleet) {
    std::vector<std::pair<udp::endpoint, std::string>> requests;
    // Each v3 request gets its own salt, because requests to one device share a privacy key and
    // the cipher must not start from the same vector twice.
    std::uint64_t salt = 1;
    std::int32_t id = 1;
    // Devices are the inner loop, so consecutive requests go to different devices and the load is
    // spread over the fleet. With 100 bindings and 10 devices, v2c gets 1000 requests, the first
    // ten asking each device for the successor of the first OID.
    for (std::size_t i = 0; i < mib.bindings().size(); ++i) {
        for (const auto& device : fleet) {
            const auto& oid = mib.bindings()[i].oid;
            std::string datagram;
            if (o.measure_v3) {
                const auto& user = device.users.front();
                // Computed from the address just as the device derives its own id, so the client
                // can address the engine without a discovery exchange first. This holds only for
                // profiles whose engine_id was left empty.
                const auto engine = fleet_engine_id(device.endpoint.address());
                snmp::UsmSecurity security;
                security.level = snmp::SecurityLevel::auth_priv;
                security.user = user.name;
                security.auth = user.auth;
                security.priv = user.priv;
                // USM turns a password into a key in two steps: a digest of the password, then a
                // localization with the engine id, which makes the key differ per device. The
                // privacy password goes through the authentication protocol's digest too, and
                // privacy_key then fits the result to the cipher.
                auto ku = snmp::password_to_key(user.auth, user.auth_password).value();
                security.auth_key = snmp::localize_key(user.auth, ku, engine).value();
                auto priv_ku = snmp::password_to_key(user.auth, user.priv_password).value();
                auto priv_kul = snmp::localize_key(user.auth, priv_ku, engine).value();
                security.priv_key =
                    snmp::privacy_key(user.priv, user.auth, priv_kul, engine).value();
                snmp::V3Request request;
                request.msg_id = id;
                // The message id and the request id share one number, so only this second use
                // advances it.
                request.request_id = id++;
                request.engine_id = engine;
                request.engine_boots = device.engine_boots;
                request.pdu_type = snmp::pdu::k_get_next_request;
                request.oids = {oid};
                request.salt = salt++;
                datagram = snmp::encode_request(request, security).value();
            } else {
                snmp::Message m;
                m.version = snmp::k_version_2c;
                m.community = *o.community;
                m.pdu_type = snmp::pdu::k_get_next_request;
                m.request_id = id++;
                m.bindings = {snmp::VarBind{oid, snmp::Null{}}};
                datagram = snmp::encode_message(m).value();
            }
            requests.emplace_back(device.endpoint, std::move(datagram));
        }
        // The test follows the round, so rounds 0 to 3 are built: 10 devices give 40 v3 requests,
        // which the client then repeats.
        if (o.measure_v3 && i >= 3) {
            break;  // a key per request is the client's cost; a few rounds are enough
        }
    }
    return requests;
}

int measure(const Options& o, const PrinterMib& mib, std::vector<DeviceProfile> fleet) {
    // Must come before the fleet is moved into the responder, since it reads the endpoints and
    // users of the profiles.
    const auto requests = measure_requests(o, mib, fleet);
    asio::io_context io(1);
    auto responder = FleetResponder::start(io, std::move(fleet));
    if (!responder) {
        std::cerr << responder.error() << '\n';
        return 1;
    }
    // Written by the server thread and read only after join, which orders the two accesses without
    // a lock.
    double responder_cpu = 0;
    std::thread server([&] {
        const double before = thread_cpu_seconds();
        io.run();
        responder_cpu = thread_cpu_seconds() - before;
    });

    // This context is never run: the client uses only blocking calls, so its work stays on this
    // thread and out of the responder's CPU time.
    asio::io_context client_io;
    udp::socket client(client_io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    client.set_option(asio::socket_base::receive_buffer_size(1 << 22));
    const timeval timeout{0, 200000};
    ::setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Enough in flight to keep the responder busy without overrunning the socket buffers.
    constexpr std::size_t k_window = 64;
    std::size_t next = 0;
    const auto send_one = [&] {
        // The index wraps around, so the prepared datagrams are sent again and again for as long
        // as the measurement lasts, without encoding anything while the clock runs.
        const auto& [to, datagram] = requests[next++ % requests.size()];
        client.send_to(asio::buffer(datagram), to);
    };
    std::array<char, 65536> buffer{};
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(o.measure_seconds);
    std::uint64_t answers = 0, timeouts = 0;
    // Fills the window once. From then on each answer is replaced by one new request, which keeps
    // about 64 in flight.
    for (std::size_t i = 0; i < k_window; ++i) {
        send_one();
    }
    while (std::chrono::steady_clock::now() < end) {
        udp::endpoint from;
        boost::system::error_code ec;
        client.receive_from(asio::buffer(buffer), from, 0, ec);
        if (ec) {
            ++timeouts;  // lost in a full buffer: refill the window
            for (std::size_t i = 0; i < k_window; ++i) {
                send_one();
            }
            continue;
        }
        ++answers;
        send_one();
    }
    // The loop looks at the clock only between receives and can overrun the requested time, so the
    // rate is based on the time that really passed.
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto stats = (*responder)->stats();
    (*responder)->stop();
    server.join();
    fmt::print("{} devices, {}, latency {} ms, one responder thread\n", (*responder)->size(),
               o.measure_v3
                   ? fmt::format("v3 authPriv {}/{}", snmp::auth_protocol_name(o.measure_v3->first),
                                 snmp::priv_protocol_name(o.measure_v3->second))
                   : std::string("v2c"),
               o.latency_ms);
    fmt::print("  {} answers in {:.2f} s: {:.0f} answers/s ({} window refills after loss)\n",
               answers, wall, static_cast<double>(answers) / wall, timeouts);
    fmt::print("  responder: received {}, answered {}, ignored {}, reports {}\n", stats.received,
               stats.answered, stats.ignored, stats.reports);
    // As an example, 100000 answers in 2 s of CPU time give 50000 datagrams per CPU second and
    // 20.0 us each.
    fmt::print(
        "  responder thread CPU {:.2f} s: {:.0f} datagrams per CPU second, {:.1f} us each\n",
        responder_cpu, static_cast<double>(stats.answered) / responder_cpu,
        1e6 * responder_cpu / static_cast<double>(std::max<std::uint64_t>(stats.answered, 1)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse_options(argc, argv);
    // Loaded ahead of the choice of mode, because printing, measuring and serving all work from
    // this table.
    auto loaded = PrinterMib::load(o.mib);
    if (!loaded) {
        std::cerr << loaded.error() << '\n';
        return 1;
    }
    // One immutable table is shared by all devices through the profile, so a larger fleet does not
    // need more copies of the MIB.
    auto mib = std::make_shared<const PrinterMib>(std::move(*loaded));
    if (o.print_mib) {
        for (const auto& b : mib->bindings()) {
            std::cout << walk_line(b) << '\n';
        }
        return 0;
    }
    DeviceProfile profile;
    profile.community = o.community;
    profile.users = o.users;
    profile.mib = mib;
    if (o.measure_seconds > 0) {
        if (!o.latency_given) {
            o.latency_ms = 0;
        }
        if (o.measure_v3) {
            // Replaces any users given with --user, because measure_requests encodes with the
            // first user of each device and needs one with both authentication and privacy.
            profile.users = {UsmUser{"bench", snmp::SecurityLevel::auth_priv, o.measure_v3->first,
                                     "bench-auth-pass", o.measure_v3->second, "bench-priv-pass"}};
        }
    }
    // Scaled before the conversion so that fractions of a millisecond survive: 0.5 ms becomes 500
    // us. Anything below a microsecond is cut off.
    profile.latency = std::chrono::microseconds(static_cast<std::int64_t>(o.latency_ms * 1000));
    auto fleet = make_fleet(profile, o.first, o.devices, o.port);
    if (o.measure_seconds > 0) {
        return measure(o, *mib, std::move(fleet));
    }

    asio::io_context io(o.threads);
    auto responder = FleetResponder::start(io, std::move(fleet));
    if (!responder) {
        std::cerr << responder.error() << '\n';
        return 1;
    }
    asio::signal_set signals(io, SIGINT, SIGTERM);
    // Waits for one signal only and is not armed again. Together with the closed sockets this
    // leaves the context without work, so io.run returns and main can print the totals.
    signals.async_wait([&](boost::system::error_code, int) { (*responder)->stop(); });
    fmt::print("ready: {} devices {} … {} port {}\n", o.devices,
               fleet_address(o.first, 0).to_string(),
               fleet_address(o.first, o.devices - 1).to_string(), o.port);
    // Output to a pipe or file is buffered in blocks, so without the flush a script waiting for
    // the ready line would not see it while the fleet is serving.
    std::fflush(stdout);
    std::thread second;
    if (o.threads == 2) {
        // The main thread runs the same context below, so one extra thread makes two.
        second = std::thread([&] { io.run(); });
    }
    io.run();
    if (second.joinable()) {
        second.join();
    }
    // Read after both threads have left io.run, so the totals no longer change.
    const auto stats = (*responder)->stats();
    fmt::print("received {}, answered {}, ignored {}, reports {}\n", stats.received, stats.answered,
               stats.ignored, stats.reports);
    return 0;
}
