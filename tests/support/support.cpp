#include "support.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "https_peer.hpp"
#include "platform/folders.hpp"

namespace vantora::test {

TempDir::TempDir() {
    std::random_device rd;
    for (;;) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("vantora-test-" + std::to_string(rd()) + std::to_string(::getpid()));
        // Owner-only: agents started with this folder as TMPDIR take it as their private
        // runtime folder, so parallel tests never share a lock or a control socket.
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            m_path = candidate;
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

namespace {

// Starts argv with `env` over the test's own environment. posix_spawn, not fork: the tests start
// programs while their own threads run, and a forked child that allocates (setenv) before exec
// can hang on a lock another thread held. `stdout_fd` >= 0 becomes the child's standard output;
// else `log_file`, when given, takes both its outputs. The child gets a process group of its own.
pid_t spawn(std::vector<std::string> argv, std::map<std::string, std::string> env,
            const std::filesystem::path& log_file, int stdout_fd = -1) {
    for (char** entry = ::environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string_view::npos) {
            env.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
        }
    }
    if (const auto home = env.find(k_account_home); home != env.end()) {
        if (!home->second.empty()) {
            std::vector<std::string> wrapped{"unshare", "-m", "--",
                                             source_path("tests/support/account_home.sh").string(),
                                             home->second};
            wrapped.insert(wrapped.end(), std::make_move_iterator(argv.begin()),
                           std::make_move_iterator(argv.end()));
            argv = std::move(wrapped);
        }
        env.erase(home);
    }
    std::vector<std::string> environment;
    for (const auto& [k, v] : env) {
        environment.push_back(k + "=" + v);
    }
    std::vector<char*> args;
    for (auto& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    if (stdout_fd >= 0) {
        ::posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    } else if (!log_file.empty()) {
        ::posix_spawn_file_actions_addopen(&actions, 1, log_file.c_str(),
                                           O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    const int error =
        ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
    return pid;
}

}  // namespace

Process::Process(std::vector<std::string> argv, std::map<std::string, std::string> env,
                 std::filesystem::path log_file)
    : m_pid(spawn(std::move(argv), std::move(env), log_file)) {}

std::string run_tool(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& env) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = -1;
    try {
        pid = spawn(argv, env, {}, fds[1]);
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);
    std::string out;
    std::array<char, 65536> chunk;
    for (;;) {
        const auto n = ::read(fds[0], chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        out.append(chunk.data(), static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return out;
}

Ran run_apart(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              std::chrono::milliseconds limit) {
    TempDir files;
    std::vector<std::string> shell{"sh", "-c", "exec \"$@\" 2>\"$ERR_FILE\"", "command"};
    shell.insert(shell.end(), argv.begin(), argv.end());
    auto with_err = env;
    with_err["ERR_FILE"] = (files.path() / "err").string();
    Ran ran;
    {
        Process process(shell, with_err, files.path() / "out");
        ran.status = process.wait(limit);
    }
    ran.out = read_file(files.path() / "out");
    ran.err = read_file(files.path() / "err");
    return ran;
}

std::vector<std::string> without_display(const std::string& binary, std::vector<std::string> args) {
    std::vector<std::string> argv{"env", "-u",         "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                  "-u",  "XAUTHORITY", binary};
    argv.insert(argv.end(), std::make_move_iterator(args.begin()),
                std::make_move_iterator(args.end()));
    return argv;
}

Process::~Process() {
    if (m_pid > 0 && !m_reaped) {
        ::kill(-m_pid, SIGTERM);
        ::kill(m_pid, SIGTERM);
        if (wait(std::chrono::milliseconds(3000)) == -1 && !m_reaped) {
            ::kill(-m_pid, SIGKILL);
            ::kill(m_pid, SIGKILL);
            wait(std::chrono::milliseconds(3000));
        }
    }
}

void Process::signal(int sig) {
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, sig);
    }
}

int Process::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_reaped) {
        int status = 0;
        const int r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_reaped = true;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_status;
}

bool Process::running() {
    return wait(std::chrono::milliseconds(0)) == -1;
}

unsigned short free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

unsigned short free_udp_port(const std::vector<std::string>& addresses) {
    namespace ip = boost::asio::ip;
    boost::asio::io_context io;
    for (int attempt = 0; attempt < 50; ++attempt) {
        ip::udp::socket first(io, ip::udp::endpoint(ip::make_address(addresses.at(0)), 0));
        const auto port = first.local_endpoint().port();
        bool all = true;
        for (std::size_t i = 1; i < addresses.size() && all; ++i) {
            const ip::udp::endpoint endpoint(ip::make_address(addresses[i]), port);
            ip::udp::socket other(io, endpoint.protocol());
            boost::system::error_code ec;
            other.bind(endpoint, ec);
            all = !ec;
        }
        if (all) {
            return port;
        }
    }
    throw std::runtime_error("no free UDP port");
}

bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<int> child_processes(int pid) {
    std::vector<int> children;
    std::error_code ec;
    auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::istringstream list(read_file(task.path() / "children"));
        int child = 0;
        while (list >> child) {
            children.push_back(child);
        }
    }
    return children;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::filesystem::path prepare_agent_home(const std::filesystem::path& home) {
    const auto folder = home / ".config" / "kr.vantora.VantoraHelper";
    std::filesystem::create_directories(folder);
    write_file(folder / "hosts.json",
               R"({"counting_server":"127.0.0.1","socketio":"127.0.0.1",)"
               R"("cloudftp_web":"127.0.0.1","cloudftp_ftp":"127.0.0.1",)"
               R"("service_request":"127.0.0.1","ip_echo_a":"127.0.0.1",)"
               R"("ip_echo_b_ipv4":"127.0.0.1","ip_echo_b":"127.0.0.1","ip_echo_c":"127.0.0.1"})");
    return folder;
}

std::map<std::string, std::string> agent_environment(
    const std::filesystem::path& home, const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> env{{"HOME", home.string()},
                                           {k_account_home, home.string()},
                                           {"TMPDIR", home.string()},
                                           {"XDG_CONFIG_HOME", ""},
                                           {"NO_COLOR", "1"},
                                           {"VANTORA_LOG", ""},
                                           {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                                           {"SSL_CERT_FILE", HttpsPeer::ca_file().string()}};
    for (const auto& [name, value] : extra) {
        env[name] = value;
    }
    return env;
}

std::filesystem::path instance_folder_of(const std::filesystem::path& home) {
    auto sources = platform::instance_folder_sources();
    sources.service_folder.reset();
    sources.account_home = home;
    return *platform::instance_folder(sources);
}

std::filesystem::path source_path(const std::string& relative) {
    return std::filesystem::path(VANTORA_SOURCE_DIR) / relative;
}

}  // namespace vantora::test
