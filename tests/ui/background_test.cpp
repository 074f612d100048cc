/*
 * Exercises the background picture from HTTPS download to texture. A download task sends the raw
 * response bytes into a bounded PictureChannel; BackgroundState::intake empties that channel,
 * decodes the bytes and hands pixels to a TextureStore, here a fake that records the calls. The
 * intake tests fill the channel by hand, while the download tests run the task against a local
 * server and call intake themselves in the window's place. Log lines are compared word for word,
 * so a changed message breaks these tests.
 */
#include "ui/background.hpp"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <thread>

#include "https_peer.hpp"
#include "log/log.hpp"
#include "support.hpp"

namespace vantora::ui {
namespace {

using namespace std::chrono_literals;
using log::Level;

// The span only views the string's storage, so the string has to outlive every use of it. A
// temporary argument lasts just to the end of the full expression.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Callback for the stb writers, which may hand over one picture in several pieces; context is the
// std::string that collects them.
void append_to(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
}

/// A width x height picture: red left half, blue right half, opaque.
std::vector<std::uint8_t> halves(int width, int height) {
    // Starts zeroed, so the green channel needs no assignment below.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            auto* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            // Integer division puts the middle column of an odd width on the blue side: at width
            // 5, columns 0 and 1 are red, 2 to 4 blue.
            p[0] = x < width / 2 ? 255 : 0;
            p[2] = x < width / 2 ? 0 : 255;
            p[3] = 255;
        }
    }
    return rgba;
}

enum class Encoding { Png, Jpeg, Bmp };

// Gives the tests real files without fixtures on disk: the pixels from halves go through the stb
// writer for the wanted format and are gathered in memory.
std::string encode(Encoding encoding, int width, int height) {
    auto rgba = halves(width, height);
    std::string out;
    switch (encoding) {
        case Encoding::Png:
            // The last argument is the row stride in bytes, four for each pixel with no padding.
            stbi_write_png_to_func(append_to, &out, width, height, 4, rgba.data(), width * 4);
            break;
        case Encoding::Jpeg:
            // Quality 95 still loses a little, which is why the colour checks on decoded pictures
            // use limits instead of exact values.
            stbi_write_jpg_to_func(append_to, &out, width, height, 4, rgba.data(), 95);
            break;
        case Encoding::Bmp:
            stbi_write_bmp_to_func(append_to, &out, width, height, 4, rgba.data());
            break;
    }
    return out;
}

/// The smallest GIF (1x1, one colour) and a lossless WebP header: both real pictures.
const std::string k_gif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00"
    ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
    43);
// The explicit length is needed because the data holds NUL bytes, at which the plain C string
// constructor would stop.
const std::string k_webp(
    "RIFF\x1a\x00\x00\x00WEBPVP8L\x0d\x00\x00\x00\x2f\x00\x00\x00\x10\x07\x10\x11\x11\x88\x88\xfe"
    "\x07\x00",
    34);

/// Records what the intake uploads and frees instead of touching a GPU.
class FakeStore final : public TextureStore {
  public:
    // Copies the picture and its name so that a test can inspect them after intake has returned.
    Result<Texture, std::string> upload(const platform::RgbaImage& picture,
                                        std::string_view name) override {
        names.emplace_back(name);
        pictures.push_back(picture);
        // The counter goes up before use, so the first texture of a store has id 101, the next
        // 102. The expected ids below therefore also tell how many uploads have happened.
        return Texture{++m_next, picture.width, picture.height};
    }
    void release(const Texture& texture) override { released.push_back(texture.id); }

    std::vector<std::string> names;
    std::vector<platform::RgbaImage> pictures;
    // Ids in the order they were freed.
    std::vector<std::uintptr_t> released;

  private:
    std::uintptr_t m_next = 100;
};

/// A state whose queue the test fills directly.
struct Fixture {
    // Declared before the channel, which is built on its executor; members are destroyed in
    // reverse order, so the runtime goes last.
    runtime::Runtime runtime{1};
    std::shared_ptr<PictureChannel> channel =
        std::make_shared<PictureChannel>(runtime.executor(), k_picture_queue_capacity);
    // Shares the channel with the fixture: what deliver puts in, state.intake takes out.
    BackgroundState state{channel};
    FakeStore store;

