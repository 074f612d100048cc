// Names from clients that send CP949 (many Korean copiers) are stored in UTF-8 and sent back in
// the client's own bytes; nothing that arrived before is lost or made unreachable.
#include "ftp/client_names.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "ftp/filesystem_storage.hpp"
#include "ftp_fixture.hpp"

using namespace vantora;
namespace fs = std::filesystem;

namespace {

// CP949 bytes of the Korean names used below.
const std::string k_sales_cp949 = "\xBF\xB5\xBE\xF7\xBA\xCE";  // 영업부
const std::string k_scan_cp949 = "\xBD\xBA\xC4\xB5";           // 스캔
const std::string k_old_cp949 = "\xC0\xCC\xC0\xFC";            // 이전

}  // namespace

// The session's charset, step by step: what each sent name is read as, and how a stored name is
// sent back.
TEST(ClientNames, ReadsEachSessionInOneCharset) {
    struct Step {
        std::string opts;  // "on" / "off" before the name, or ""
        std::string sent;
        std::string read;
        ftp::NameCharset after;
    };
    using enum ftp::NameCharset;
    const std::vector<Step> steps = {
        {"", "scan.pdf", "scan.pdf", utf8},
        {"", "스캔.pdf", "스캔.pdf", utf8},
        // C4 A1 is UTF-8 for "ġ" and CP949 for "치": a UTF-8 session reads the first.
        {"", "\xC4\xA1", "\xC4\xA1", utf8},
        {"", "caf\xE9.pdf", "caf\xE9.pdf", utf8},  // Latin-1: neither, kept as sent
        {"", "/" + k_sales_cp949 + "/" + k_scan_cp949 + "_001.pdf", "/영업부/스캔_001.pdf", cp949},
        {"", "\xC4\xA1", "치", cp949},              // now known to be CP949
        {"", "caf\xE9.pdf", "caf\xE9.pdf", cp949},  // still kept as sent
        {"", "스캔", "스캔", cp949},                // UTF-8 that CP949 cannot read: as sent
        {"on", "\xC4\xA1", "\xC4\xA1", utf8},
        {"off", "\xC4\xA1", "치", cp949},
    };
    ftp::ClientNames names;
    for (const auto& step : steps) {
        if (!step.opts.empty()) {
            names.set_charset(step.opts == "on" ? utf8 : cp949);
        }
        EXPECT_EQ(names.from_client(step.sent), step.read) << step.sent;
        EXPECT_EQ(names.charset(), step.after) << step.sent;
    }
    // Sent back part by part: each part CP949 can represent in its bytes, any other as stored.
    EXPECT_EQ(names.to_client("/영업부/" + k_old_cp949 + "/caf\xE9/😀/스캔.pdf"),
              "/" + k_sales_cp949 + "/" + k_old_cp949 + "/caf\xE9/😀/" + k_scan_cp949 + ".pdf");
    names.set_charset(utf8);
    EXPECT_EQ(names.to_client("/영업부/스캔.pdf"), "/영업부/스캔.pdf");
}

