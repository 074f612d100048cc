// The window's pages driven through X (xdotool clicks and typing) on the X server and session
// bus that run_window_tests.sh starts. The page probe prints each requested frame's items with
// their screen rectangles, so a control is found by its caption and clicked where it is drawn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"
#include "window_run.hpp"
#include "x11_windows.hpp"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantora::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using X11 = vantora::test::X11Windows;
using vantora::test::count_of;
using vantora::test::run_capture;

/// A position in points as the window's pixels: the X server's Xft.dpi ($VANTORA_TEST_DPI) sets
/// the desktop's scale, and the window draws its points at that scale.
std::string pixel(int points) {
    const char* dpi = std::getenv("VANTORA_TEST_DPI");
    const double scale = dpi ? std::atof(dpi) / 96 : 1.0;
    return std::to_string(std::lround(points * scale));
}

/// One drawn item of a frame, as the probe prints it.
struct Item {
    std::string kind;
    std::string label;
    std::string value;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool enabled = true;
    bool checked = false;
};

class Frame {
  public:
    explicit Frame(std::vector<Item> items, Clock::time_point drawn = {})
        : m_items(std::move(items)), m_drawn(drawn) {}
    /// When the probe drew it.
    Clock::time_point drawn() const { return m_drawn; }
    const Item* find(const std::string& label, const std::string& kind = "") const {
        for (const auto& item : m_items) {
            if (item.label == label && (kind.empty() || item.kind == kind)) {
                return &item;
            }
        }
        return nullptr;
    }
    bool has(const std::string& label, const std::string& kind = "") const {
        return find(label, kind) != nullptr;
    }
    const std::vector<Item>& items() const { return m_items; }
    bool has_kind(const std::string& kind) const {
        return std::any_of(m_items.begin(), m_items.end(),
                           [&](const Item& i) { return i.kind == kind; });
    }
    std::string dump() const {
        std::string out;
        for (const auto& item : m_items) {
            out += item.kind + " [" + item.label + "] [" + item.value + "] " +
                   std::to_string(int(item.x0)) + "," + std::to_string(int(item.y0)) +
                   (item.enabled ? "" : " disabled") + (item.checked ? " checked" : "") + "\n";
        }
        return out;
    }

  private:
    std::vector<Item> m_items;
    Clock::time_point m_drawn;
};

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

/// The page probe's own home and configuration folders, and a stand-in for the desktop's opener
/// that only writes down what it was asked to open.
void prepare_files(const fs::path& dir, WindowRun::Env& env) {
    for (auto sub : {"home", "xdg", "config", "bin"}) {
        fs::create_directories(dir / sub);
    }
    auto opener = dir / "bin" / "xdg-open";
    write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$VANTORA_TEST_OPENED\"\n");
    fs::permissions(opener, fs::perms::owner_all);
    env.insert({
        {"VANTORA_PAGES_CONFIG_DIR", (dir / "config").string()},
        {"HOME", (dir / "home").string()},
        {"XDG_CONFIG_HOME", (dir / "xdg").string()},
        {"PATH", (dir / "bin").string() + ":" + std::getenv("PATH")},
        {"VANTORA_TEST_OPENED", (dir / "opened.txt").string()},
        {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
    });
}

/// One run of the page probe with its own home, configuration, opener and command FIFO.
class PagesRun : public WindowRun {
  public:
    PagesRun()
        : WindowRun({.probe_variable = "VANTORA_PAGES_PROBE",
                     .prepare = prepare_files,
                     .start_limit = 20s,
                     .shown = Shown::titled}) {}
    ~PagesRun() {
        if (process().running()) {
            process().signal(SIGTERM);
            process().wait(10s);
        }
    }

    fs::path home() const { return dir() / "home"; }
    fs::path xdg() const { return dir() / "xdg"; }
    fs::path opened_file() const { return dir() / "opened.txt"; }
    fs::path config_json() const { return dir() / "config" / "config.json"; }