    // try_send does not wait and fails on a full channel, so no more than k_picture_queue_capacity
    // pictures can be delivered between two intakes. The assertion leaves only this helper, not
    // the calling test.
    void deliver(std::string bytes) {
        ASSERT_TRUE(channel->try_send(boost::system::error_code{}, std::move(bytes)));
    }
};

TEST(BackgroundIntakeTest, RejectedBytesAreLoggedAndKeepTheBuiltInPicture) {
    // 24 bytes of markup, 74 letters, then a Hangul syllable cut by the 100-byte limit.
    const std::string html = "<!DOCTYPE html>\n<html>\r\n" + std::string(74, 'a') + "가나</html>";
    // 24 + 74 + 6 + 7 bytes. The first 98 are ASCII, so a cut at 100 keeps two of the three bytes
    // of the first syllable, and those show up as one replacement character in the expected
    // warning.
    ASSERT_EQ(html.size(), 111u);
    struct Case {
        std::string name;
        std::string bytes;
        std::string warning;
    };
    // The rows fail at three different stages: no body at all, bytes of no known format, and a
    // known format without a decoder. For unknown bytes the warning shows at most the first 12 in
    // hex, and line breaks in the quoted text are escaped.
    const Case cases[] = {
        {"empty body", "", "이미지 디코딩 실패: 응답 본문이 비어있음"},
        {"HTML page", html,
         "이미지 디코딩 실패: 이미지 포맷 추론 실패 (크기 111 bytes, 매직: [3C 21 44 4F 43 54 59 "
         "50 45 20 68 74], "
         "본문 앞 100자: \"<!DOCTYPE html>\\n<html>\\r\\n" +
             std::string(74, 'a') + "\xEF\xBF\xBD\")"},
        {"short text", "ok\r",
         "이미지 디코딩 실패: 이미지 포맷 추론 실패 (크기 3 bytes, 매직: [6F 6B 0D], 본문 앞 "
         "100자: \"ok\\r\")"},
        {"invalid UTF-8", "\xC3(\xFF",
         "이미지 디코딩 실패: 이미지 포맷 추론 실패 (크기 3 bytes, 매직: [C3 28 FF], 본문 앞 "
         "100자: \"\xEF\xBF\xBD(\xEF\xBF\xBD\")"},
        {"GIF", k_gif,
         "이미지 디코딩 실패: 이미지 디코딩 실패 (포맷 GIF): 이 포맷의 디코더가 없음"},
        {"WebP", k_webp,
         "이미지 디코딩 실패: 이미지 디코딩 실패 (포맷 WebP): 이 포맷의 디코더가 없음"},
        {"TIFF", std::string("II*\0\x08\0\0\0", 8),
         "이미지 디코딩 실패: 이미지 디코딩 실패 (포맷 TIFF): 이 포맷의 디코더가 없음"},
        {"ICO", std::string("\0\0\1\0\1\0", 6),
         "이미지 디코딩 실패: 이미지 디코딩 실패 (포맷 ICO): 이 포맷의 디코더가 없음"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture and a new capture for each row keep uploads and log lines of one case out
        // of the next.
        Fixture f;
        log::ScopedCapture capture;
        f.deliver(c.bytes);
        f.state.intake(f.store);
        // Comparing the whole list also proves that the warning is logged just once.
        EXPECT_EQ(capture.messages(k_background_target, Level::warn),
                  std::vector<std::string>{c.warning});
        EXPECT_TRUE(f.store.pictures.empty());
        EXPECT_FALSE(f.state.texture());
    }
}

TEST(BackgroundIntakeTest, TruncatedPngNamesTheFormatAndTheDecoderReason) {
    auto png = encode(Encoding::Png, 8, 8);
    // The PNG signature and the IHDR chunk take 33 bytes, so 40 bytes are enough to recognise the
    // format and its size but hold no complete pixel data.
    auto decoded = decode_background(bytes_of(png.substr(0, 40)));
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(decoded.error().starts_with("이미지 디코딩 실패 (포맷 PNG): ")) << decoded.error();
    // A longer text than the prefix means that a reason from the decoder follows it.
    EXPECT_GT(decoded.error().size(), std::string("이미지 디코딩 실패 (포맷 PNG): ").size());
}

TEST(BackgroundIntakeTest, PngJpegAndBmpBecomeTexturesOfTheirSize) {
    const std::pair<Encoding, std::string> cases[] = {
        {Encoding::Png, "PNG"}, {Encoding::Jpeg, "JPEG"}, {Encoding::Bmp, "BMP"}};
    for (const auto& [encoding, name] : cases) {
        SCOPED_TRACE(name);
        auto bytes = encode(encoding, 64, 32);
        // Detection is checked on its own first, so a wrong format name is not mistaken for a
        // decoding failure.
        auto format = detect_format(bytes_of(bytes));
        ASSERT_TRUE(format);
        EXPECT_EQ(format_name(*format), name);
        Fixture f;
        log::ScopedCapture capture;
        f.deliver(bytes);
        // No window size is passed here, and the picture is expected at its full 64x32.
        f.state.intake(f.store);
        ASSERT_EQ(f.store.pictures.size(), 1u);
        EXPECT_EQ(f.store.names, std::vector<std::string>{"vantora_background"});
        const auto& picture = f.store.pictures[0];
        EXPECT_EQ(picture.width, 64);
        EXPECT_EQ(picture.height, 32);
        ASSERT_EQ(picture.pixels.size(), 64u * 32 * 4);
        // Left half red, right half blue, opaque (JPEG within its loss).
        const auto* left = &picture.pixels[(16 * 64 + 8) * 4];
        // Columns 8 and 56 of row 16 lie well away from the colour change at column 32, where JPEG
        // would smear red and blue together.
        const auto* right = &picture.pixels[(16 * 64 + 56) * 4];
        EXPECT_GT(left[0], 230);
        EXPECT_LT(left[2], 25);
        EXPECT_GT(right[2], 230);
        EXPECT_LT(right[0], 25);
        EXPECT_EQ(left[3], 255);
        // Id 101 because each case has its own store, and this is its first upload.
        EXPECT_EQ(f.state.texture(), (Texture{101, 64, 32}));
        EXPECT_EQ(capture.messages(k_background_target, Level::debug),
                  std::vector<std::string>{"배경 이미지 텍스처 업데이트"});
        EXPECT_TRUE(capture.messages(k_background_target, Level::warn).empty());
    }
}

TEST(BackgroundIntakeTest, EveryWaitingBufferIsTakenAndTheLastGoodPictureWins) {
    Fixture f;
    f.deliver(encode(Encoding::Png, 10, 20));
    f.deliver(encode(Encoding::Bmp, 30, 40));
    // One call empties the channel: both pictures are uploaded in order, as 101 and 102, and the
    // second replaces the first.
    f.state.intake(f.store);
    EXPECT_EQ(f.state.texture(), (Texture{102, 30, 40}));
    EXPECT_EQ(f.store.released, std::vector<std::uintptr_t>{101})
        << "the replaced texture is freed";

    // A bad picture later leaves the good one in place; a later good one replaces it.
    f.deliver("<html>");
    f.state.intake(f.store);
    EXPECT_EQ(f.state.texture(), (Texture{102, 30, 40}));
    f.deliver(encode(Encoding::Jpeg, 5, 5));
    f.state.intake(f.store);
    // The id is 103, not 104, because the rejected markup never reached the store and used up no
    // id.
    EXPECT_EQ(f.state.texture(), (Texture{103, 5, 5}));
    EXPECT_EQ(f.store.released, (std::vector<std::uintptr_t>{101, 102}));

    f.state.intake(f.store);  // nothing waiting: nothing changes
    EXPECT_EQ(f.store.pictures.size(), 3u);
    // Gives up the texture but not the picture it was made from, which the next intake relies on.
    f.state.release_texture(f.store);
    EXPECT_FALSE(f.state.texture());
    EXPECT_EQ(f.store.released, (std::vector<std::uintptr_t>{101, 102, 103}));

    // A window shown again after giving up its GPU context: the last good picture comes back
    // from its kept bytes, without another download; then nothing more until the next one.
    f.state.intake(f.store);
    EXPECT_EQ(f.state.texture(), (Texture{104, 5, 5}));
    f.state.intake(f.store);
    // Three delivered pictures and one restored; the second intake after the release uploads
    // nothing more.
    EXPECT_EQ(f.store.pictures.size(), 4u);
}

TEST(BackgroundIntakeTest, APictureLargerThanTheWindowIsResampledToTheSizeItIsDrawnAt) {
    // The window at 100 % and at 200 % (796x970 pixels); a picture of 1600x800 is drawn 398
    // and 796 pixels wide. A smaller picture is uploaded as it is, and a new window size makes
    // the kept picture again from its full resolution.
    Fixture f;
    f.deliver(encode(Encoding::Png, 1600, 800));
    f.state.intake(f.store, {398, 485});
    // The scale is min(398/1600, 485/800) = 0.24875, which gives 398x199.
    EXPECT_EQ(f.state.texture(), (Texture{101, 398, 199}));
    // Resampled, not cropped: the left half still red, the right half blue.
    const auto& picture = f.store.pictures.back();
    // Row 100, column 50, red channel; the next check reads blue at column 350. A crop to the
    // first 398 source columns would be red throughout and fail there. The reference into the
    // store ends with the next upload, which may move the vector's elements.
    EXPECT_GT(picture.pixels[(100 * 398 + 50) * 4], 230);
    EXPECT_GT(picture.pixels[(100 * 398 + 350) * 4 + 2], 230);

    f.state.release_texture(f.store);
    // Nothing new was delivered, so this texture comes from the kept picture. Working from the
    // earlier 398x199 pixels would have lost detail; 1600x800 at 0.4975 gives 796x398.
    f.state.intake(f.store, {796, 970});
    EXPECT_EQ(f.state.texture(), (Texture{102, 796, 398}));

    f.deliver(encode(Encoding::Png, 300, 200));
    f.state.intake(f.store, {796, 970});
    // There would be room to enlarge it, but intake only shrinks; enlarging is left to drawing.
    EXPECT_EQ(f.state.texture(), (Texture{103, 300, 200}));
}

TEST(BackgroundGeometryTest, PicturesAreScaledToFitAndCentred) {
    // The origin is not zero, so a result that leaves out the window's own position fails.
    const Rect window{10, 20, 398, 485};
    struct Case {
        int width;
        int height;
        Rect expected;
    };
    // The scale is the smaller of the two side ratios. For 200x100 it is min(1.99, 4.85), giving
    // 398x199 with 143 left above and below; for 100x970 it is 0.5, giving 50x485 with 174 on each
    // side. A picture without width yields an empty rectangle at the window's centre.
    const Case cases[] = {
        {398, 485, {10, 20, 398, 485}},                       // the window's own proportions
        {796, 970, {10, 20, 398, 485}},                       // twice as large: shrunk
        {200, 100, {10, 20 + (485 - 199) / 2.0f, 398, 199}},  // wide: white above and below
        {100, 970, {10 + (398 - 50) / 2.0f, 20, 50, 485}},    // tall: white left and right
        {0, 10, {10 + 199, 20 + 242.5f, 0, 0}},
    };
    for (const auto& c : cases) {
        auto r = fit_centred(window, c.width, c.height);
        EXPECT_NEAR(r.x, c.expected.x, 0.01) << c.width << "x" << c.height;
        EXPECT_NEAR(r.y, c.expected.y, 0.01) << c.width << "x" << c.height;
        EXPECT_NEAR(r.width, c.expected.width, 0.01) << c.width << "x" << c.height;
        EXPECT_NEAR(r.height, c.expected.height, 0.01) << c.width << "x" << c.height;
    }
}

// ---- The download task against a real HTTPS server on loopback ----

class BackgroundDownloadTest : public ::testing::Test {
  protected:
    // Runs once before the first test's fixture exists, so the CA is already trusted when a peer
    // is contacted; the teardown undoes it for suites that run later in the same process.
    static void SetUpTestSuite() { test::trust_test_ca(); }
    static void TearDownTestSuite() { test::untrust_test_ca(); }

    // Goes through start_background, the entry that reads the address from the configuration, with
    // a retry pause short enough for a test.
    std::shared_ptr<BackgroundState> start(const std::string& address,
                                           std::chrono::milliseconds retry) {
        config::Config c;
        c.background_image_url = address;
        // This object ends when start returns, while the download carries on in the runtime.
        config::SharedConfig shared(c, nullptr);
        return start_background(runtime, shared, {.timeout = 5s, .retry_after = retry});
    }

    // Counts exact path matches among the requests the server has recorded so far.
    std::size_t requests_to(const std::string& path) {
        std::size_t n = 0;
        for (const auto& r : peer.requests()) {
            n += r.path == path;
        }
        return n;
    }

    // Declared before the runtime and so destroyed after it: the server is still there while the
    // runtime shuts down.
    test::HttpsPeer peer;
    runtime::Runtime runtime{2};
    log::ScopedCapture capture;
    FakeStore store;
};

TEST_F(BackgroundDownloadTest, A404IsRetriedUntilThePictureArrivesAndThenNeverFetchedAgain) {
    auto png = encode(Encoding::Png, 40, 30);
    // One answer for each request in turn: two failures, then the picture.
    peer.set_routes("/bg.png", {{.status = 404, .body = "gone", .content_type = "text/html"},
                                {.status = 404, .body = "gone", .content_type = "text/html"},
                                {.status = 200, .body = png, .content_type = "image/png"}});
    const auto url = peer.url("/bg.png");
    auto state = start(url, 150ms);
    // The task only fills the channel. Without the intake call in this loop no texture would ever
    // appear.
    ASSERT_TRUE(test::eventually([&] {
        state->intake(store);
        return state->texture().has_value();
    }));
    EXPECT_EQ(state->texture()->width, 40);
    EXPECT_EQ(state->texture()->height, 30);
    std::this_thread::sleep_for(600ms);  // four retry periods: no further request
    EXPECT_EQ(requests_to("/bg.png"), 3u);
    const auto failure = "배경 다운로드 실패 (" + url +
                         "): HTTP 404 Not Found (Content-Type: text/html) — 60초 후 재시도";
    // The order is part of the check. The first four lines come from the download task and the
    // last from intake, which can log it only after the bytes have arrived.
    EXPECT_EQ(capture.messages(k_background_target, Level::debug),
              (std::vector<std::string>{
                  failure, failure,
                  "배경 이미지 응답: " + std::to_string(png.size()) +
                      " bytes, Content-Type: image/png, URL: " + url,
                  "배경 이미지 다운로드 " + std::to_string(png.size()) + " 바이트 (" + url + ")",
                  "배경 이미지 텍스처 업데이트"}));
}

TEST_F(BackgroundDownloadTest, AnHtmlPageIsFetchedOnceAndRejectedByTheWindow) {
    // The content type does not stop the download; the body is delivered like a picture, and
    // intake turns it down by its bytes.
    peer.set_route("/bg", {.body = "<html>\n</html>", .content_type = "text/html; charset=utf-8"});
    auto state = start(peer.url("/bg"), 100ms);
    ASSERT_TRUE(test::eventually([&] {
        state->intake(store);
        return !capture.messages(k_background_target, Level::warn).empty();
    }));
    EXPECT_EQ(capture.messages(k_background_target, Level::warn),
              std::vector<std::string>{"이미지 디코딩 실패: 이미지 포맷 추론 실패 (크기 14 bytes, "
                                       "매직: [3C 68 74 6D 6C 3E 0A 3C "
                                       "2F 68 74 6D], 본문 앞 100자: \"<html>\\n</html>\")"});
    // Four retry periods: a picture that fails to decode does not make the task ask again, since
    // for the task the download succeeded.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(requests_to("/bg"), 1u);
    EXPECT_FALSE(state->texture());
}

TEST_F(BackgroundDownloadTest, FailureTexts) {
    struct Case {
        std::string name;
        std::string address;
        test::Route route;
        std::string error;  // "" when only the prefix is known (the client's own text)
    };
    // With no listener on this port there is no HTTP status to report, so the text comes from the
    // client and is only checked for being present and not looking like a status line.
    const std::string refused =
        "https://127.0.0.1:" + std::to_string(test::free_port()) + "/bg.png";
    // An empty or non-ASCII Content-Type is reported with the same placeholder as a missing one.
    const Case cases[] = {
        {"500 without a usable Content-Type",
         peer.url("/a"),
         {.status = 500, .content_type = ""},
         "HTTP 500 Internal Server Error (Content-Type: (없음))"},
        {"403 with a non-ASCII Content-Type",
         peer.url("/b"),
         {.status = 403, .content_type = "image/p\xc3\xa9g"},
         "HTTP 403 Forbidden (Content-Type: (없음))"},
        {"connection refused", refused, {}, ""},
    };
    std::size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the path from the last slash on. For the refused address this route stays unused,
        // as that address names another port.
        peer.set_route(c.address.substr(c.address.rfind('/')), c.route);
        // Ends with the loop pass, normally long before the 10 s retry pause is over, so a second
        // attempt cannot add a line.
        runtime::Runtime rt(1);
        auto& local = capture;
        // The capture spans all cases, so case number n waits for more than n debug lines and
        // reads the one at index n. This holds only while each case logs a single line.
        const auto seen = index++;
        auto channel = std::make_shared<PictureChannel>(rt.executor(), k_picture_queue_capacity);
        runtime::spawn(rt.executor(),
                       download_background(c.address, channel, {.timeout = 5s, .retry_after = 10s}),
                       "test download");
        ASSERT_TRUE(test::eventually(
            [&] { return local.messages(k_background_target, Level::debug).size() > seen; }));
        const auto line = local.messages(k_background_target, Level::debug).at(seen);
        const auto prefix = "배경 다운로드 실패 (" + c.address + "): ";
        const std::string suffix = " — 60초 후 재시도";
        ASSERT_TRUE(line.starts_with(prefix) && line.ends_with(suffix)) << line;
        // What remains between prefix and suffix is the error itself; the assertion before it has
        // made sure that both are present.
        const auto error = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
        if (c.error.empty()) {
            EXPECT_FALSE(error.empty());
            EXPECT_FALSE(error.starts_with("HTTP ")) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST_F(BackgroundDownloadTest, NoRequestForABlankAddressOrWhenTheWindowIsGone) {
    // The route would serve a good picture, so a request made by mistake would succeed and show up
    // in the server's list.
    peer.set_route("/bg.png", {.body = encode(Encoding::Png, 4, 4), .content_type = "image/png"});
    // A blank address: the task ends at once without any request or log line.
    test::run(runtime,
              download_background(" \t ", std::make_shared<PictureChannel>(runtime.executor(), 2)),
              10s);
    // The receiving end already closed: the task says so and ends, again without a request.
    auto closed = std::make_shared<PictureChannel>(runtime.executor(), 2);
    // The test still holds the channel here; it is the closing, not the release of the last
    // reference, that the task has to notice.
    closed->close();
    test::run(runtime, download_background(peer.url("/bg.png"), closed), 10s);
    // Two tasks have run, but only the one with the closed channel may log.
    EXPECT_EQ(capture.messages(k_background_target, Level::debug),
              std::vector<std::string>{"배경 수신측 종료 — 루프 종료"});
    EXPECT_TRUE(capture.messages(k_background_target, Level::warn).empty());
    EXPECT_TRUE(peer.requests().empty());

    // Through the window factory's entry: a blank configured address makes no request either.
    auto state = start("", 50ms);
    // Four retry periods of 50 ms, long enough for a wrongly started task to show itself.
    std::this_thread::sleep_for(200ms);
    state->intake(store);
    EXPECT_FALSE(state->texture());
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(BackgroundDownloadTest, AWindowClosedWhileThePictureWaitsEndsTheTask) {
    // The queue is full (two undrained pictures), so the task waits to deliver; closing the
    // window's end releases it.
    peer.set_route("/bg.png", {.body = "x", .content_type = "image/png"});
    auto channel = std::make_shared<PictureChannel>(runtime.executor(), k_picture_queue_capacity);
    // Stands for the window: its destruction must close the channel, as the test keeps its own
    // reference to it.
    auto state = std::make_shared<BackgroundState>(channel);
    ASSERT_TRUE(channel->try_send(boost::system::error_code{}, std::string("1")));
    ASSERT_TRUE(channel->try_send(boost::system::error_code{}, std::string("2")));
    // The future becomes ready when the coroutine ends, which lets the test tell waiting from
    // finished.
    auto done = boost::asio::co_spawn(vantora::runtime::own_strand(runtime.executor()),
                                      download_background(peer.url("/bg.png"), channel),
                                      boost::asio::use_future);
    // The task logs this line before it sends, so from here on it is at the full channel or just
    // about to reach it.
    ASSERT_TRUE(test::eventually([&] {
        return capture.count("배경 이미지 다운로드 1 바이트 (" + peer.url("/bg.png") + ")") == 1;
    }));
    EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout) << "waits while the queue is full";
    // The two queued pictures are never taken out, so only the closing can wake the task.
    state.reset();
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(capture.count("배경 수신측 종료 — 루프 종료"), 1u);
}

}  // namespace
}  // namespace vantora::ui
