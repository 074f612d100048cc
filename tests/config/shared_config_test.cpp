/*
 * Drives SharedConfig against a ConfigStore in a temporary folder and compares what its tickets
 * report with what config.json holds. An update changes the state in memory and returns a ticket,
 * which completes once the save has succeeded or failed, so the tests wait on tickets before they
 * read the file. The cases cover saves that fail, four threads changing settings at once, and a
 * last reference dropped during a save's continuation. For the last one, GatedStore keeps the
 * writer inside the secret store until the test opens it.
 */
#include "config/shared_config.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "log/log.hpp"
#include "store_fixture.hpp"

using namespace vantora;
using namespace std::chrono_literals;
using config::Config;
using config::ConfigStore;
using Fixture = test::StoreFixture;

TEST(SharedConfig, EveryFailedSaveWarnsWithTheReasonAndTheNextSaveWritesTheLatestState) {
    Fixture f;
    auto shared = std::make_shared<config::SharedConfig>(
        Config::create_default("/home/u"),
        std::make_shared<ConfigStore>(f.dir.path() / "cfg", f.secrets));
    // create_directory below makes only the last level, so cfg has to exist by then; waiting here
    // also keeps this save clear of the obstacle.
    ASSERT_TRUE(shared->update([](Config&) {}).wait_for(5s)->has_value());
    // A directory where the temporary file goes: the write fails, whoever runs as.
    const auto tmp = f.dir.path() / "cfg" / "config.json.tmp";
    std::filesystem::create_directory(tmp);
    log::ScopedCapture capture;
    for (const char* key : {"a", "b"}) {
        // Waiting for each ticket before the next update keeps the two saves apart, which the
        // count of exactly two warnings relies on.
        const auto saved = shared->update([&](Config& cfg) { cfg.user_key = key; }).wait_for(5s);
        ASSERT_TRUE(saved.has_value());
        ASSERT_FALSE(saved->has_value()) << key;
        EXPECT_NE(saved->error().message().find(tmp.string()), std::string::npos);
    }
    const auto warnings = capture.messages("VantoraHelper::config", log::Level::warn);
    ASSERT_EQ(warnings.size(), 2U);
    for (const auto& w : warnings) {
        EXPECT_TRUE(w.starts_with("설정 저장 실패: ")) << w;
        EXPECT_NE(w.find(tmp.string()), std::string::npos) << w;
    }
    // A failed save does not roll memory back: "b" is still there, and the save after the
    // directory is gone writes it together with launch_at_login.
    EXPECT_EQ(shared->read([](const Config& c) { return c.user_key; }), "b");
    std::filesystem::remove(tmp);
    ASSERT_TRUE(
        shared->update([](Config& cfg) { cfg.launch_at_login = false; }).wait_for(5s)->has_value());
    EXPECT_EQ(test::read_file(f.file()), config::serialize(shared->snapshot()));
}

TEST(SharedConfig, ConcurrentChangesEndWithTheLastStateOnDisk) {
    Fixture f;
    auto shared = std::make_shared<config::SharedConfig>(
        Config::create_default("/home/u"),
        std::make_shared<ConfigStore>(f.dir.path() / "cfg", f.secrets));
    std::vector<std::thread> writers;
    std::mutex tickets_mutex;
    std::vector<config::SaveTicket> tickets;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Called outside tickets_mutex so that the updates really compete. Each one reads
                // the port and adds 1, so 4 threads with 50 rounds take 2121 to 2321; a lost
                // update would leave it lower.
                auto ticket = shared->update([&](Config& c) {
                    c.user_key = std::to_string(t) + "/" + std::to_string(i);
                    c.ftp_server.port = static_cast<std::uint16_t>(c.ftp_server.port + 1);
                });
                std::lock_guard lock(tickets_mutex);
                tickets.push_back(ticket);
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    for (const auto& ticket : tickets) {
        const auto saved = ticket.wait_for(5s);
        ASSERT_TRUE(saved.has_value());
        EXPECT_TRUE(saved->has_value());
    }
    EXPECT_EQ(shared->read([](const Config& c) { return c.ftp_server.port; }), 2121 + 200);
    // Which thread comes last is not known, so the file is compared with the snapshot and not with
    // a fixed user_key.
    EXPECT_EQ(test::read_file(f.file()), config::serialize(shared->snapshot()));
}

namespace {

// Answers in the caller, but only once the test opens it: holds the writer inside a save.
class GatedStore final : public config::SecretStore {
  public:
    Result<std::optional<std::string>, config::SecretError> lookup(std::string_view) override {
        return std::optional<std::string>();
    }
    Result<void, config::SecretError> replace(std::string_view, const std::string&) override {
        std::unique_lock lock(m_mutex);
        // The wait checks m_open first, so an open() that comes before this call still lets it
        // through.
        m_cv.wait(lock, [&] { return m_open; });
        return {};
    }
    bool may_block() const override { return false; }
    void open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

}  // namespace

// The last reference can go in a save's continuation, on the writer's own thread; a save asked
// for just before must still be written and its ticket completed.
TEST(SharedConfig, AHolderReleasedOnTheWriterStillWritesWhatIsPending) {
    test::TempDir dir;
    auto secrets = std::make_shared<GatedStore>();
    auto store = std::make_shared<ConfigStore>(dir.path(), secrets);
    auto shared = std::make_shared<config::SharedConfig>(Config::create_default("/home/u"), store);
    // The password change holds the writer in the store until the gate opens, so the
    // continuation below runs on the writer.
    auto first = shared->update([](Config& c) { c.ftp_info.password = "pw"; });
    std::promise<config::SaveTicket> second;
    first.then([&second, holder = shared](const config::SaveResult&) mutable {
        second.set_value(holder->update([](Config& c) { c.user_key = "last"; }));
        holder.reset();
    });
    // Has to come before open(): otherwise the test could still hold a reference when the
    // continuation resets holder, and the release on the writer would not be exercised.
    shared.reset();
    secrets->open();
    auto pending = second.get_future();
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    const auto saved = pending.get().wait_for(5s);
    ASSERT_TRUE(saved.has_value()) << "the ticket was never completed";
    EXPECT_TRUE(saved->has_value());
    EXPECT_NE(test::read_file(dir.path() / "config.json").find("\"last\""), std::string::npos);
}
