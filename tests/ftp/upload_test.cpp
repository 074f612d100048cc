// What an upload leaves under its name, with real clients and a real server process: a whole
// file or the earlier one, never a mix or a torn piece; and who gets served under load.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "ftp_fixture.hpp"
#include "log/log.hpp"

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The server program of the upload benchmark, in a process of its own.
class ServerProcess {
  public:
    /// `wrapper` runs before the program (e.g. "unshare -m sh -c ..."); the program's
    /// arguments follow it.
    ServerProcess(const fs::path& folder, std::vector<std::string> wrapper = {})
        : port(test::free_port()), passive(test::free_port()) {
        if (passive > 65530) {
            passive = 40000;
        }
        auto argv = std::move(wrapper);
        for (const auto& arg :
             {std::string(VANTORA_FTP_SERVER_PROCESS), std::to_string(port), folder.string(),
              std::to_string(passive), std::to_string(passive + 3)}) {
            argv.push_back(arg);
        }
        process.emplace(argv, std::map<std::string, std::string>{}, logs.path() / "server.log");
        if (!test::eventually([&] { return test::can_connect(port); })) {
            throw std::runtime_error("the FTP server process did not listen: " + log());
        }
    }
    std::string log() const { return test::read_file(logs.path() / "server.log"); }

    test::TempDir logs;
    unsigned short port;
    unsigned short passive;
    std::optional<test::Process> process;
};

// Starts sending `size` bytes of STOR `name` and keeps the connections open; prints "sending"
// once the bytes are out.
std::string stalled_upload(const std::string& name, std::size_t size) {
    return fmt::format(R"PY(
f = connect()
c = f.transfercmd('STOR {}')
c.sendall(b'n' * {})
print('sending', flush=True)
time.sleep(60)
)PY",
                       name, size);
}

}  // namespace

// Two MFPs sending one name at once each get 226, and the name holds one whole upload: the one
// that finished last.
TEST(FtpUploads, TwoUploadsOfOneNameEachPublishAWholeFile) {
    test::LocalFtp server;
    server.start();
    auto run = test::run_python(server.port, R"PY(
a = connect(); b = connect()
ca = a.transfercmd('STOR same.pdf'); cb = b.transfercmd('STOR same.pdf')
ca.sendall(b'a' * 200000); cb.sendall(b'b' * 100000); ca.sendall(b'a' * 100000)
cb.close(); print(b.voidresp()[:3])
ca.close(); print(a.voidresp()[:3])
)PY");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "226\n226\n");
    EXPECT_EQ(test::read_file(server.root / "same.pdf"), std::string(300000, 'a'));
    EXPECT_EQ(entries(server.root), std::vector<std::string>{"same.pdf"});
}

// Two STOU of one name that both began while "scan.pdf.1" was free: the one finished second
// takes the next number of the name asked for.
TEST(FtpUploads, AUniqueNameTakenMeanwhileGivesTheNextNumber) {
    test::LocalFtp server;
    server.start();
    test::write_file(server.root / "scan.pdf", "taken");
    auto run = test::run_python(server.port, R"PY(
a = connect(); b = connect()
ca = a.transfercmd('STOU scan.pdf')
print(b.storbinary('STOU scan.pdf', io.BytesIO(b'b')))
ca.sendall(b'a'); ca.close(); print(a.voidresp())
)PY");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "226 Transfer complete (unique file name: scan.pdf.1).\n"
              "226 Transfer complete (unique file name: scan.pdf.2).\n");
    EXPECT_EQ(test::read_file(server.root / "scan.pdf.2"), "a");
    EXPECT_EQ(entries(server.root),
              (std::vector<std::string>{"scan.pdf", "scan.pdf.1", "scan.pdf.2"}));
}

// APPE and REST+STOR read the file they go on from: a FIFO put in its place at any moment is
// refused, never waited on for a writer that does not come. Here a thread swaps the two all the
// time while a client asks again and again; without a data connection each request ends in 425
// (the file was taken) or 553 (the FIFO was refused), and nothing is published.
TEST(FtpUploads, AFifoSwappedInForTheEarlierFileIsRefusedNotWaitedOn) {
    test::LocalFtp server;
    server.start();
    const auto file = server.root / "a.pdf";
    const auto fifo = server.root / "swapped";
    test::write_file(file, "earlier");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, fifo.c_str(), RENAME_EXCHANGE);
        }
    });
    auto run = test::run_python(server.port, R"PY(
f = connect()
for i in range(200):
    answers = (code(f.sendcmd, 'APPE a.pdf'), code(f.sendcmd, 'REST 1'),
               code(f.sendcmd, 'STOR a.pdf'))
    if answers[0] not in ('425', '553') or answers[1] != '350' or answers[2] not in ('425', '553'):
        print(i, answers)
        break
print(f.quit())
)PY");
    stop = true;
    swapper.join();
    // A session left waiting in the open of the FIFO gets its writer, so that the server can end.
    for (const auto& path : {file, fifo}) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "221 Goodbye.\n");
    EXPECT_EQ(entries(server.root), (std::vector<std::string>{"a.pdf", "swapped"}));
}

