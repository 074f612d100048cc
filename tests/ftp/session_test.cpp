// Real FTP clients against the local server task on loopback.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "ftp_fixture.hpp"
#include "log/log.hpp"

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string url_path(std::string_view path) {
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    }
    return text;
}

}  // namespace

// Uploads land in the folder and in sub-folders the client creates, with UTF-8 names, and read
// back unchanged, whichever way the data connection is opened.
TEST(LocalFtpServer, CurlUploadsAndDownloadsInEveryDataMode) {
    test::LocalFtp server;
    server.start();
    const auto source = server.dir.path() / "source.bin";
    const auto content = pattern(3 * 1024 * 1024 + 17);
    test::write_file(source, content);
    struct Mode {
        const char* name;
        std::vector<std::string> options;
    };
    const std::vector<Mode> modes = {
        {"epsv", {}},
        {"pasv", {"--disable-epsv"}},
        {"eprt", {"--ftp-port", "127.0.0.1"}},
        {"port", {"--ftp-port", "127.0.0.1", "--disable-eprt"}},
    };
    for (const auto& mode : modes) {
        const std::string remote = std::string("/스캔/") + mode.name + "/문서 1.bin";
        std::vector<std::string> upload = {"curl",
                                           "-sS",
                                           "--user",
                                           "anonymous:x",
                                           "--ftp-create-dirs",
                                           "-T",
                                           source.string(),
                                           server.url(url_path(remote))};
        upload.insert(upload.begin() + 1, mode.options.begin(), mode.options.end());
        auto up = test::run_client(upload);
        ASSERT_EQ(up.status, 0) << mode.name << ": " << up.output;
        EXPECT_EQ(test::read_file(server.root / "스캔" / mode.name / "문서 1.bin"), content)
            << mode.name;

        const auto back = server.dir.path() / (std::string(mode.name) + ".back");
        std::vector<std::string> download = {"curl",
                                             "-sS",
                                             "--user",
                                             "anonymous:x",
                                             "-o",
                                             back.string(),
                                             server.url(url_path(remote))};
        download.insert(download.begin() + 1, mode.options.begin(), mode.options.end());
        auto down = test::run_client(download);
        ASSERT_EQ(down.status, 0) << mode.name << ": " << down.output;
        EXPECT_EQ(test::read_file(back), content) << mode.name;
    }
    auto listing = test::run_client(
        {"curl", "-sS", "--user", "anonymous:x", "-l", server.url(url_path("/스캔/"))});
    EXPECT_EQ(listing.output, "eprt\nepsv\npasv\nport\n");  // curl turns CRLF into LF
}

TEST(LocalFtpServer, LftpPutListRenameAndDeletePassiveAndActive) {
    test::LocalFtp server;
    server.start();
    test::write_file(server.dir.path() / "scan.pdf", "%PDF-1.4 scan");
    for (const std::string passive : {"on", "off"}) {
        const std::string script =
            "set ftp:passive-mode " + passive +
            "; set ftp:ssl-allow no; set net:max-retries 1; set net:timeout 10;"
            " open -u anonymous,guest 127.0.0.1:" +
            std::to_string(server.port) + "; mkdir -p mfp/2026; cd mfp/2026; put " +
            (server.dir.path() / "scan.pdf").string() +
            " -o 스캔.pdf; cls -1; mv 스캔.pdf renamed.pdf; cls -1; get renamed.pdf -o " +
            (server.dir.path() / ("got-" + passive)).string() +
            "; rm renamed.pdf; cls -1; cd /;"
            " rmdir mfp/2026; rmdir mfp; cls -1";
        auto run = test::run_client({"lftp", "-c", script});
        EXPECT_EQ(run.status, 0) << passive << ": " << run.output;
        EXPECT_EQ(run.output, "스캔.pdf\nrenamed.pdf\n") << passive;
        EXPECT_EQ(test::read_file(server.dir.path() / ("got-" + passive)), "%PDF-1.4 scan");
        EXPECT_FALSE(fs::exists(server.root / "mfp"));
    }
}

