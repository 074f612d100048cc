// Acknowledged "agentdata" emits per second: our Socket.IO client against the reference node
// client (socket.io-client v4), both against the same npm socket.io server in the same run.
//
//   socketio_emit_bench [count] [rounds]
//
// Each round runs both clients with one sender (every emit waits for its acknowledgement before
// the next) and with 4 and 64 concurrent senders (4 is the socket link's send limit). The best
// round of each client is reported.
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "protocol/socket_link.hpp"
#include "protocol/socketio_client.hpp"
#include "support.hpp"

using namespace std::chrono_literals;
namespace asio = boost::asio;
using namespace vantora;

namespace {

using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// The argument of one "agentdata" emit: a report with a walk of about 2 KB.
std::string agentdata_argument() {
    // The ordered type keeps the entries in insertion order, 1 to 40; a plain json object would
    // sort the keys as text and put 10 before 2.
    nlohmann::ordered_json walk;
    for (int i = 1; i <= 40; ++i) {
        // The value holds quotes on purpose, so escaping is part of the load: i = 1 gives Counter
        // value "1234", i = 40 gives "49360".
        walk["1.3.6.1.2.1.43.10.2.1.4.1." + std::to_string(i)] =
            "Counter value \"" + std::to_string(i * 1234) + "\"";
    }
    protocol::Report r;
    r.guid = "6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab";
    r.lhost = "192.0.2.10";
    r.eqIp = "192.0.2.77";
    // The walk goes in as text, not as nested JSON, so its quotes are escaped here and again when
    // the report is written.
    r.data = walk.dump();
    r.hostname = "office-mac";
    return nlohmann::json{{"data", *protocol::report_json(r)}}.dump();
}

// Returns acknowledged emits per second for `window` coroutines that share one client and one emit
// budget. The clock starts after the connection and the upgrade, and stops when the last sender
// has ended.
double run_ours(runtime::Runtime& rt, const std::string& url, const std::string& argument,
                int count, int window) {
    protocol::SocketIoOptions options;
    // Only the first character is looked at, and it must be 1; otherwise the default transports
    // stay.
    if (const char* t = std::getenv("BENCH_WEBSOCKET_ONLY"); t != nullptr && *t == '1') {
        options.transports = protocol::SocketIoTransports::websocket_only;
    }
    auto connected = test::run(rt, protocol::SocketIoClient::connect(url, options));
    if (!connected) {
        throw std::runtime_error("connect failed: " + connected.error().message());
    }
    auto client = *connected;
    // measured on the WebSocket, after the upgrade from polling, as the node client is
    if (!test::eventually([&] { return client->transport() == "websocket"; }, 10s)) {
        throw std::runtime_error("no upgrade to WebSocket");
    }
    // Each sender has a strand of its own, so with several workers they can run at the same time;
    // the shared counters are atomic for that.
    std::atomic<int> started{0};
    std::atomic<int> acks{0};
    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::future<void>> senders;
    for (int w = 0; w < window; ++w) {
        senders.push_back(asio::co_spawn(
            vantora::runtime::own_strand(rt.executor()),
            [&]() -> runtime::Task<void> {
                // Room for one message lets the acknowledgement arrive before the sender starts to
                // receive. Without it try_send would find no receiver and the wake-up would be
                // lost.
                auto signal = std::make_shared<Signal>(co_await asio::this_coro::executor, 1);
                // fetch_add returns the old value, so the senders together make exactly `count`
                // emits. With count 5000 the tickets 0 to 4999 send, and a sender that draws 5000
                // or more ends.
                while (started.fetch_add(1) < count) {
                    // A failed acknowledgement is not counted but still wakes the sender, which
                    // then goes on to its next emit. The handler holds its own reference to the
                    // channel.
                    protocol::AckHandler on_ack = [signal,
                                                   &acks](protocol::SocketIoResult<std::string> r) {
                        if (r) {
                            ++acks;
                        }
                        signal->try_send(boost::system::error_code{});
                    };
                    auto emit =
                        client->emit_with_ack("agentdata", argument, 10s, std::move(on_ack));
                    auto sent = co_await std::move(emit);
                    if (!sent) {
                        throw std::runtime_error("emit failed: " + sent.error().message());
                    }
                    // Waiting here keeps one emit in flight per sender, so `window` is the limit
                    // for the whole run. as_tuple hands back an error as a value instead of
                    // throwing it.
                    co_await signal->async_receive(asio::as_tuple(asio::use_awaitable));
                }
            },
            asio::use_future));
    }
    // get() also rethrows what a sender threw, such as a failed emit.
    for (auto& s : senders) {
        s.get();
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - begin;
    client->close();
    return acks.load() / seconds.count();
}

// Runs the reference client as a child process and returns its rate, using the acks and seconds
// the script itself reports rather than the child's lifetime.
double run_node(const std::string& url, const std::filesystem::path& payload_file, int count,
                int window, const std::filesystem::path& folder) {
    const auto out = folder / "node_client.out";
    // Every run uses the same output path, so the previous result is removed first and cannot be
    // read as this one's.
    std::filesystem::remove(out);
    test::Process node({"node", test::source_path("bench/socketio_node_client.js").string(), url,
                        std::to_string(count), std::to_string(window), payload_file.string()},
                       {}, out);
    if (node.wait(300s) != 0) {
        throw std::runtime_error("node client failed: " + test::read_file(out));
    }
    const auto text = test::read_file(out);
    // The result is the first output line; anything after it is ignored.
    const auto result = nlohmann::json::parse(text.substr(0, text.find('\n')));
    return result["acks"].get<double>() / result["seconds"].get<double>();
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    test::TempDir folder;
    const auto port = test::free_port();
    test::Process server({"node", test::source_path("tests/peers/socketio_server.js").string()},
                         {{"PORT", std::to_string(port)},
                          {"RECORD", "0"},
                          {"RECORD_FILE", (folder.path() / "record.jsonl").string()}},
                         folder.path() / "server.log");
    // Content in the record file is the sign that the server is up; no client is started before
    // that.
    if (!test::eventually([&] { return !test::read_file(folder.path() / "record.jsonl").empty(); },
                          15s)) {
        std::cerr << "socket.io server did not start\n";
        return 1;
    }
    // Our client gets the full endpoint with the protocol version, while socket.io-client takes
    // the base address and adds its default path and query itself.
    const auto sio_url = "http://127.0.0.1:" + std::to_string(port) + "/socket.io/?EIO=4";
    const auto http_url = "http://127.0.0.1:" + std::to_string(port);
    const auto argument = agentdata_argument();
    const auto payload_file = folder.path() / "payload.json";
    // The node client reads its argument from this file, so both clients send the same payload.
    test::write_file(payload_file, argument);

    runtime::Runtime rt(1);  // one worker: the same single thread the node client has
    std::printf(
        "acknowledged \"agentdata\" emits per second (%zu-byte argument, %d emits, best of %d)\n",
        argument.size(), count, rounds);
    std::printf("%8s %14s %14s %8s\n", "senders", "ours", "node client", "ratio");
    for (const int window : {1, 4, 64}) {
        // A single sender waits a full round trip per emit, so it gets a quarter of the emits:
        // 5000 of the default 20000.
        const int n = window == 1 ? count / 4 : count;
        double ours = 0;
        double node = 0;
        for (int r = 0; r < rounds; ++r) {
            // The clients take turns within a round, so a change in machine load tends to touch
            // both; max keeps the best rate of each.
            ours = std::max(ours, run_ours(rt, sio_url, argument, n, window));
            node = std::max(node, run_node(http_url, payload_file, n, window, folder.path()));
        }
        std::printf("%8d %14.0f %14.0f %8.2f\n", window, ours, node, ours / node);
        // Shows each row as soon as it is measured, even when stdout is a pipe or a file.
        std::fflush(stdout);
    }
    return 0;
}
