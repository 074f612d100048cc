#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <regex>
#include <thread>

#include "config/config.hpp"
#include "log/log.hpp"
#include "store_fixture.hpp"

using namespace vantora;
using config::Config;
using config::ConfigStore;
using Fixture = test::StoreFixture;
using test::with;

namespace {

const char* const k_valid = test::k_valid_config;

using namespace std::chrono_literals;

}  // namespace

TEST(ConfigStore, NoFileCreatesDefaultsWithAFreshIdentityThatIsReadBack) {
    Fixture f;
    const auto first = f.store.load();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(std::regex_match(
        first->unique_guid,
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_TRUE(first->launch_at_login);
    EXPECT_EQ(first->ftp_server, config::FtpServerSettings{});
    EXPECT_EQ(first->ftp_info.username, "anonymous");
    EXPECT_TRUE(first->ftp_info.path.ends_with("Documents/Scan"));
    const auto second = f.store.load();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->unique_guid, first->unique_guid);
    EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "cfg" / "config.json.tmp"));
    struct stat st{};
    ASSERT_EQ(::stat(f.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST(ConfigStore, AbsentOptionalMembersTakeDefaultsAndTheFileIsNotRewritten) {
    Fixture f;
    std::filesystem::create_directories(f.file().parent_path());
    test::write_file(f.file(), k_valid);
    const auto loaded = f.store.load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->unique_guid, "0b0c6d44-7f1e-4c9a-9a51-1c2d3e4f5a6b");
    EXPECT_EQ(loaded->ftp_server.port, 2121);
    EXPECT_EQ(loaded->ftp_server.passive_port_min, 50000);
    EXPECT_EQ(loaded->ftp_server.passive_port_max, 50100);
    EXPECT_FALSE(loaded->ftp_server.enabled);
    EXPECT_FALSE(loaded->cloud_ftp.enabled);
    EXPECT_TRUE(loaded->launch_at_login);
    EXPECT_EQ(test::read_file(f.file()), k_valid);
}

// Every one of these makes the loader warn and replace the file with new defaults.
TEST(ConfigStore, MalformedFilesAreReplacedWithANewIdentity) {
    const std::string full = with(
        k_valid, R"("user_key": "k")",
        R"("user_key": "k", "ftp_server": {"enabled": true, "port": 21, "passive_port_min": 1, "passive_port_max": 2})");
    const std::pair<const char*, std::string> cases[] = {
        {"empty file", ""},
        {"duplicate member",
         with(k_valid, R"("user_key": "k")", R"("user_key": "k", "user_key": "k")")},
        {"duplicate nested member",
         with(k_valid, R"("username": "scan",)", R"("username": "scan", "username": "x",)")},
        {"trailing second object", std::string(k_valid) + "{}"},
        {"port 65536", with(full, R"("port": 21,)", R"("port": 65536,)")},
        {"port -1", with(full, R"("port": 21,)", R"("port": -1,)")},
        {"port not an integer", with(full, R"("port": 21,)", R"("port": 21.5,)")},
        {"wrong type", with(k_valid, R"("user_key": "k")", R"("user_key": 5)")},
        {"null", with(k_valid, R"("user_key": "k")", R"("user_key": null)")},
        {"missing user_key", with(k_valid, R"(,
  "user_key": "k")",
                                  "")},
        {"ftp_server lacking passive_port_max", with(full, R"(, "passive_port_max": 2)", "")},
        {"not an object", "[]"},
    };
    for (const auto& [name, text] : cases) {
        Fixture f;
        std::filesystem::create_directories(f.file().parent_path());
        test::write_file(f.file(), text);
        log::ScopedCapture capture;
        const auto loaded = f.store.load();
        ASSERT_TRUE(loaded.has_value()) << name;
        EXPECT_NE(loaded->unique_guid, "0b0c6d44-7f1e-4c9a-9a51-1c2d3e4f5a6b") << name;
        const auto broken = f.file().string() + ".broken";
        EXPECT_EQ(capture.count("설정 파일 파싱 실패, 새로 생성합니다 (기존 파일: " + broken + ")"),
                  1U)
            << name;
        EXPECT_EQ(test::read_file(f.file()), config::serialize(*loaded)) << name;
        // Nothing the user had is lost: the broken text is kept beside the new file.
        EXPECT_EQ(test::read_file(broken), text) << name;
    }
}

TEST(ConfigStore, BrokenFilesAreKeptAsTheLatestThreeBesideTheNewFile) {
    Fixture f;
    std::filesystem::create_directories(f.file().parent_path());
    for (int i = 0; i < 4; ++i) {
        test::write_file(f.file(), "broken " + std::to_string(i));
        ASSERT_TRUE(f.store.load().has_value()) << i;
    }
    const auto kept = [&](const std::string& suffix) {
        return test::read_file(f.file().string() + suffix);
    };
    EXPECT_EQ(kept(".broken"), "broken 3");
    EXPECT_EQ(kept(".broken.1"), "broken 2");
    EXPECT_EQ(kept(".broken.2"), "broken 1");
    EXPECT_FALSE(std::filesystem::exists(f.file().string() + ".broken.3"));
}

