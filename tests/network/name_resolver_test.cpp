// The agent's name resolver against a DNS server that never answers (test::DnsBlackHole): an
// address needs no lookup at all, a name from the hosts file needs no DNS, the wait for a silent
// server ends at the limit or on cancellation, and lookups run side by side.
#include "network/name_resolver.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <sstream>

#include "dns_black_hole.hpp"
#include "runtime/task_handle.hpp"
#include "support.hpp"

using namespace std::chrono_literals;
using namespace vantora;
using boost::system::error_code;
namespace asio = boost::asio;

namespace {

using Resolved = Result<network::TcpEndpoints, error_code>;

// Entered once, before the first runtime starts a thread.
test::DnsBlackHole& black_hole() {
    static test::DnsBlackHole dns;
    return dns;
}

std::string text(const Resolved& resolved) {
    if (!resolved) {
        return "error: " + resolved.error().message();
    }
    std::ostringstream out;
    for (const auto& endpoint : *resolved) {
        out << endpoint << ' ';
    }
    return out.str();
}

// Waits (at most 10 s) until the silent server has been asked for `label`.
runtime::Task<bool> asked(test::DnsBlackHole& dns, std::string label) {
    for (int i = 0; i < 500 && !dns.asked_for(label); ++i) {
        co_await runtime::sleep_for(20ms);
    }
    co_return dns.asked_for(label);
}

}  // namespace

TEST(NameResolver, AnAddressIsNeverLookedUp) {
    black_hole();
    runtime::Runtime rt(2);
    struct Case {
        std::string host;
        std::string port;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", "8080", "127.0.0.1:8080 "},
        {"::1", "443", "[::1]:443 "},
        {"[::1]", "443", "[::1]:443 "},
        {"192.0.2.7", "0", "192.0.2.7:0 "},
        {"127.0.0.1", "http", "error: " + error_code(asio::error::service_not_found).message()},
        {"127.0.0.1", "65536", "error: " + error_code(asio::error::service_not_found).message()},
        {"::1", "", "error: " + error_code(asio::error::service_not_found).message()},
        {"", "80", "error: " + error_code(asio::error::host_not_found).message()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + " port " + c.port);
        // No time at all: any lookup, even of the hosts file, would hit the limit first.
        const auto resolved = test::run(rt, [&]() -> runtime::Task<Resolved> {
            network::NameResolver resolver(co_await asio::this_coro::executor);
            auto resolving = resolver.resolve(c.host, c.port, 0s);
            co_return co_await std::move(resolving);
        }());
        EXPECT_EQ(text(resolved), c.expected);
    }
}

TEST(NameResolver, ANameFromTheHostsFileNeedsNoDns) {
    black_hole();
    runtime::Runtime rt(2);
    const auto resolved = test::run(rt, []() -> runtime::Task<Resolved> {
        network::NameResolver resolver(co_await asio::this_coro::executor);
        auto resolving = resolver.resolve("localhost", "631", 30s);
        co_return co_await std::move(resolving);
    }());
    ASSERT_TRUE(resolved) << text(resolved);
    EXPECT_NE(text(resolved).find("127.0.0.1:631 "), std::string::npos) << text(resolved);
}

TEST(NameResolver, TheWaitForASilentServerEndsAtTheLimitOrOnCancellation) {
    auto& dns = black_hole();
    runtime::Runtime rt(2);
    struct Case {
        std::string label;  // the name is "<label>.test"
        std::string how;
        error_code expected;  // of the resolve itself
    };
    const std::vector<Case> cases = {
        {"limit", "the limit passes", asio::error::timed_out},
        {"cancel", "cancel()", asio::error::operation_aborted},
        {"abandoned", "the awaiting task is cancelled", asio::error::operation_aborted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const auto ended = test::run(rt, [&]() -> runtime::Task<std::string> {
            using namespace asio::experimental::awaitable_operators;
            const auto executor = co_await asio::this_coro::executor;
            network::NameResolver resolver(executor);
            const auto limit = c.label == "limit" ? 300ms : 120s;
            runtime::TaskHandle<Resolved> pending(
                executor, resolver.resolve(c.label + ".test", "80", limit), "lookup");
            auto asking = asked(dns, c.label);
            if (!co_await std::move(asking)) {
                co_return "the silent server was never asked";
            }
            if (c.label == "abandoned") {
                // A second resolve of the name in a race that a short sleep wins: the race must
                // end, so the resolve gave up at once.
                auto racing = resolver.resolve(c.label + ".test", "80", 120s);
                auto sleeping = runtime::sleep_for(200ms);
                const auto raced = co_await (std::move(racing) || std::move(sleeping));
                if (raced.index() != 1) {
                    co_return "the resolve won the race";
                }
            }
            if (c.label != "limit") {
                resolver.cancel();
            }
            auto joining = pending.join();
            const auto joined = co_await std::move(joining);
            if (!joined) {
                co_return "the resolve threw";
            }
            co_return joined->has_error() && joined->error() == c.expected
                ? ""
                : "ended with " + text(*joined);
        }());
        EXPECT_EQ(ended, "");
    }
}

TEST(NameResolver, LookupsRunSideBySide) {
    auto& dns = black_hole();
    runtime::Runtime rt(2);
    const auto outcome = test::run(rt, [&]() -> runtime::Task<std::string> {
        const auto executor = co_await asio::this_coro::executor;
        network::NameResolver resolver(executor);
        int silent_ended = 0;
        const auto silent = [&](std::string name) -> runtime::Task<Resolved> {
            auto resolving = resolver.resolve(std::move(name), "80", 120s);
            auto resolved = co_await std::move(resolving);
            ++silent_ended;  // on the test's strand, like every task here
            co_return resolved;
        };
        runtime::TaskHandle<Resolved> first(executor, silent("first.test"), "first");
        runtime::TaskHandle<Resolved> second(executor, silent("second.test"), "second");
        // A second task asking for a name being looked up shares that lookup.
        runtime::TaskHandle<Resolved> again(executor, silent("first.test"), "again");
        // Lookups one after another would never get to the second name.
        auto asking_first = asked(dns, "first");
        auto asking_second = asked(dns, "second");
        if (!co_await std::move(asking_first) || !co_await std::move(asking_second)) {
            co_return "the silent server was not asked for both names";
        }
        auto local = resolver.resolve("localhost", "80", 30s);
        const auto resolved = co_await std::move(local);
        std::string out = text(resolved).find("127.0.0.1:80 ") == std::string::npos
                              ? "localhost: " + text(resolved) + "; "
                              : "";
        if (silent_ended != 0) {
            out += "a silent lookup ended; ";
        }
        resolver.cancel();
        for (auto* handle : {&first, &second, &again}) {
            auto joining = handle->join();
            const auto joined = co_await std::move(joining);
            if (!joined || !joined->has_error() ||
                joined->error() != asio::error::operation_aborted) {
                out += "a silent lookup did not end on cancel(); ";
            }
        }
        co_return out;
    }());
    EXPECT_EQ(outcome, "");
}