// The login rules seen from a client: replies, and the half-second pause before a refusal.
TEST(LocalFtpServer, FtplibLoginRules) {
    test::LocalFtp server([](config::Config& c) {
        c.ftp_info.username = "  scanner ";
        c.ftp_info.password = "p@ss word";
    });
    server.start();
    auto run = test::run_python(server.port, R"PY(
def attempt(user, password):
    f = ftplib.FTP(); f.connect(HOST, PORT, timeout=10)
    started = time.monotonic()
    try:
        f.login(user, password); result = 'ok'
    except ftplib.error_perm as e:
        result = str(e)
    took = time.monotonic() - started
    f.close()
    return result, took
for user, password in [('scanner', 'p@ss word'), ('Scanner', 'p@ss word'), ('  scanner ', 'p@ss word'),
                       ('scanner', 'p@ss'), ('anonymous', 'x')]:
    result, took = attempt(user, password)
    print(repr(user), result, 'slow' if took >= 0.45 else 'fast')
)PY");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "'scanner' ok fast\n"
              "'Scanner' 530 Login incorrect. slow\n"
              "'  scanner ' 530 Login incorrect. slow\n"
              "'scanner' 530 Login incorrect. slow\n"
              "'anonymous' 530 Login incorrect. slow\n");

    (void)server.config->update([](config::Config& c) { c.ftp_info.username = "anonymous"; });
    auto anonymous = test::run_python(server.port, R"PY(
for user, password in [('anonymous', ''), ('ANONYMOUS', 'whatever'), ('AnonyMous', 'a@b')]:
    f = connect(user, password); print(f.sendcmd('PWD')); f.quit()
f = ftplib.FTP(); f.connect(HOST, PORT, timeout=10)
print(f.sendcmd('USER ANONYMOUS'), '|', f.sendcmd('PASS'))
print(code(f.sendcmd, 'USER scanner'), code(f.sendcmd, 'PASS p@ss word'))
)PY");
    EXPECT_EQ(anonymous.status, 0) << anonymous.output;
    EXPECT_EQ(anonymous.output,
              "257 \"/\" is the current directory\n"
              "257 \"/\" is the current directory\n"
              "257 \"/\" is the current directory\n"
              "331 Please specify the password. | 230 Login successful.\n"
              "331 530\n");
}

TEST(LocalFtpServer, FtplibCommandSet) {
    test::LocalFtp server;
    server.start();
    auto run = test::run_python(server.port, R"PY(
f = connect()
print(f.getwelcome())
print(f.sendcmd('SYST'))
print(f.sendcmd('FEAT').split('\n')[0], ' UTF8' in f.sendcmd('FEAT').split('\n'))
print(f.sendcmd('OPTS UTF8 ON'))
for t in ['TYPE A', 'TYPE A N', 'TYPE L 8', 'TYPE I', 'TYPE E', 'MODE S', 'MODE B', 'STRU F', 'STRU R',
          'ALLO 100', 'NOOP', 'ABOR', 'BOGUS', 'REST x']:
    print(t, '->', code(f.sendcmd, t))
print(f.mkd('새 폴더'), code(f.mkd, '새 폴더'))
f.cwd('새 폴더'); print(f.pwd())
f.storbinary('STOR a.txt', io.BytesIO(b'hello'))
f.storbinary('APPE a.txt', io.BytesIO(b' world'))
f.storbinary('APPE b.txt', io.BytesIO(b'new'))
r1 = f.storbinary('STOU a.txt', io.BytesIO(b'u1'))
r2 = f.storbinary('STOU', io.BytesIO(b'u2'))
print(r1, '|', r2)
f.sendcmd('REST 2'); out = io.BytesIO(); f.retrbinary('RETR a.txt', out.write); print(out.getvalue())
f.storbinary('STOR b.txt', io.BytesIO(b'XY'), rest=1)
print(f.size('a.txt'), f.size('b.txt'), code(f.size, '.'), len(f.sendcmd('MDTM a.txt')))
print(sorted(f.nlst()))
print(sorted((n, fa['type'], fa.get('size')) for n, fa in f.mlsd()))
lines = []; f.retrlines('LIST -la', lines.append); print(len(lines), lines[0][0], lines[0].endswith(' a.txt'))
print(f.sendcmd('MLST a.txt').split('\n')[1].strip().startswith('type=file;size=11;modify='))
print(f.sendcmd('STAT').split('\n')[0], f.sendcmd('STAT a.txt').split('\n')[1].endswith(' a.txt'))
print(f.sendcmd('HELP').split('\n')[0])
print(f.rename('a.txt', '../moved.txt'), code(f.rename, 'gone.txt', 'x'), code(f.sendcmd, 'RNTO x'))
print(f.delete('b.txt'), code(f.delete, 'b.txt'), code(f.rmd, '/새 폴더'))
f.cwd('..'); print(f.pwd(), f.sendcmd('CDUP'), f.pwd(), code(f.cwd, 'moved.txt'))
print(f.quit())
)PY");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "220 Vantora Agent FTP\n"
              "215 UNIX Type: L8\n"
              "211-Features: True\n"
              "200 UTF8 set to on.\n"
              "TYPE A -> 200\nTYPE A N -> 200\nTYPE L 8 -> 200\nTYPE I -> 200\nTYPE E -> 504\n"
              "MODE S -> 200\nMODE B -> 504\nSTRU F -> 200\nSTRU R -> 504\nALLO 100 -> 202\n"
              "NOOP -> 200\nABOR -> 225\nBOGUS -> 500\nREST x -> 501\n"
              "/새 폴더 550\n"
              "/새 폴더\n"
              "226 Transfer complete (unique file name: a.txt.1). | "
              "226 Transfer complete (unique file name: file).\n"
              "b'llo world'\n"
              "11 3 550 18\n"
              "['a.txt', 'a.txt.1', 'b.txt', 'file']\n"
              "[('a.txt', 'file', '11'), ('a.txt.1', 'file', '2'), ('b.txt', 'file', '3'), "
              "('file', 'file', '2')]\n"
              "4 - True\n"
              "True\n"
              "211-FTP server status: True\n"
              "214-The following commands are recognized.\n"
              "250 Rename successful. 550 503\n"
              "250 Delete operation successful. 550 550\n"
              "/ 250 Directory successfully changed. / 550\n"
              "221 Goodbye.\n");
    EXPECT_EQ(test::read_file(server.root / "moved.txt"), "hello world");
    EXPECT_FALSE(fs::exists(server.root / "새 폴더" / "b.txt"));
}

