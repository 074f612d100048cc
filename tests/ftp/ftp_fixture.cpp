#include "ftp_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace vantora::test {

namespace {

const char* const k_python_prelude = R"PY(
import ftplib, io, os, socket, sys, time
HOST, PORT = '127.0.0.1', int(sys.argv[1])
def connect(user='anonymous', password='guest', passive=True, encoding='utf-8'):
    f = ftplib.FTP(encoding=encoding)
    f.connect(HOST, PORT, timeout=10)
    f.login(user, password)
    f.set_pasv(passive)
    return f
def code(fn, *args):
    try:
        return str(fn(*args))[:3]
    except ftplib.all_errors as e:
        return str(e)[:3]
)PY";

}  // namespace

ClientRun run_client(const std::vector<std::string>& argv, std::chrono::seconds limit) {
    static std::atomic<int> counter{0};
    TempDir logs;
    const auto log = logs.path() / ("client" + std::to_string(counter++) + ".log");
    ClientRun run;
    {
        Process process(argv, {}, log);
        run.status = process.wait(limit);
    }
    run.output = read_file(log);
    return run;
}

std::vector<std::string> python_command(unsigned short port, const std::string& body) {
    return {"python3", "-c", std::string(k_python_prelude) + body, std::to_string(port)};
}

ClientRun run_python(unsigned short port, const std::string& body) {
    return run_client(python_command(port, body));
}

bool can_connect(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

LocalFtp::LocalFtp(std::function<void(config::Config&)> adjust, ftp::LocalServerOptions opts)
    : root(dir.path() / "scan"), options(std::move(opts)) {
    port = free_port();
    passive_first = free_port();
    if (passive_first > 65530) {
        passive_first = 40000;
    }
    config::Config c;
    c.unique_guid = "00000000-0000-4000-8000-000000000000";
    c.ftp_info.path = root.string();
    c.ftp_server.port = port;
    c.ftp_server.passive_port_min = passive_first;
    c.ftp_server.passive_port_max = static_cast<std::uint16_t>(passive_first + 3);
    if (adjust) {
        adjust(c);
    }
    config = std::make_shared<config::SharedConfig>(std::move(c), nullptr);
    if (options.bind_host == "0.0.0.0") {
        options.bind_host = "127.0.0.1";  // tests never listen beyond loopback
    }
}

LocalFtp::~LocalFtp() {
    try {
        stop();
    } catch (...) {
    }
}

void LocalFtp::start(bool wait_listening) {
    auto [sender, receiver] = runtime::make_stop_signal(rt.executor());
    m_stop.emplace(std::move(sender));
    m_task = boost::asio::co_spawn(vantora::runtime::own_strand(rt.executor()),
                                   ftp::run_local_ftp_server(receiver, config, options),
                                   boost::asio::use_future);
    if (wait_listening && !eventually([&] { return can_connect(port); })) {
        throw std::runtime_error("the FTP server did not start listening");
    }
}

void LocalFtp::stop() {
    if (m_stop) {
        m_stop->fire();
        m_stop.reset();
    }
    if (m_task.valid()) {
        if (m_task.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            throw std::runtime_error("the FTP server task did not end");
        }
        m_task.get();
    }
}

bool LocalFtp::finished(std::chrono::milliseconds wait) {
    return m_task.valid() && m_task.wait_for(wait) == std::future_status::ready;
}

std::string LocalFtp::url(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(port) + path;
}

}  // namespace vantora::test