// Every way an upload can end early leaves the earlier file as it was, and a new name absent;
// where the server replies, the unfinished file is gone before the reply.
TEST(FtpUploads, UploadsEndedEarlyLeaveTheEarlierFile) {
    ftp::LocalServerOptions options;
    options.idle_timeout = 2s;
    test::LocalFtp server({}, options);
    server.start();
    struct Case {
        const char* name;
        const char* ending;  // python, with f (control) and c (data) open after 300 kB sent
        const char* printed;
    };
    const std::vector<Case> cases = {
        {"client gone", "c.close(); f.close()", ""},
        {"client reset",
         "c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0)); c.close(); "
         "f.sock.close()",
         ""},
        {"aborted", "print(f.abort()[:3], os.listdir(ROOT)); c.close()", "426 ['scan.pdf']\n"},
        // The thread still waits for the rest of a chunk when the session times out.
        {"idle time-out", "print(f.getline()[:3], os.listdir(ROOT))", "421 ['scan.pdf']\n"},
    };
    for (const auto& c : cases) {
        for (const std::string target : {"scan.pdf", "new.pdf"}) {
            SCOPED_TRACE(std::string(c.name) + " " + target);
            test::write_file(server.root / "scan.pdf", "earlier scan");
            auto run =
                test::run_python(server.port, fmt::format(R"PY(
import struct
ROOT = '{}'
f = connect()
c = f.transfercmd('STOR {}')
c.sendall(b'x' * 300000)
{}
)PY",
                                                          server.root.string(), target, c.ending));
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(run.output, c.printed);
            // The hidden file goes once the server has seen the end.
            EXPECT_TRUE(test::eventually([&] {
                return entries(server.root) == std::vector<std::string>{"scan.pdf"};
            })) << fmt::format("{}", fmt::join(entries(server.root), ", "));
            EXPECT_TRUE(test::read_file(server.root / "scan.pdf") == "earlier scan");
        }
    }
    // curl killed mid-upload.
    {
        const auto source = server.dir.path() / "big.bin";
        fs::resize_file((test::write_file(source, ""), source), 64 * 1024 * 1024);
        test::TempDir logs;
        test::Process curl({"curl", "-sS", "--limit-rate", "1M", "--user", "anonymous:x", "-T",
                            source.string(), server.url("/scan.pdf")},
                           {}, logs.path() / "curl.log");
        ASSERT_TRUE(test::eventually([&] { return entries(server.root).size() == 2; }));
        curl.signal(SIGKILL);
        EXPECT_TRUE(test::eventually(
            [&] { return entries(server.root) == std::vector<std::string>{"scan.pdf"}; }));
        EXPECT_TRUE(test::read_file(server.root / "scan.pdf") == "earlier scan");
    }
    // A resume point no file can reach, or beyond the file, is refused before anything exists.
    auto rest = test::run_python(server.port, R"PY(
f = connect()
print(code(f.sendcmd, 'REST 18446744073709551615'), code(f.sendcmd, 'REST 9223372036854775808'))
print(code(f.storbinary, 'STOR fresh.pdf', io.BytesIO(b'x'), 8192, None, 100))
print(code(f.storbinary, 'STOR scan.pdf', io.BytesIO(b'x'), 8192, None, 100))
)PY");
    EXPECT_EQ(rest.output, "501 501\n554\n554\n");
    EXPECT_EQ(entries(server.root), std::vector<std::string>{"scan.pdf"});
    EXPECT_EQ(test::read_file(server.root / "scan.pdf"), "earlier scan");
}