    Window started(X11& x) {
        m_window = WindowRun::started(x);
        // The whole Hangul block is baked after the first frame; wait for it so pictures and
        // texts do not change under the test.
        EXPECT_TRUE(wait_for_log("한글 전체 글꼴 준비 완료", 20s)) << log();
        return m_window;
    }

    /// The items of the next frame drawn after now (frames come at least once a second).
    Frame frame() {
        int n = ++m_snapshots;
        send("snapshot");
        return snapshot(n);
    }

    /// The items of the frame drawn last: what the window shows right now.
    Frame last_frame() {
        int n = ++m_snapshots;
        send("last");
        return snapshot(n);
    }

    Frame snapshot(int n) {
        std::string end = "PROBE snapshot " + std::to_string(n) + " end";
        EXPECT_TRUE(wait_for_log(end, 5s)) << log();
        auto text = log();
        std::string begin = "PROBE snapshot " + std::to_string(n) + " begin ";
        auto begin_at = text.find(begin);
        auto end_at = text.find(end);
        std::vector<Item> items;
        if (begin_at == std::string::npos || end_at == std::string::npos) {
            return Frame(items);
        }
        auto drawn = Clock::time_point(
            std::chrono::milliseconds(std::atoll(text.c_str() + begin_at + begin.size())));
        std::istringstream lines(text.substr(begin_at, end_at - begin_at));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("PROBE item\t", 0) != 0) {
                continue;
            }
            std::vector<std::string> fields;
            std::istringstream parts(line);
            std::string part;
            while (std::getline(parts, part, '\t')) {
                fields.push_back(part);
            }
            if (fields.size() < 6) {
                continue;
            }
            Item item{
                .kind = fields[1], .label = unescape(fields[2]), .value = unescape(fields[3])};
            std::istringstream(fields[4]) >> item.x0 >> item.y0 >> item.x1 >> item.y1;
            int enabled = 1, checked = 0;
            std::istringstream(fields[5]) >> enabled >> checked;
            item.enabled = enabled != 0;
            item.checked = checked != 0;
            items.push_back(item);
        }
        return Frame(items, drawn);
    }

    /// Waits until a frame satisfies `predicate` (frames come at least once a second).
    std::optional<Frame> frame_where(const std::function<bool(const Frame&)>& predicate,
                                     std::chrono::milliseconds limit = 5s) {
        auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            auto f = frame();
            if (predicate(f)) {
                return f;
            }
        }
        return std::nullopt;
    }

    /// Clicks the middle of the item labelled `label`, then (unless `stay`) moves the pointer off
    /// the window. Returns the time just before the click.
    Clock::time_point click(const std::string& label, const std::string& kind = "",
                            bool stay = false) {
        auto f = frame();
        const Item* item = f.find(label, kind);
        EXPECT_NE(item, nullptr) << label << "\n" << f.dump();
        auto before = Clock::now();
        if (item) {
            click_at(int((item->x0 + item->x1) / 2), int((item->y0 + item->y1) / 2), stay);
        }
        return before;
    }
    /// Clicks at (x, y) in points: the window's pixels are points times the desktop's scale.
    void click_at(int x, int y, bool stay = false) {
        run_capture("xdotool mousemove --window " + std::to_string(m_window) + " " + pixel(x) +
                    " " + pixel(y) + " sleep 0.1 click 1" +
                    (stay ? "" : " sleep 0.1 mousemove 1000 700"));
    }

    /// Replaces the content of the text field `label` by typing `text`.
    void type_into(const std::string& label, const std::string& text) {
        auto f = frame();
        const Item* item = f.find(label, "field");
        ASSERT_NE(item, nullptr) << f.dump();
        int x = int((item->x0 + item->x1) / 2);
        int y = int((item->y0 + item->y1) / 2);
        run_capture(
            "xdotool mousemove --window " + std::to_string(m_window) + " " + pixel(x) + " " +
            pixel(y) +
            " click 1 sleep 0.2 key --delay 30 ctrl+a BackSpace sleep 0.1 type --delay 30 -- '" +
            text + "'");
        std::this_thread::sleep_for(200ms);
    }

    std::string config_line() {
        auto before = count_of(log(), "PROBE config ");
        send("config");
        EXPECT_TRUE(wait_for_log("PROBE config ", 5s, before + 1));
        auto text = log();
        auto at = text.rfind("PROBE config ");
        return text.substr(at, text.find('\n', at) - at);
    }

    Window window() const { return m_window; }

  private:
    Window m_window = None;
    int m_snapshots = 0;
};