namespace {

// The load on its own thread, so a load that blocks fails the test instead of hanging it.
std::optional<vantora::Result<Config, config::IoError>> load_within(
    std::shared_ptr<ConfigStore> store, std::chrono::seconds limit) {
    auto promise = std::make_shared<std::promise<vantora::Result<Config, config::IoError>>>();
    auto future = promise->get_future();
    std::thread([store, promise] { promise->set_value(store->load()); }).detach();
    if (future.wait_for(limit) != std::future_status::ready) {
        return std::nullopt;
    }
    return future.get();
}

}  // namespace

TEST(ConfigStore, AnythingButAReadableRegularFileIsRefusedWithoutWaitingAndNamesThePath) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* says;
    };
    const Case cases[] = {
        {"FIFO without a writer",
         [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "일반 파일이 아닙니다"},
        {"link to /dev/zero",
         [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
         "일반 파일이 아닙니다"},
        {"directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
         "일반 파일이 아닙니다"},
        // Unreachable is not missing: a new identity must not be written over it.
        {"link loop", [](const std::filesystem::path& p) { std::filesystem::create_symlink(p, p); },
         "Too many levels of symbolic links"},
        {"larger than the limit",
         [](const std::filesystem::path& p) {
             test::write_file(p, std::string(ConfigStore::k_max_file_size + 1, ' '));
         },
         "너무 큽니다"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        auto store = std::make_shared<ConfigStore>(dir.path(),
                                                   std::make_shared<config::MemorySecretStore>());
        const auto file = dir.path() / "config.json";
        c.make(file);
        const auto type = std::filesystem::symlink_status(file).type();
        const auto loaded = load_within(store, 5s);
        ASSERT_TRUE(loaded.has_value()) << c.name << ": the load blocked";
        ASSERT_FALSE(loaded->has_value()) << c.name;
        const auto message = loaded->error().message();
        EXPECT_NE(message.find(c.says), std::string::npos) << c.name << ": " << message;
        EXPECT_NE(message.find(file.string()), std::string::npos) << c.name << ": " << message;
        EXPECT_FALSE(std::filesystem::exists(file.string() + ".broken")) << c.name;
        EXPECT_EQ(std::filesystem::symlink_status(file).type(), type) << c.name;
    }
}

TEST(ConfigStore, AcceptsTrailingLineFeedAndUnknownMembersButDropsThemOnSave) {
    Fixture f;
    std::filesystem::create_directories(f.file().parent_path());
    auto text = with(k_valid, R"("user_key": "k")", R"("user_key": "k", "extra": [1, {"a": 2}])");
    text = with(text, R"("username": "scan",)", R"("username": "scan", "nested_extra": true,)");
    test::write_file(f.file(), text + "\n");
    auto loaded = f.store.load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->ftp_info.username, "scan");
    ASSERT_TRUE(f.store.save(*loaded).has_value());
    const auto saved = test::read_file(f.file());
    EXPECT_EQ(saved.find("extra"), std::string::npos);
}

TEST(ConfigStore, InvalidUtf8FailsAndLeavesTheFileUntouched) {
    Fixture f;
    std::filesystem::create_directories(f.file().parent_path());
    const std::string text = with(k_valid, R"("user_key": "k")", "\"user_key\": \"\xff\xfe\"");
    test::write_file(f.file(), text);
    EXPECT_FALSE(f.store.load().has_value());
    EXPECT_EQ(test::read_file(f.file()), text);
}

TEST(ConfigStore, LegacyPasswordMovesToTheSecretStoreAndIsNeverWritten) {
    Fixture f;
    std::filesystem::create_directories(f.file().parent_path());
    test::write_file(f.file(), with(k_valid, R"("username": "scan",)",
                                    R"("username": "scan", "password": "s3cret",)"));
    auto loaded = f.store.load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->ftp_info.password, "s3cret");
    loaded->cloud_ftp_info.password = "cloudpw";
    ASSERT_TRUE(f.store.save(*loaded).has_value());
    const auto saved = test::read_file(f.file());
    EXPECT_EQ(saved.find("password"), std::string::npos);
    EXPECT_EQ(saved.find("s3cret"), std::string::npos);
    const auto again = f.store.load();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->ftp_info.password, "s3cret");
    EXPECT_EQ(again->cloud_ftp_info.password, "cloudpw");
}

TEST(ConfigStore, WithoutASecretServiceThePasswordStaysInMemoryOnlyWithOneWarning) {
    Fixture f;
    f.secrets->fail = true;
    log::ScopedCapture capture;
    auto c = Config::create_default("/home/u");
    c.ftp_info.password = "pw";
    auto shared = std::make_shared<config::SharedConfig>(
        c, std::make_shared<ConfigStore>(f.dir.path() / "cfg", f.secrets));
    ASSERT_TRUE(shared->update([](Config& cfg) { cfg.user_key = "x"; }).wait_for(5s)->has_value());
    ASSERT_TRUE(shared->update([](Config& cfg) { cfg.user_key = "y"; }).wait_for(5s)->has_value());
    EXPECT_EQ(shared->read([](const Config& cfg) { return cfg.ftp_info.password; }), "pw");
    EXPECT_EQ(test::read_file(f.file()).find("pw\""), std::string::npos);
    EXPECT_LE(capture.messages("VantoraHelper::config", log::Level::warn).size(), 1U);
}
