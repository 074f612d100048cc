#include "config/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "config/secret_store.hpp"
#include "log/log.hpp"
#include "support.hpp"

using namespace vantora;
using config::Config;
using config::ConfigStore;

namespace {

constexpr const char* k_valid = R"({
  "unique_guid": "0b0c6d44-7f1e-4c9a-9a51-1c2d3e4f5a6b",
  "ftp_info": {"username": "scan", "port": "21", "path": "~/Scans"},
  "cloud_ftp_info": {"username": "c", "port": "ftp.example", "path": "/tmp/c"},
  "background_image_url": "",
  "user_key": "k"
})";

std::string with(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

struct Fixture {
    test::TempDir dir;
    std::shared_ptr<config::MemorySecretStore> secrets =
        std::make_shared<config::MemorySecretStore>();
    ConfigStore store{dir.path() / "cfg", secrets};
    std::filesystem::path file() const { return dir.path() / "cfg" / "config.json"; }
};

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
    struct stat st {};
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
        EXPECT_EQ(capture.count("설정 파일 파싱 실패, 새로 생성합니다"), 1U) << name;
        EXPECT_EQ(test::read_file(f.file()), config::serialize(*loaded)) << name;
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
    ASSERT_TRUE(shared->update([](Config& cfg) { cfg.user_key = "x"; }).has_value());
    ASSERT_TRUE(shared->update([](Config& cfg) { cfg.user_key = "y"; }).has_value());
    EXPECT_EQ(shared->read([](const Config& cfg) { return cfg.ftp_info.password; }), "pw");
    EXPECT_EQ(test::read_file(f.file()).find("pw\""), std::string::npos);
    EXPECT_LE(capture.messages("VantoraHelper::config", log::Level::warn).size(), 1U);
}

TEST(ConfigSerialize, WritesMembersInOrderWithTwoSpaceIndentAndMinimalEscaping) {
    Config c;
    c.unique_guid = "g";
    c.ftp_info = {"user\"\\", "", "21", "/home/사용자/Scan\t\x01"};
    c.cloud_ftp_info = {"anonymous", "", "21", "p"};
    const std::string expected = R"({
  "unique_guid": "g",
  "ftp_info": {
    "username": "user\"\\",
    "port": "21",
    "path": "/home/사용자/Scan\t\u0001"
  },
  "cloud_ftp_info": {
    "username": "anonymous",
    "port": "21",
    "path": "p"
  },
  "ftp_server": {
    "enabled": false,
    "port": 2121,
    "passive_port_min": 50000,
    "passive_port_max": 50100
  },
  "cloud_ftp": {
    "enabled": false
  },
  "background_image_url": "",
  "user_key": "",
  "launch_at_login": true
})";
    EXPECT_EQ(config::serialize(c), expected);
}

TEST(ConfigPaths, ExpandHomeOnlyForTildeSlash) {
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(config::expand_home("~/Scans"), "/home/u/Scans");
    EXPECT_EQ(config::expand_home("~"), "~");
    EXPECT_EQ(config::expand_home(""), "");
    EXPECT_EQ(config::expand_home("/abs/~/x"), "/abs/~/x");
}