/// Screenshots go to VANTORA_PAGES_SCREENSHOTS when set (the README's pictures), else nowhere.
void screenshot(Window w, const std::string& name) {
    const char* dir = std::getenv("VANTORA_PAGES_SCREENSHOTS");
    if (!dir) {
        return;
    }
    std::this_thread::sleep_for(300ms);
    run_capture("import -window " + std::to_string(w) + " '" + (fs::path(dir) / name).string() +
                "'");
}

/// Every item of the frame lies inside the 398 by 485 window, and the page's items end above the
/// footer's (the status line, GUID, IP and WANIP), so nothing is cut off or covered.
void expect_fits(const Frame& f) {
    auto in_footer = [](const Item& i) {
        return i.kind == "status" || i.label.rfind("GUID: ", 0) == 0 ||
               i.label.rfind("IP: ", 0) == 0 || i.label.rfind("WANIP: ", 0) == 0;
    };
    float footer_top = 485;
    for (const auto& i : f.items()) {
        if (in_footer(i)) {
            footer_top = std::min(footer_top, i.y0);
        }
    }
    for (const auto& i : f.items()) {
        EXPECT_GE(i.x0, 0) << i.label;
        EXPECT_LE(i.x1, 398) << i.label;
        EXPECT_GE(i.y0, 0) << i.label;
        EXPECT_LE(i.y1, 485) << i.label;
        if (!in_footer(i)) {
            EXPECT_LE(i.y1, footer_top) << i.kind << " [" << i.label << "] runs into the footer\n"
                                        << f.dump();
        }
    }
}

class PagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(WindowRun::probe_binary("VANTORA_PAGES_PROBE").empty())
            << "VANTORA_PAGES_PROBE not set";
        ASSERT_NE(m_x.display(), nullptr) << "no X server (run through run_window_tests.sh)";
        m_window = m_run.started(m_x);
        ASSERT_NE(m_window, None);
    }
    void TearDown() override {
        m_run.process().signal(SIGTERM);
        EXPECT_EQ(m_run.process().wait(10s), 0) << m_run.log();
    }

    /// The FTP page, opened from the home page.
    void open_ftp_page() {
        m_run.click("menu_ftp.png", "picture");
        ASSERT_TRUE(m_run.frame_where([](const Frame& f) { return f.has("FTP Server", "text"); }))
            << m_run.log();
    }

    X11 m_x;
    PagesRun m_run;
    Window m_window = None;
};