// Every way of naming something outside the folder is refused, a link inside the folder that
// points out included, and nothing outside is read, written or listed.
TEST(LocalFtpServer, TraversalAttemptsAreRefused) {
    test::LocalFtp server;
    server.start();
    const auto outside = server.dir.path() / "outside";
    fs::create_directories(outside);
    test::write_file(outside / "secret.txt", "secret");
    fs::create_directory_symlink(outside, server.root / "link");
    fs::create_symlink(outside / "secret.txt", server.root / "secret_link");
    auto run = test::run_python(server.port, R"PY(
f = connect()
def retr(path):
    try:
        out = io.BytesIO(); f.retrbinary('RETR ' + path, out.write); return out.getvalue()
    except ftplib.all_errors as e:
        return str(e)[:3]
def stor(path):
    try:
        return f.storbinary('STOR ' + path, io.BytesIO(b'x'))[:3]
    except ftplib.all_errors as e:
        return str(e)[:3]
for path in ['../outside/secret.txt', '/../outside/secret.txt', '..\\outside\\secret.txt',
             'link/secret.txt', 'secret_link', '/link/../link/secret.txt', 'a/../../outside/secret.txt']:
    print('RETR', path, retr(path))
for path in ['../outside/new.txt', 'link/new.txt', 'secret_link', '..\\new.txt']:
    print('STOR', path, stor(path))
for cmd in ['CWD ..', 'CWD /..', 'CWD link', 'CWD ../outside', 'MKD ../made', 'MKD link/made',
            'DELE ../outside/secret.txt', 'DELE link/secret.txt', 'RNFR link/secret.txt',
            'SIZE secret_link', 'MDTM ../outside/secret.txt', 'RMD ../outside', 'LIST link',
            'MLST link/secret.txt', 'STAT link', 'CWD /etc', 'RETR /etc/passwd']:
    print(cmd, code(f.sendcmd, cmd))
f.storbinary('STOR x.txt', io.BytesIO(b'x'))
f.sendcmd('RNFR x.txt')
print('RNTO', code(f.sendcmd, 'RNTO ../outside/moved'))
print(sorted(f.nlst()), f.pwd())
)PY");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "RETR ../outside/secret.txt 550\n"
              "RETR /../outside/secret.txt 550\n"
              "RETR ..\\outside\\secret.txt 550\n"
              "RETR link/secret.txt 550\n"
              "RETR secret_link 550\n"
              "RETR /link/../link/secret.txt 550\n"
              "RETR a/../../outside/secret.txt 550\n"
              "STOR ../outside/new.txt 550\n"
              "STOR link/new.txt 553\n"
              "STOR secret_link 553\n"
              "STOR ..\\new.txt 550\n"
              "CWD .. 550\nCWD /.. 550\nCWD link 550\nCWD ../outside 550\nMKD ../made 550\n"
              "MKD link/made 550\nDELE ../outside/secret.txt 550\nDELE link/secret.txt 550\n"
              "RNFR link/secret.txt 550\nSIZE secret_link 550\nMDTM ../outside/secret.txt 550\n"
              "RMD ../outside 550\nLIST link 550\nMLST link/secret.txt 550\nSTAT link 550\n"
              "CWD /etc 550\nRETR /etc/passwd 550\n"
              "RNTO 550\n"
              "['x.txt'] /\n");
    EXPECT_EQ(test::read_file(outside / "secret.txt"), "secret");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