// The first non-UTF-8 name of a session: CP949 only when it is likely Korean. A pair whose lead
// is a Latin-1 capital (C0 to C6) and whose trail an ASCII letter is also Latin-1 text, so a name
// made only of such pairs stays as sent, whichever of the two it was meant as.
TEST(ClientNames, SwitchesOnlyForNamesThatAreLikelyKorean) {
    struct Case {
        std::string sent;
        std::string read;  // "" when kept as sent
    };
    const std::vector<Case> cases = {
        // Korean: KS X 1001 pairs, extension syllables (leads 81 to C6) and a mix.
        {k_scan_cp949 + "_001.pdf", "스캔_001.pdf"},
        {"\x81\x41", "갂"},
        {"\x8C\x63\xB9\xE6.pdf", "똠방.pdf"},
        {"\x9B\x58", "쌰"},
        {"\xC4\x70" + k_scan_cp949, "훡스캔"},
        {"/" + k_sales_cp949 + "/\xC1\x64.pdf", "/영업부/햏.pdf"},
        // Latin-1, or Korean made only of pairs that Latin-1 reads too.
        {"\xC4pfel.pdf", ""},         // Äpfel.pdf, CP949 "훡fel.pdf"
        {"\xC4rger \xC5sa.pdf", ""},  // Ärger Åsa.pdf
        {"\xC0La_\xC1"
         "Bc.pdf",
         ""},  // ÀLa_ÁBc.pdf
        {"/\xC4pfel/scan.pdf", ""},
        {"\xC1\x64\xC1\x64", ""},  // 햏햏
        {"\xC7"
         "ava.pdf",
         ""},  // Çava.pdf: not CP949 at all
        {"\xDC"
         "ber.pdf",
         ""},  // Über.pdf
    };
    for (const auto& c : cases) {
        ftp::ClientNames names;
        EXPECT_EQ(names.from_client(c.sent), c.read.empty() ? c.sent : c.read) << c.sent;
        EXPECT_EQ(names.charset(),
                  c.read.empty() ? ftp::NameCharset::utf8 : ftp::NameCharset::cp949)
            << c.sent;
    }
    // A session already in CP949 reads every name it can as CP949, these too.
    ftp::ClientNames names;
    names.set_charset(ftp::NameCharset::cp949);
    EXPECT_EQ(names.from_client("\xC4pfel.pdf"), "훡fel.pdf");
}

// Which stored name each part of a CP949 path reaches: the readable one unless only a file or
// folder under the raw bytes exists.
TEST(ClientNames, StoredPathPrefersReadableNamesAndFindsRawOnes) {
    test::TempDir dir;
    ftp::FileSystemStorage storage(dir.path());
    fs::create_directories(dir.path() / k_old_cp949);  // left by an earlier version
    test::write_file(dir.path() / k_old_cp949 / (k_scan_cp949 + ".pdf"), "old");
    fs::create_directories(dir.path() / "영업부");       // stored readably
    fs::create_directories(dir.path() / k_sales_cp949);  // and under raw bytes too
    struct Case {
        std::string read;
        std::string sent;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"/이전/스캔.pdf", "/" + k_old_cp949 + "/" + k_scan_cp949 + ".pdf",
         "/" + k_old_cp949 + "/" + k_scan_cp949 + ".pdf"},
        {"/이전/new.pdf", "/" + k_old_cp949 + "/new.pdf", "/" + k_old_cp949 + "/new.pdf"},
        {"/이전/스캔_2.pdf", "/" + k_old_cp949 + "/" + k_scan_cp949 + "_2.pdf",
         "/" + k_old_cp949 + "/스캔_2.pdf"},
        {"/영업부", "/" + k_sales_cp949, "/영업부"},
        {"/스캔/a", "/" + k_scan_cp949 + "/a", "/스캔/a"},
        {"/", "/", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ftp::stored_path(storage, c.read, c.sent), c.stored) << c.read;
    }
}

