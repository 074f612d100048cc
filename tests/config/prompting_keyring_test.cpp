// A Secret Service that waits for the user at an unlock prompt nobody answers: run through
// run_with_prompting_keyring.sh. Start-up, saves and quitting must each end within their limits.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "config/config.hpp"
#include "log/log.hpp"
#include "platform/secret_store.hpp"
#include "support.hpp"
#include "valid_config.hpp"

using namespace vantora;
using namespace std::chrono_literals;
using config::Config;

namespace {

using Clock = std::chrono::steady_clock;

const char* const k_valid = test::k_valid_config;

const std::string k_slow =
    "비밀번호 저장소가 응답하지 않음 — 응답할 때까지 비밀번호는 메모리에만 유지됩니다";

}  // namespace

TEST(PromptingKeyring, ACallWaitsForThePromptUntilItIsCancelled) {
    auto keyring = platform::session_secret_store();
    auto& store = *keyring;
    auto call = std::async(std::launch::async, [&] { return store.store("ftp_info", "pw"); });
    EXPECT_EQ(call.wait_for(1500ms), std::future_status::timeout) << "no prompt was shown";
    const auto cancelled = Clock::now();
    store.cancel();
    ASSERT_EQ(call.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(call.get());
    EXPECT_LT(Clock::now() - cancelled, 2s);
    // Once cancelled (quitting), calls fail without asking D-Bus.
    EXPECT_EQ(store.load("ftp_info"), std::nullopt);
}

TEST(PromptingKeyring, StartUpAndSavesGoOnWhileThePromptWaitsAndQuittingEndsIt) {
    test::TempDir dir;
    test::write_file(dir.path() / "config.json", k_valid);
    log::ScopedCapture capture;
    auto store = std::make_shared<config::ConfigStore>(
        dir.path(), platform::session_secret_store(),
        config::SecretKeeper::Limits{.answer = 1s, .give_up = 120s});

    auto started = Clock::now();
    auto loaded = store->load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_LT(Clock::now() - started, 2s);
    EXPECT_EQ(loaded->ftp_info.password, "");
    auto shared = config::SharedConfig::create(std::move(*loaded), store);

    // The FTP form is saved with a new password: the caller is back at once and the file is
    // written while the keyring still waits.
    started = Clock::now();
    auto saved = shared->update([](Config& c) {
        c.ftp_info.password = "new password";
        c.ftp_server.enabled = true;
    });
    EXPECT_LT(Clock::now() - started, 100ms);
    EXPECT_EQ(shared->read([](const Config& c) { return c.ftp_info.password; }), "new password");
    const auto result = saved.wait_for(2s);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value());
    const auto file = test::read_file(dir.path() / "config.json");
    EXPECT_NE(file.find("\"enabled\": true"), std::string::npos);
    EXPECT_EQ(file.find("new password"), std::string::npos);
    // The keyring is still waiting for its prompt: one WARN says the passwords stay in memory.
    EXPECT_TRUE(test::eventually([&] { return capture.count(k_slow) == 1; }));

    // Quit.
    started = Clock::now();
    store->shutdown();
    shared.reset();
    store.reset();
    EXPECT_LT(Clock::now() - started, 2s);
}