// A FIFO in the folder is refused at once instead of holding a thread until a writer comes,
// and the session and the server go on serving.
TEST(LocalFtpServer, AFifoIsRefusedWithoutWaitingForAWriter) {
    test::LocalFtp server;
    server.start();
    const auto fifo = server.root / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    test::write_file(server.root / "scan.pdf", "scan");
    auto run = test::run_python(server.port, R"PY(
def retr(f, path):
    try:
        out = io.BytesIO(); f.retrbinary('RETR ' + path, out.write); return out.getvalue()
    except ftplib.all_errors as e:
        return str(e)[:3]
f = connect()
print(retr(f, 'pipe'), retr(f, 'pipe'), retr(f, 'scan.pdf'), code(f.sendcmd, 'NOOP'))
print(retr(connect(), 'scan.pdf'))
)PY");
    // An open left waiting for a writer is let go, so that a failure ends instead of hanging.
    if (const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); writer >= 0) {
        ::close(writer);
    }
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "550 550 b'scan' 200\nb'scan'\n");
}

// Data connections pair only with the control connection's peer: PORT/EPRT naming another
// address or a privileged port, and a passive connection from another address, are refused
// (127.0.0.2 is another loopback address).
TEST(LocalFtpServer, DataConnectionsOnlyWithTheControlPeer) {
    log::ScopedCapture capture;
    test::LocalFtp server;
    server.start();
    const std::string range = "allowed = range(" + std::to_string(server.passive_first) + ", " +
                              std::to_string(server.passive_first + 4) + ")\n";
    auto run = test::run_python(server.port, range + R"PY(
f = connect()
print(code(f.sendcmd, 'PORT 127,0,0,2,200,10'), code(f.sendcmd, 'EPRT |1|127.0.0.2|51210|'),
      code(f.sendcmd, 'EPRT |3|x|1|'), code(f.sendcmd, 'PORT 1,2,3'))
print(code(f.sendcmd, 'PORT 127,0,0,1,0,25'), code(f.sendcmd, 'EPRT |1|127.0.0.1|1023|'),
      code(f.sendcmd, 'PORT 127,0,0,1,4,0'))
host, port = f.makepasv()
print(host, port in allowed)
intruder = socket.socket(); intruder.bind(('127.0.0.2', 0)); intruder.connect((host, port))
own = socket.create_connection((host, port))
f.putcmd('NLST')
print(f.getresp()[:3])
print(own.recv(1000), f.voidresp()[:3])
try:
    print('intruder', intruder.recv(100))
except ConnectionResetError:
    print('intruder', b'')
ports = set()
for _ in range(8):
    ports.add(f.makepasv()[1])
print(ports <= set(allowed), len(ports))
)PY");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "500 500 522 501\n"
              "500 500 200\n"
              "127.0.0.1 True\n"
              "150\n"
              "b'' 226\n"
              "intruder b''\n"
              "True 4\n");
    EXPECT_EQ(capture.messages("VantoraHelper::ftp::server", log::Level::warn).size(), 5U);
}

TEST(LocalFtpServer, OverlongCommandLineIsRefusedAndClosed) {
    test::LocalFtp server;
    server.start();
    auto run = test::run_python(server.port, R"PY(
s = socket.create_connection((HOST, PORT)); r = s.makefile('rb')
print(r.readline().decode().strip())
s.sendall(b'USER ' + b'a' * 5000 + b'\r\n')
print(r.readline().decode().strip(), r.readline())
)PY");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "220 Vantora Agent FTP\n500 Command line too long. b''\n");
}

// ABOR in the middle of a download ends the transfer with 426 and 226; the session goes on.
TEST(LocalFtpServer, AborEndsARunningTransfer) {
    test::LocalFtp server;
    server.start();
    {
        std::ofstream big(server.root / "big.bin");
        big.seekp(512LL * 1024 * 1024 - 1);
        big.put('\0');
    }
    auto run = test::run_python(server.port, R"PY(
f = connect()
conn = f.transfercmd('RETR big.bin')
conn.recv(1024)
print(f.abort()[:3])
print(f.getresp()[:3])
conn.close()
print(f.sendcmd('NOOP')[:3])
)PY");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "426\n226\n200\n");
}
