#include "ftp/local_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ftp/auth.hpp"
#include "ftp/filesystem_storage.hpp"
#include "ftp/server.hpp"
#include "ftp_fixture.hpp"
#include "log/log.hpp"

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_target = "VantoraHelper::ftp::server";

// A listening socket on 127.0.0.1 that occupies a port for the test.
class PortHolder {
  public:
    explicit PortHolder(unsigned short port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_fd, 1) != 0) {
            throw std::runtime_error("cannot hold the port");
        }
    }
    ~PortHolder() { ::close(m_fd); }

  private:
    int m_fd;
};

}  // namespace

TEST(LocalServerSettings, PassiveRangeAndStorageFolder) {
    const auto defaults = ftp::passive_range(50000, 50100);
    EXPECT_EQ(defaults.first, 50000U);
    EXPECT_EQ(defaults.end, 50101U);
    EXPECT_EQ(defaults.size(), 101U);
    const auto top = ftp::passive_range(65530, 65535);
    EXPECT_EQ(top.end, 65535U);  // 65534 is then the highest port
    EXPECT_EQ(top.size(), 5U);
    EXPECT_EQ(ftp::passive_range(50100, 50000).size(), 0U);

    const fs::path home = "/home/user";
    EXPECT_EQ(config::expand_home("~/Scans", home), "/home/user/Scans");
    EXPECT_EQ(config::expand_home("~/Scans", fs::path()), "~/Scans");
    EXPECT_EQ(config::expand_home("~", home), "~");
    EXPECT_EQ(config::expand_home("~/", home), "/home/user/");
    EXPECT_EQ(config::expand_home("", home), "");
    EXPECT_EQ(config::expand_home("/srv/scan", home), "/srv/scan");
    EXPECT_EQ(config::expand_home("~other/x", home), "~other/x");
}

TEST(LocalFtpServer, StartsWithTheHomeFolderExpandedAndTheExactStartLine) {
    log::ScopedCapture capture;
    test::TempDir home;
    ftp::LocalServerOptions options;
    options.home = home.path();
    test::LocalFtp server([](config::Config& c) { c.ftp_info.path = "~/Scans/새 폴더"; }, options);
    server.start();
    const auto folder = home.path() / "Scans" / "새 폴더";
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(capture.messages(k_target, log::Level::info),
              (std::vector<std::string>{"FTP 서버 시작 — 127.0.0.1:" + std::to_string(server.port) +
                                        " (저장: " + folder.string() + ")"}));
    auto run =
        test::run_client({"curl", "-sS", "--user", "anonymous:x", "-T", "-", server.url("/a.txt")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(fs::exists(folder / "a.txt"));
}

TEST(LocalFtpServer, StopClosesTheListener) {
    log::ScopedCapture capture;
    test::LocalFtp server;
    server.start();
    EXPECT_TRUE(test::can_connect(server.port));
    server.stop();
    EXPECT_EQ(capture.messages("VantoraHelper::service", log::Level::info),
              (std::vector<std::string>{"로컬 FTP 서버 중단 신호 수신"}));
    EXPECT_FALSE(test::can_connect(server.port));
    auto run = test::run_client({"curl", "-sS", "--user", "anonymous:x", server.url("/")});
    EXPECT_EQ(run.status, 7) << run.output;  // could not connect
}

TEST(LocalFtpServer, PortInUseGivesOnlyTheWarnLine) {
    log::ScopedCapture capture;
    test::LocalFtp server;
    PortHolder holder(server.port);
    server.start(false);
    ASSERT_TRUE(server.finished(10s));
    const auto address = "127.0.0.1:" + std::to_string(server.port);
    EXPECT_EQ(
        capture.messages(k_target, log::Level::warn),
        (std::vector<std::string>{"FTP 서버 종료: " + std::system_category().message(EADDRINUSE) +
                                  " (주소: " + address + ")"}));
    EXPECT_TRUE(capture.messages(k_target, log::Level::error).empty());
    EXPECT_TRUE(capture.messages("VantoraHelper::service", log::Level::info).empty());
}

TEST(LocalFtpServer, FolderThatCannotBeCreatedEndsTheTaskWithTheErrorLine) {
    log::ScopedCapture capture;
    test::LocalFtp server([](config::Config&) {});
    test::write_file(server.dir.path() / "file", "not a folder");
    const auto folder = server.dir.path() / "file" / "scan";
    (void)server.config->update([&](config::Config& c) { c.ftp_info.path = folder.string(); });
    server.start(false);
    ASSERT_TRUE(server.finished(10s));
    EXPECT_EQ(capture.messages(k_target, log::Level::error),
              (std::vector<std::string>{"FTP 저장 디렉토리 생성 실패 (" + folder.string() +
                                        "): " + std::generic_category().message(ENOTDIR) +
                                        " — FTP 서버 시작 중단"}));
    EXPECT_TRUE(capture.messages(k_target, log::Level::info).empty());
    EXPECT_FALSE(test::can_connect(server.port));
}

// The cap counts control connections; one over it hears 421 and is closed, and a freed slot is
// usable again.
TEST(FtpServer, ConnectionsOverTheCapAreToldWhyAndClosed) {
    test::TempDir dir;
    ftp::ServerOptions options;
    options.storage = std::make_shared<ftp::FileSystemStorage>(dir.path());
    options.authenticator = std::make_shared<ftp::ConfigBasedAuth>(
        std::make_shared<config::SharedConfig>(config::Config{}, nullptr));
    options.greeting = "hello";
    options.max_connections = 2;
    options.idle_timeout = 400ms;
    ftp::Server server(options);
    runtime::Runtime rt(2);  // declared after the server: its tasks end before the server goes
    const auto port = test::free_port();
    auto listening = boost::asio::co_spawn(
        vantora::runtime::own_strand(rt.executor()),
        [&]() -> runtime::Task<void> {
            co_await server.listen({boost::asio::ip::make_address("127.0.0.1"), port});
        },
        boost::asio::use_future);
    ASSERT_TRUE(test::eventually([&] { return test::can_connect(port); }));
    ASSERT_TRUE(test::eventually([&] { return server.session_count() == 0; }));
    auto run = test::run_python(port, R"PY(
held = [socket.create_connection((HOST, PORT)) for _ in range(2)]
print([s.makefile('rb').readline().decode().strip() for s in held])
extra = socket.create_connection((HOST, PORT))
print(extra.makefile('rb').readline().decode().strip(), extra.recv(10))
held[0].close()
time.sleep(0.3)
again = ftplib.FTP(); again.connect(HOST, PORT, timeout=5)
print(again.getwelcome())
# idle sessions end with 421
print(held[1].makefile('rb').readline().decode().strip())
)PY");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "['220 hello', '220 hello']\n"
              "421 Too many connections, try again later. b''\n"
              "220 hello\n"
              "421 Timeout.\n");
}