TEST_F(PagesTest, PagesNavigateAndTheFtpFormIsReloadedFromTheConfigurationEachTime) {
    auto home = m_run.frame();
    for (const char* label : {"365일 복합기 서비스 시스템", "입니다.", "(X)", "Version: 1.0.6",
                              "WANIP: ...", "GUID: 0f0e0d0c-0b0a-4908-8706-050403020100"}) {
        EXPECT_TRUE(home.has(label)) << label << "\n" << home.dump();
    }
    EXPECT_FALSE(home.has("◀"));
    // The three pictures, 105 by 72 with 8 between them, centred in the 366 points of the panel.
    const Item* first = home.find("menu_complaint.png");
    const Item* second = home.find("menu_ftp.png");
    const Item* third = home.find("menu_scan.png");
    ASSERT_TRUE(first && second && third) << home.dump();
    EXPECT_FLOAT_EQ(first->x0, 33.5f);  // 16 + (366 - 331) / 2
    EXPECT_FLOAT_EQ(first->x1 - first->x0, 105);
    EXPECT_FLOAT_EQ(first->y1 - first->y0, 72);
    EXPECT_FLOAT_EQ(second->x0 - first->x1, 8);
    EXPECT_FLOAT_EQ(third->x0 - second->x1, 8);
    m_run.send("wanip 203.0.113.9");
    EXPECT_TRUE(m_run.frame_where([](const Frame& f) { return f.has("WANIP: 203.0.113.9"); }));
    screenshot(m_window, "screenshot-home.png");

    m_run.send("set user first user");
    m_run.send("set path /srv/first");
    open_ftp_page();
    auto ftp = m_run.frame();
    ASSERT_NE(ftp.find("USER", "field"), nullptr) << ftp.dump();
    EXPECT_EQ(ftp.find("USER", "field")->value, "first user");
    EXPECT_EQ(ftp.find("PASS", "field")->value, "**");  // "pw", masked
    EXPECT_EQ(ftp.find("PORT", "field")->value, "2121");
    EXPECT_EQ(ftp.find("PATH", "field")->value, "/srv/first");
    EXPECT_TRUE(ftp.find("USER", "field")->enabled);
    EXPECT_TRUE(ftp.has("FTP 서비스 시작", "button"));
    EXPECT_TRUE(ftp.has("◀"));
    EXPECT_FALSE(ftp.has("✕"));
    screenshot(m_window, "screenshot-ftp.png");

    // An edit that is not saved is dropped by the reload when the page is opened again.
    m_run.type_into("USER", "edited");
    EXPECT_EQ(m_run.frame().find("USER", "field")->value, "edited");
    m_run.send("set user second user");
    m_run.click("◀");
    ASSERT_TRUE(m_run.frame_where([](const Frame& f) { return f.has("menu_ftp.png"); }));
    open_ftp_page();
    EXPECT_EQ(m_run.frame().find("USER", "field")->value, "second user");

    m_run.click("⚙");
    auto settings =
        m_run.frame_where([](const Frame& f) { return f.has("로그인 시 자동 시작", "check"); });
    ASSERT_TRUE(settings) << m_run.log();
    EXPECT_FALSE(settings->find("로그인 시 자동 시작")->checked);
    screenshot(m_window, "screenshot-settings.png");
    m_run.click("◀");
    EXPECT_TRUE(m_run.frame_where([](const Frame& f) { return f.has("menu_scan.png"); }));
}

TEST_F(PagesTest, APageSwitchIsOnScreenAtOnceNotAtTheNextRepaintTick) {
    // The click switches the page half-way through a frame; the loop must draw again at once.
    // Without that the old top row stays until the once-a-second repaint, which 400 ms after
    // the click it would still be in most of these 16 switches. The pointer stays where it
    // clicked, so no later input can hide a missing frame.
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        m_run.click("⚙", "", true);
        std::this_thread::sleep_for(400ms);
        auto settings = m_run.last_frame();
        EXPECT_TRUE(settings.has("◀")) << settings.dump();
        EXPECT_TRUE(settings.has("로그인 시 자동 시작", "check")) << settings.dump();
        m_run.click("◀", "", true);
        std::this_thread::sleep_for(400ms);
        auto home = m_run.last_frame();
        EXPECT_FALSE(home.has("◀")) << home.dump();
        EXPECT_TRUE(home.has("menu_ftp.png")) << home.dump();
    }
}

