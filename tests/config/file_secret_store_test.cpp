// The owner-only password file of the headless agent, through the configuration store that uses
// it: what survives a restart, what a damaged file turns into, and the file's mode.
#include "config/file_secret_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <nlohmann/json.hpp>

#include "support.hpp"

using vantora::config::FileSecretStore;
using vantora::test::read_file;
using vantora::test::TempDir;
using vantora::test::write_file;

namespace {

unsigned mode_of(const std::filesystem::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

}  // namespace

TEST(FileSecretStore, PasswordsSurviveANewStoreAndStayOwnerOnly) {
    TempDir dir;
    const auto file = dir.path() / "secrets.json";
    // A temporary file left with wider bits must not pass them on.
    write_file(dir.path() / "secrets.json.tmp", "");
    ::chmod((dir.path() / "secrets.json.tmp").c_str(), 0644);
    {
        FileSecretStore store(file);
        EXPECT_EQ(store.load("ftp_info"), std::nullopt);
        ASSERT_TRUE(store.store("ftp_info", "pw \"quoted\" 비밀"));
        ASSERT_TRUE(store.store("cloud_ftp_info", "cloud"));
    }
    EXPECT_EQ(mode_of(file), 0600u);
    FileSecretStore again(file);
    EXPECT_EQ(again.load("ftp_info"), "pw \"quoted\" 비밀");
    EXPECT_EQ(again.load("cloud_ftp_info"), "cloud");
    // An empty password removes the entry instead of storing "".
    ASSERT_TRUE(again.store("cloud_ftp_info", ""));
    EXPECT_EQ(again.load("cloud_ftp_info"), std::nullopt);
    EXPECT_EQ(nlohmann::json::parse(read_file(file)).size(), 1u);
}

TEST(FileSecretStore, DamagedFilesReadAsEmptyAndAreReplacedOnTheNextSave) {
    const std::vector<std::string> damaged = {"not json", "[\"ftp_info\"]", "{\"ftp_info\": 5}",
                                              std::string(70 * 1024, ' ') + "{}"};
    for (const auto& content : damaged) {
        TempDir dir;
        const auto file = dir.path() / "secrets.json";
        write_file(file, content);
        FileSecretStore store(file);
        EXPECT_EQ(store.load("ftp_info"), std::nullopt) << content.substr(0, 20);
        ASSERT_TRUE(store.store("ftp_info", "new"));
        EXPECT_EQ(store.load("ftp_info"), "new") << content.substr(0, 20);
    }
}

TEST(FileSecretStore, AnUnwritableFolderFailsTheSave) {
    TempDir dir;
    FileSecretStore store(dir.path() / "missing" / "secrets.json");
    EXPECT_FALSE(store.store("ftp_info", "pw"));
    EXPECT_EQ(store.load("ftp_info"), std::nullopt);
}

TEST(FileSecretStore, AFifoOrALinkInPlaceOfTheFilesNeitherBlocksNorRedirects) {
    TempDir dir;
    const auto file = dir.path() / "secrets.json";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    FileSecretStore store(file);
    auto looked_up = std::async(std::launch::async, [&] { return store.load("ftp_info"); });
    if (looked_up.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Let the blocked open through so the test ends.
        const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
        ::close(writer);
        FAIL() << "reading a FIFO blocked";
    }
    EXPECT_EQ(looked_up.get(), std::nullopt);

    // The temporary file is a link to a file of someone else's: the save fails and the target
    // keeps its content.
    const auto elsewhere = dir.path() / "elsewhere";
    write_file(elsewhere, "keep");
    std::filesystem::create_symlink(elsewhere, dir.path() / "secrets.json.tmp");
    EXPECT_FALSE(store.store("ftp_info", "secret"));
    EXPECT_EQ(read_file(elsewhere), "keep");
}

TEST(FileSecretStore, ASaveNeverLeavesAFileThatReadsAsEmpty) {
    // Members the store did not write: nested values are dropped (written back indented, a few
    // hundred bytes of them grew past the file limit, and the next read lost every password);
    // string members that would take the file past the limit fail the save instead.
    std::string many;
    for (int i = 0; i < 4500; ++i) {
        many += ",\"k" + std::to_string(10000 + i) + "\":\"\"";
    }
    struct Case {
        const char* name;
        std::string members;
        bool saved;
    };
    const Case cases[] = {
        {"nested member", ",\"other\":" + std::string(200, '[') + std::string(200, ']'), true},
        {"many string members", many, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto file = dir.path() / "secrets.json";
        write_file(file, "{\"cloud_ftp_info\":\"c\"" + c.members + "}");
        FileSecretStore store(file);
        EXPECT_EQ(store.store("ftp_info", "new"), c.saved) << c.name;
        EXPECT_EQ(store.load("ftp_info"),
                  c.saved ? std::optional<std::string>("new") : std::nullopt)
            << c.name;
        EXPECT_EQ(store.load("cloud_ftp_info"), "c") << c.name;
    }
}
