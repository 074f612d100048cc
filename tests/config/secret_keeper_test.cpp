// The keeper between the settings and a secret store that answers late: nobody waits for it
// beyond its limits, late answers are still used, and quitting ends a call in flight.
#include "config/secret_keeper.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "config/config.hpp"
#include "log/log.hpp"
#include "support.hpp"
#include "valid_config.hpp"

using namespace vantora;
using namespace std::chrono_literals;
using config::Config;

namespace {

// A keyring waiting for the user at its unlock prompt: every call waits until the test answers
// (open) or the caller cancels.
class PromptingStore final : public config::SecretStore {
  public:
    Result<std::optional<std::string>, config::SecretError> lookup(
        std::string_view account) override {
        if (!wait_for_answer()) {
            return config::SecretError{"cancelled"};
        }
        std::lock_guard lock(m_mutex);
        const auto it = m_secrets.find(std::string(account));
        return it == m_secrets.end() ? std::optional<std::string>() : it->second;
    }
    Result<void, config::SecretError> replace(std::string_view account,
                                              const std::string& secret) override {
        if (!wait_for_answer()) {
            return config::SecretError{"cancelled"};
        }
        std::lock_guard lock(m_mutex);
        m_secrets[std::string(account)] = secret;
        ++m_replaced;
        return {};
    }
    void cancel() override {
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }
        m_cv.notify_all();
    }

    void answer() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }
    void put(const std::string& account, const std::string& secret) {
        std::lock_guard lock(m_mutex);
        m_secrets[account] = secret;
    }
    std::optional<std::string> held(const std::string& account) {
        std::lock_guard lock(m_mutex);
        const auto it = m_secrets.find(account);
        return it == m_secrets.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    int replaced() {
        std::lock_guard lock(m_mutex);
        return m_replaced;
    }

  private:
    bool wait_for_answer() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_open || m_cancelled; });
        return !m_cancelled;
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
    bool m_cancelled = false;
    int m_replaced = 0;
    std::map<std::string, std::string> m_secrets;
};

constexpr config::SecretKeeper::Limits k_limits{.answer = 300ms, .give_up = 60s};

const char* const k_valid = test::k_valid_config;

}  // namespace

TEST(SecretKeeper, AKeyringThatDoesNotAnswerHoldsUpNeitherStartUpNorSavesAndLateAnswersAreUsed) {
    test::TempDir dir;
    test::write_file(dir.path() / "config.json", k_valid);
    auto keyring = std::make_shared<PromptingStore>();
    keyring->put("ftp_info", "stored local");
    keyring->put("cloud_ftp_info", "stored cloud");
    auto store = std::make_shared<config::ConfigStore>(dir.path(), keyring, k_limits);
    log::ScopedCapture capture;

    const auto started = std::chrono::steady_clock::now();
    auto loaded = store->load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(loaded->ftp_info.password, "");
    auto shared = config::SharedConfig::create(std::move(*loaded), store);

    // The user sets the cloud password while the keyring still waits: the file is written at
    // once, and the keyring's late answer must not undo the change.
    auto saved = shared->update([](Config& c) {
        c.cloud_ftp_info.password = "first";
        c.user_key = "changed";
    });
    ASSERT_TRUE(saved.wait_for(2s).has_value());
    EXPECT_NE(test::read_file(dir.path() / "config.json").find("changed"), std::string::npos);
    // Handed to the keeper (queued behind "first") before the keyring answers, however slowly
    // the writer runs.
    ASSERT_TRUE(shared->update([](Config& c) { c.cloud_ftp_info.password = "newest"; })
                    .wait_for(2s)
                    .has_value());
    const std::string slow =
        "비밀번호 저장소가 응답하지 않음 — 응답할 때까지 비밀번호는 메모리에만 유지됩니다";
    ASSERT_TRUE(test::eventually([&] { return capture.count(slow) == 1; }));

    keyring->answer();
    ASSERT_TRUE(test::eventually([&] { return keyring->held("cloud_ftp_info") == "newest"; }));
    ASSERT_TRUE(test::eventually([&] {
        return shared->read([](const Config& c) { return c.ftp_info.password; }) == "stored local";
    }));
    EXPECT_EQ(shared->read([](const Config& c) { return c.cloud_ftp_info.password; }), "newest");
    EXPECT_EQ(test::read_file(dir.path() / "config.json").find("newest"), std::string::npos);
    // "first" and "newest" were queued together: the keyring is asked once.
    EXPECT_EQ(keyring->replaced(), 1);
    EXPECT_EQ(capture.count("비밀번호 저장소가 응답함 — 비밀번호를 저장소에 보관합니다"), 1U);
    EXPECT_EQ(capture.messages("VantoraHelper::config", log::Level::warn),
              std::vector<std::string>{slow});
}

TEST(SecretKeeper, QuittingCancelsACallThatWaitsForTheUser) {
    auto keyring = std::make_shared<PromptingStore>();
    auto keeper = std::make_unique<config::SecretKeeper>(keyring, k_limits);
    keeper->store("ftp_info", "pw");
    ASSERT_TRUE(test::eventually([&] { return !keeper->idle(); }));
    const auto started = std::chrono::steady_clock::now();
    keeper.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(keyring->held("ftp_info"), std::nullopt);
}

// A password changed just before quitting is still queued when the keeper stops: a store that
// answers, if slowly, still receives it.
TEST(SecretKeeper, QuittingStillHandsQueuedStoresToAStoreThatAnswers) {
    auto keyring = std::make_shared<PromptingStore>();
    config::SecretKeeper keeper(keyring, {.answer = 5s, .give_up = 60s});
    keeper.store("ftp_info", "local");
    keeper.store("cloud_ftp_info", "cloud");
    std::thread answer([&] {
        std::this_thread::sleep_for(100ms);
        keyring->answer();
    });
    keeper.shutdown();
    answer.join();
    EXPECT_EQ(keyring->held("ftp_info"), "local");
    EXPECT_EQ(keyring->held("cloud_ftp_info"), "cloud");
}

TEST(SecretKeeper, ACallUnansweredPastTheLimitIsCancelledAndLaterCallsFailAtOnce) {
    auto keyring = std::make_shared<PromptingStore>();
    config::SecretKeeper keeper(keyring, {.answer = 100ms, .give_up = 400ms});
    log::ScopedCapture capture;
    keeper.store("ftp_info", "pw");
    ASSERT_TRUE(test::eventually([&] {
        return capture.count("비밀번호 저장소가 0초 동안 응답하지 않아 요청을 취소합니다") == 1;
    }));
    ASSERT_TRUE(test::eventually([&] { return keeper.idle(); }));
    const auto started = std::chrono::steady_clock::now();
    const auto found = keeper.load({"cloud_ftp_info"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(found.at("cloud_ftp_info"), "");
}