// A copier speaking CP949 through python's ftplib: every command that names something reaches
// the same UTF-8 name, replies and listings come back in its own bytes, and the next client
// (UTF-8) is unaffected.
TEST(ClientNames, Cp949ClientStoresReadableNamesAndFindsThemAgain) {
    test::LocalFtp server;
    server.start();
    fs::create_directories(server.root / k_old_cp949);
    test::write_file(server.root / k_old_cp949 / (k_scan_cp949 + ".pdf"), "left before");
    auto run = test::run_python(server.port, R"PY(
f = connect(encoding='cp949')
print(f.mkd('영업부'), f.cwd('영업부'), f.pwd())
f.storbinary('STOR 스캔_001.pdf', io.BytesIO(b'%PDF scan'))
f.storbinary('APPE 스캔_001.pdf', io.BytesIO(b' more'))
print(f.size('스캔_001.pdf'), len(f.sendcmd('MDTM 스캔_001.pdf')))
out = io.BytesIO(); f.retrbinary('RETR 스캔_001.pdf', out.write); print(out.getvalue())
print(f.nlst(), f.sendcmd('MLST 스캔_001.pdf').split('\n')[1].split(' ')[-1])
lines = []; f.retrlines('LIST', lines.append); print(lines[0].split(' ')[-1])
print(f.rename('스캔_001.pdf', '보관.pdf'), code(f.size, '스캔_001.pdf'), f.size('보관.pdf'))
f.storbinary('STOR 삭제.pdf', io.BytesIO(b'x')); print(f.delete('삭제.pdf'))
print(f.size('/이전/스캔.pdf'), f.cwd('/이전'), f.pwd())
f.storbinary('STOR 새.pdf', io.BytesIO(b'new')); print(sorted(f.nlst()))
f.quit()
g = connect()
g.storbinary('STOR 스캔_002.pdf', io.BytesIO(b'utf8'))
print(g.nlst('/영업부'), g.sendcmd('OPTS UTF8 OFF'), g.size('/영업부/보관.pdf'))
h = connect(encoding='latin-1')
h.storbinary('STOR Äpfel.pdf', io.BytesIO(b'apfel'))
h.storbinary('STOR café.pdf', io.BytesIO(b'latin')); print(h.nlst('café.pdf'))
)PY");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "/영업부 250 Directory successfully changed. /영업부\n"
              "14 18\n"
              "b'%PDF scan more'\n"
              "['스캔_001.pdf'] /영업부/스캔_001.pdf\n"
              "스캔_001.pdf\n"
              "250 Rename successful. 550 14\n"
              "250 Delete operation successful.\n"
              "11 250 Directory successfully changed. /이전\n"
              "['새.pdf', '스캔.pdf']\n"
              "['보관.pdf'] 200 UTF8 set to off; names are CP949. 14\n"
              "['café.pdf']\n");
    EXPECT_EQ(test::read_file(server.root / "영업부" / "보관.pdf"), "%PDF scan more");
    EXPECT_EQ(test::read_file(server.root / "caf\xE9.pdf"), "latin");
    EXPECT_EQ(test::read_file(server.root / "\xC4pfel.pdf"), "apfel");
    EXPECT_EQ(test::read_file(server.root / "스캔_002.pdf"), "utf8");
    EXPECT_EQ(test::read_file(server.root / k_old_cp949 / "새.pdf"), "new");
    EXPECT_FALSE(fs::exists(server.root / k_sales_cp949));
    EXPECT_FALSE(fs::exists(server.root / "영업부" / "삭제.pdf"));
}

// lftp told the server speaks CP949, and curl with CP949 bytes in its URL: folders and scans
// arrive under names `ls` shows readably, and lftp's listing shows them back.
TEST(ClientNames, LftpAndCurlInCp949) {
    test::LocalFtp server;
    server.start();
    test::write_file(server.dir.path() / "scan.pdf", "%PDF lftp");
    const std::string script =
        "set ftp:use-utf8 off; set ftp:charset cp949; set ftp:ssl-allow no;"
        " set net:max-retries 1; set net:timeout 10; open -u anonymous,guest 127.0.0.1:" +
        std::to_string(server.port) + "; mkdir 영업부; cd 영업부; put " +
        (server.dir.path() / "scan.pdf").string() + " -o 스캔_001.pdf; cls -1";
    auto lftp = test::run_client({"env", "LC_ALL=C.UTF-8", "lftp", "-c", script});
    EXPECT_EQ(lftp.status, 0) << lftp.output;
    EXPECT_EQ(lftp.output, "스캔_001.pdf\n");
    EXPECT_EQ(test::read_file(server.root / "영업부" / "스캔_001.pdf"), "%PDF lftp");

    auto curl =
        test::run_client({"curl", "-sS", "--user", "anonymous:x", "--ftp-create-dirs", "-T",
                          (server.dir.path() / "scan.pdf").string(),
                          server.url("/%BF%B5%BE%F7%BA%CE/%C0%CC%C0%FC/%BD%BA%C4%B5_003.pdf")});
    EXPECT_EQ(curl.status, 0) << curl.output;
    EXPECT_EQ(test::read_file(server.root / "영업부" / "이전" / "스캔_003.pdf"), "%PDF lftp");
}