TEST_F(PagesTest, StartSavesTheFormTrimmedWithThePortOnlyWhenItReads) {
    m_run.send("set user   scanner one  ");
    m_run.send("set pass  p w ");
    m_run.send("set path   /srv/scans  ");
    m_run.send("set port 1000");
    open_ftp_page();
    struct Case {
        std::string entry;
        unsigned stored;
        bool port_1000_first;  // else the stored port is the one the previous case left
    };
    const Case cases[] = {{"+2121", 2121, false},
                          {"2121 ", 2121, true},
                          {"-1", 2121, false},
                          {"70000", 2121, false},
                          {"21a", 2121, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("PORT entry [" + c.entry + "]");
        if (c.port_1000_first) {
            m_run.send("set port 1000");  // the form buffers stay as they are
        }
        m_run.type_into("PORT", c.entry);
        ASSERT_EQ(m_run.frame().find("PORT", "field")->value, c.entry);
        auto started = "PROBE receiver local started port=" + std::to_string(c.stored);
        auto starts = count_of(m_run.log(), started);
        auto stops = count_of(m_run.log(), "PROBE receiver local stopped");
        m_run.click("FTP 서비스 시작", "button");
        ASSERT_TRUE(m_run.wait_for_log(started, 5s, starts + 1)) << m_run.log();
        auto config = m_run.config_line();
        EXPECT_NE(config.find("user=[scanner one]"), std::string::npos) << config;
        EXPECT_NE(config.find("pass=[ p w ]"), std::string::npos) << config;
        EXPECT_NE(config.find("secret=[ p w ]"), std::string::npos) << config;
        EXPECT_NE(config.find("path=[/srv/scans]"), std::string::npos) << config;
        EXPECT_NE(config.find("port=" + std::to_string(c.stored) + " "), std::string::npos)
            << config;
        auto json = read_file(m_run.config_json());
        EXPECT_NE(json.find("\"port\": " + std::to_string(c.stored)), std::string::npos) << json;
        // Running: the form is read-only and the buffers are unchanged.
        auto running = m_run.frame_where([](const Frame& f) {
            return f.has("FTP 서비스 정지", "button") && f.has("● FTP 서비스 실행 중");
        });
        ASSERT_TRUE(running);
        EXPECT_FALSE(running->find("PORT", "field")->enabled);
        EXPECT_EQ(running->find("PORT", "field")->value, c.entry);
        EXPECT_EQ(running->find("USER", "field")->value, "  scanner one  ");
        EXPECT_TRUE(m_run.frame_where(
            [](const Frame& f) { return f.has("로컬 FTP 서버 시작됨", "status"); }));

        m_run.click("FTP 서비스 정지", "button");
        ASSERT_TRUE(m_run.frame_where([](const Frame& f) {
            return f.has("FTP 서비스 시작", "button") && f.has("로컬 FTP 정지", "status");
        }));
        EXPECT_TRUE(m_run.wait_for_log("PROBE receiver local stopped", 5s, stops + 1));
    }
}

TEST_F(PagesTest, TheModeBlockFollowsTasksAndCloudFtpLocksTheFormUntilStopped) {
    open_ftp_page();
    // A start made by a task (as the restore at start-up does) shows without any input.
    auto sent = Clock::now();
    m_run.send("task local");
    ASSERT_TRUE(
        m_run.frame_where([](const Frame& f) { return f.has("● FTP 서비스 실행 중"); }, 3s));
    EXPECT_LT(Clock::now() - sent, 2500ms);

    auto is_polling = [](const Frame& f) {
        return f.has("● CloudFTP 실행 중 (10초마다 폴링)") && f.has("✕", "button");
    };
    m_run.send("task cloud");
    auto polling = m_run.frame_where(is_polling, 3s);
    ASSERT_TRUE(polling) << m_run.log();
    expect_fits(*polling);
    EXPECT_TRUE(polling->has("FTP 폼 읽기 전용 — 정지는 상단 X 버튼"));
    EXPECT_TRUE(polling->find("Use Cloud FTP Service", "check")->checked);
    for (const char* field : {"USER", "PASS", "PORT", "PATH"}) {
        EXPECT_FALSE(polling->find(field, "field")->enabled) << field;
    }
    EXPECT_TRUE(
        m_run.wait_for_log("PROBE receiver local stopped"));  // CloudFTP stopped local FTP first
    m_run.type_into("USER", "typed");
    EXPECT_EQ(m_run.frame().find("USER", "field")->value, "scanner")
        << "a read-only field took input";

    // The red cross stops CloudFTP.
    m_run.click("✕", "button");
    auto idle = m_run.frame_where([](const Frame& f) {
        return f.has("FTP 서비스 시작", "button") && f.has("CloudFTP 정지", "status");
    });
    ASSERT_TRUE(idle) << m_run.log();
    EXPECT_FALSE(idle->has("✕"));
    EXPECT_FALSE(idle->find("Use Cloud FTP Service", "check")->checked);
    EXPECT_TRUE(idle->find("USER", "field")->enabled);
    EXPECT_TRUE(m_run.wait_for_log("PROBE receiver cloud stopped", 5s, 1));
    EXPECT_NE(m_run.config_line().find("cloud=0"), std::string::npos);

    // So does clearing the box.
    m_run.send("task cloud");
    ASSERT_TRUE(m_run.frame_where(is_polling, 3s));
    m_run.click("Use Cloud FTP Service", "check");
    ASSERT_TRUE(
        m_run.frame_where([](const Frame& f) { return f.has("FTP 서비스 시작", "button"); }));
    EXPECT_TRUE(m_run.wait_for_log("PROBE receiver cloud stopped", 5s, 2));

    // Ticking it asks for an account; the account is shown and polling starts from its button.
    m_run.click("Use Cloud FTP Service", "check");
    auto ready =
        m_run.frame_where([](const Frame& f) { return f.has("CloudFTP 수신 시작", "button"); });
    ASSERT_TRUE(ready) << m_run.log();
    EXPECT_TRUE(ready->has("FTP 호스트: ftp.cloud.test"));
    EXPECT_TRUE(ready->has("USER: cloud-user"));
    EXPECT_TRUE(ready->has("CloudFTP 계정이 발급되었습니다. 복합기에 아래 정보를 입력하세요"));
    EXPECT_TRUE(ready->find("Use Cloud FTP Service", "check")->checked);
    auto announced = m_run.frame_where(
        [](const Frame& f) { return f.has("CloudFTP 계정이 발급되었습니다", "status"); });
    ASSERT_TRUE(announced);
    // The tallest page, with a status line: every row still shows, above the footer (a frame
    // later: the frame in which the footer grew is the one that learns the new spacing).
    std::this_thread::sleep_for(300ms);
    auto tallest = m_run.frame();
    EXPECT_TRUE(tallest.has("이용약관")) << tallest.dump();
    EXPECT_TRUE(tallest.has("CloudFTP 수신 시작", "button")) << tallest.dump();
    expect_fits(tallest);
    screenshot(m_window, "screenshot-ftp-cloud.png");
    m_run.click("CloudFTP 수신 시작", "button");
    EXPECT_TRUE(m_run.frame_where([&](const Frame& f) {
        return is_polling(f) && f.has("CloudFTP 폴링 시작 (10초 주기)", "status");
    })) << m_run.log();
    m_run.click("✕", "button");
    ASSERT_TRUE(
        m_run.frame_where([](const Frame& f) { return f.has("FTP 서비스 시작", "button"); }));

    // A failed account request says so in two lines.
    m_run.send("account fail");
    m_run.click("Use Cloud FTP Service", "check");
    auto failed = m_run.frame_where([](const Frame& f) {
        return f.has("아이디 생성에 실패했습니다\n다시 한번 시도해 주세요", "status");
    });
    ASSERT_TRUE(failed) << m_run.log();
    // The two-line status makes the footer taller; the check-box row moves up, not under it.
    std::this_thread::sleep_for(300ms);
    expect_fits(m_run.frame());
    EXPECT_FALSE(failed->find("Use Cloud FTP Service", "check")->checked);

    // The terms page goes to the desktop's opener.
    m_run.click("이용약관", "button");
    EXPECT_TRUE(eventually([&] {
        return read_file(m_run.opened_file()) == "https://127.0.0.1/cloudftpterm\n";
    })) << read_file(m_run.opened_file());
}

TEST_F(PagesTest, LaunchAtLoginBoxStoresTheWishAndTheStatusLineGoesAfterThreeSeconds) {
    m_run.click("⚙");
    ASSERT_TRUE(
        m_run.frame_where([](const Frame& f) { return f.has("로그인 시 자동 시작", "check"); }));
    auto entry = m_run.xdg() / "autostart" / "kr.vantora.VantoraHelper.desktop";
    const std::string enabled_text = "로그인 시 자동 시작이 설정되었습니다";

    auto before = m_run.click("로그인 시 자동 시작", "check");
    auto clicked = Clock::now();
    ASSERT_TRUE(
        m_run.frame_where([&](const Frame& f) { return f.has(enabled_text, "status"); }, 2s));
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_NE(m_run.config_line().find("launch=1"), std::string::npos);
    EXPECT_NE(read_file(m_run.config_json()).find("\"launch_at_login\": true"), std::string::npos);
    // Frames come about once a second with no input at all: the message is seen until about
    // three seconds after the click and is gone in the first frame after that.
    std::optional<Clock::time_point> last_seen;
    std::optional<Clock::time_point> first_gone;
    while (!first_gone && Clock::now() < clicked + 8s) {
        auto f = m_run.frame();
        if (f.has(enabled_text, "status")) {
            last_seen = f.drawn();
            EXPECT_TRUE(f.find("로그인 시 자동 시작")->checked);
        } else {
            first_gone = f.drawn();
        }
    }
    ASSERT_TRUE(last_seen && first_gone);
    EXPECT_GT(*last_seen - before, 1800ms);
    EXPECT_GE(*first_gone - before, 3000ms);
    EXPECT_LT(*first_gone - clicked, 4500ms);

    m_run.click("로그인 시 자동 시작", "check");
    EXPECT_TRUE(m_run.frame_where(
        [](const Frame& f) { return f.has("자동 시작이 해제되었습니다", "status"); }));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_NE(m_run.config_line().find("launch=0"), std::string::npos);

    // A login item that cannot be written: the failure text, and the wish stays stored.
    fs::remove_all(m_run.xdg() / "autostart");
    write_file(m_run.xdg() / "autostart", "not a folder");
    m_run.click("로그인 시 자동 시작", "check");
    EXPECT_TRUE(m_run.frame_where([](const Frame& f) {
        return f.has("자동 시작 설정 실패 — 시스템 설정 > 로그인 항목에서 확인하세요", "status");
    }));
    EXPECT_NE(m_run.config_line().find("launch=1"), std::string::npos);
}

TEST_F(PagesTest, ScanFolderAndServiceRequestPictures) {
    m_run.click("menu_scan.png", "picture");
    EXPECT_TRUE(eventually([&] { return fs::is_directory(m_run.home() / "Scans"); }));
    EXPECT_TRUE(eventually([&] {
        return read_file(m_run.opened_file()) == (m_run.home() / "Scans").string() + "\n";
    })) << read_file(m_run.opened_file());
    EXPECT_FALSE(m_run.frame().has_kind("status")) << "the scan folder sets no status";

    m_run.click("menu_complaint.png", "picture");
    EXPECT_TRUE(m_run.frame_where(
        [](const Frame& f) { return f.has("소모품 신청 창을 열었습니다", "status"); }));
    X11& x = m_x;
    // The window belongs to the mini browser process the agent started.
    EXPECT_TRUE(eventually(
        [&] {
            auto children = child_processes(m_run.process().pid());
            return children.size() == 1 &&
                   x.shown(children.front(), "고장·소모품 신청").size() == 1;
        },
        20s))
        << m_run.log();
}

}  // namespace
}  // namespace vantora::test