// A full disk (a 12 MiB tmpfs in a mount namespace of the server process) fails the upload with
// 452, keeps the earlier file and frees the space the upload had taken; the upload's helper that
// writes the file back has started by then, and goes with it.
TEST(FtpUploads, FullDiskKeepsTheEarlierFileAndFreesTheSpace) {
    if (test::run_client({"unshare", "-m", "true"}).status != 0) {
        GTEST_SKIP() << "no mount namespaces here";
    }
    test::TempDir dir;
    const auto folder = dir.path() / "small";
    fs::create_directories(folder);
    ServerProcess server(folder, {"unshare", "-m", "sh", "-c",
                                  "mount -t tmpfs -o size=12m tmpfs \"$3\" && "
                                  "printf 'earlier scan' > \"$3/scan.pdf\" && exec \"$@\"",
                                  "sh"});
    auto run = test::run_python(server.port, R"PY(
f = connect()
def stor(name, data):
    c = f.transfercmd('STOR ' + name)
    try:
        c.sendall(data)
    except OSError:
        pass  # the server may close the data connection before every byte is sent
    c.close()
    return code(f.voidresp)
big = b'y' * (16 * 1024 * 1024)
for name in ['scan.pdf', 'new.pdf']:
    print(name, stor(name, big))
out = io.BytesIO(); f.retrbinary('RETR scan.pdf', out.write); print(out.getvalue())
print(sorted(f.nlst()))
print(code(f.storbinary, 'STOR small.pdf', io.BytesIO(b'z' * 700000)))
)PY");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "scan.pdf 452\n"
              "new.pdf 452\n"
              "b'earlier scan'\n"
              "['scan.pdf']\n"
              "226\n")
        << server.log();
    EXPECT_TRUE(fs::is_empty(folder));  // the tmpfs was the server's own
}

// The server ended mid-upload: SIGTERM removes the unfinished upload at once, SIGKILL leaves
// it hidden until the next start; the earlier file is intact either way.
TEST(FtpUploads, ServerEndedMidUploadKeepsTheEarlierFile) {
    for (const int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        test::TempDir dir;
        const auto folder = dir.path() / "scan";
        fs::create_directories(folder);
        test::write_file(folder / "scan.pdf", "earlier scan");
        ServerProcess server(folder);
        test::TempDir client_logs;
        test::Process client(test::python_command(server.port, stalled_upload("scan.pdf", 400000)),
                             {}, client_logs.path() / "client.log");
        ASSERT_TRUE(test::eventually([&] {
            return test::read_file(client_logs.path() / "client.log").find("sending") !=
                   std::string::npos;
        }));
        server.process->signal(sig);
        EXPECT_NE(server.process->wait(10s), -1);
        client.signal(SIGKILL);
        EXPECT_EQ(test::read_file(folder / "scan.pdf"), "earlier scan");
        auto left = entries(folder);
        if (sig == SIGTERM) {
            EXPECT_EQ(left, std::vector<std::string>{"scan.pdf"});
        } else {
            ASSERT_EQ(left.size(), 2U);  // the hidden temporary file, out of every listing
            EXPECT_TRUE(left[0].starts_with('.')) << left[0];
            ServerProcess restarted(folder);
            EXPECT_TRUE(test::eventually([&] {
                return entries(folder) == std::vector<std::string>{"scan.pdf"};
            })) << restarted.log();
        }
    }
}

// One host holding many connections that never log in cannot lock the MFPs out: it gets its
// own share of slots, its idle connections go after the login limit, and another address is
// served meanwhile.
TEST(FtpUploads, OneBusyAddressDoesNotLockOthersOut) {
    ftp::LocalServerOptions options;
    options.login_timeout = 2s;
    test::LocalFtp server({}, options);
    server.start();
    test::write_file(server.dir.path() / "scan.pdf", "%PDF scan");
    test::TempDir client_logs;
    test::Process hog(test::python_command(server.port, R"PY(
held = []
for i in range(12):
    s = socket.create_connection((HOST, PORT)); held.append((s, s.makefile('rb')))
print(' '.join(r.readline().decode()[:3] for s, r in held), flush=True)
started = time.monotonic()
print(' '.join(r.readline().decode()[:3] for s, r in held[:8]), round(time.monotonic() - started), flush=True)
)PY"),
                      {}, client_logs.path() / "hog.log");
    ASSERT_TRUE(test::eventually([&] {
        return test::read_file(client_logs.path() / "hog.log").find('\n') != std::string::npos;
    }));
    auto mfp =
        test::run_client({"curl", "-sS", "--interface", "127.0.0.2", "--user", "anonymous:x", "-T",
                          (server.dir.path() / "scan.pdf").string(), server.url("/mfp.pdf")});
    EXPECT_EQ(mfp.status, 0) << mfp.output;
    EXPECT_EQ(test::read_file(server.root / "mfp.pdf"), "%PDF scan");
    EXPECT_EQ(hog.wait(20s), 0);
    EXPECT_EQ(test::read_file(client_logs.path() / "hog.log"),
              "220 220 220 220 220 220 220 220 421 421 421 421\n"
              "421 421 421 421 421 421 421 421 2\n");
}
