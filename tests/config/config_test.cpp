/*
 * Drives the configuration store, the shared configuration built on it, the serializer and the
 * home path expansion, using real files in temporary directories. The store tests plant a file,
 * load it, then compare the returned value, the bytes on disk and the captured log, which
 * separates three outcomes: accepted, replaced by new defaults, or refused with the file left
 * alone. The shared configuration tests go through update, whose ticket reports how the save
 * ended, so a test waits on the ticket before it reads the file. Passwords take a separate path
 * through a secret store that the test supplies, which lets it make that store fail or block.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <regex>
#include <thread>

#include "config/memory_secret_store.hpp"
#include "log/log.hpp"
#include "support.hpp"
#include "valid_config.hpp"

using namespace vantora;
using config::Config;
using config::ConfigStore;

namespace {

// The base text for variants made by replacing exact snippets, so the spacing and line breaks of
// that constant matter to the tests here.
const char* const k_valid = test::k_valid_config;

using namespace std::chrono_literals;

// Replaces the first occurrence only. If the snippet is absent, the expectation records it and
// replace then throws std::out_of_range for the npos position, so a case cannot run on unchanged
// text.
std::string with(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// Members are built in this order and destroyed in reverse: the store needs the directory path and
// the secrets at construction, and the directory outlives the store. The cfg folder is not created
// here, so a test that plants a file must create it first.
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
    // The fixed 4 and the [89ab] class are the version and variant digits of a random (version 4)
    // UUID.
    EXPECT_TRUE(std::regex_match(
        first->unique_guid,
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_TRUE(first->launch_at_login);
    EXPECT_EQ(first->ftp_server, config::FtpServerSettings{});
    EXPECT_EQ(first->ftp_info.username, "anonymous");
    EXPECT_TRUE(first->ftp_info.path.ends_with("Documents/Scan"));
    // A second load can only return the same random identity if the first one wrote it to disk.
    const auto second = f.store.load();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->unique_guid, first->unique_guid);
    EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "cfg" / "config.json.tmp"));
    struct stat st{};
    ASSERT_EQ(::stat(f.file().c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for group or others.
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
    // A byte comparison, because a loader that saved the filled-in defaults would still return the
    // right values while changing the user's file.
    EXPECT_EQ(test::read_file(f.file()), k_valid);
}

// Every one of these makes the loader warn and replace the file with new defaults.
TEST(ConfigStore, MalformedFilesAreReplacedWithANewIdentity) {
    // Has a complete ftp_server block, so each port case below breaks one thing only and cannot be
    // rejected for another missing member.
    const std::string full = with(
        k_valid, R"("user_key": "k")",
        R"("user_key": "k", "ftp_server": {"enabled": true, "port": 21, "passive_port_min": 1, "passive_port_max": 2})");
    // The port cases sit just outside 16 bits: narrowed without a check, 65536 would become 0 and
    // -1 would become 65535, both of which look like usable numbers.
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
        // A new directory for each case, so a .broken file from the previous one cannot satisfy
        // the checks.
        Fixture f;
        std::filesystem::create_directories(f.file().parent_path());
        test::write_file(f.file(), text);
        log::ScopedCapture capture;
        const auto loaded = f.store.load();
        ASSERT_TRUE(loaded.has_value()) << name;
        // This is the identity in the valid text. Getting it back would mean the loader had
        // accepted the damaged document.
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
    // Each load leaves a valid file behind, so every round has to plant broken text again. After
    // round 3 the newest copy is "broken 3", followed by 2 and 1, and "broken 0" has dropped off
    // the end.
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
    // Shared with the thread because after a timeout this function returns while the load may
    // still be running and may set the promise later.
    auto promise = std::make_shared<std::promise<vantora::Result<Config, config::IoError>>>();
    auto future = promise->get_future();
    // Detached on purpose: the future from std::async would wait for the load in its destructor
    // and so defeat the limit. The store is captured by value to keep it alive for as long as the
    // thread runs.
    std::thread([store, promise] { promise->set_value(store->load()); }).detach();
    // An empty optional means the time ran out; a load that finished with an error comes back as a
    // filled optional holding that error.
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
             // One byte above the limit. The content is only spaces, which is no valid document
             // either, so the missing .broken file shows that size is judged before parsing.
             test::write_file(p, std::string(ConfigStore::k_max_file_size + 1, ' '));
         },
         "너무 큽니다"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        // Held by shared_ptr because the loading thread may outlive this iteration if the load
        // blocks.
        auto store = std::make_shared<ConfigStore>(dir.path(),
                                                   std::make_shared<config::MemorySecretStore>());
        const auto file = dir.path() / "config.json";
        c.make(file);
        // symlink_status does not follow links, so the looping link reports its own type instead
        // of an error. It is taken before the load to show afterwards that the entry was not
        // replaced.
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
    // One unknown member goes at the top level with nested content and one inside ftp_info, so
    // both levels have to tolerate them.
    auto text = with(k_valid, R"("user_key": "k")", R"("user_key": "k", "extra": [1, {"a": 2}])");
    text = with(text, R"("username": "scan",)", R"("username": "scan", "nested_extra": true,)");
    test::write_file(f.file(), text + "\n");
    auto loaded = f.store.load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->ftp_info.username, "scan");
    ASSERT_TRUE(f.store.save(*loaded).has_value());
    const auto saved = test::read_file(f.file());
    // This covers both members, since "nested_extra" contains "extra" too.
    EXPECT_EQ(saved.find("extra"), std::string::npos);
}

TEST(ConfigStore, InvalidUtf8FailsAndLeavesTheFileUntouched) {
    Fixture f;
    std::filesystem::create_directories(f.file().parent_path());
    // The bytes 0xff and 0xfe never occur in UTF-8. Unlike the malformed cases, this load must
    // return an error and must not start a new identity.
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
    // Set only in memory, so this password reaches the secret store through save alone, while the
    // other one came in through the old file.
    loaded->cloud_ftp_info.password = "cloudpw";
    ASSERT_TRUE(f.store.save(*loaded).has_value());
    const auto saved = test::read_file(f.file());
    // Searching for the member name also rules out an empty password entry, which a search for the
    // value would miss.
    EXPECT_EQ(saved.find("password"), std::string::npos);
    EXPECT_EQ(saved.find("s3cret"), std::string::npos);
    // The file no longer holds either password, so this load has to fetch them from the secret
    // store.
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
    // A second store over the same folder and the same failing secrets, because SharedConfig takes
    // shared ownership and the fixture holds its store by value.
    auto shared = std::make_shared<config::SharedConfig>(
        c, std::make_shared<ConfigStore>(f.dir.path() / "cfg", f.secrets));
    ASSERT_TRUE(shared->update([](Config& cfg) { cfg.user_key = "x"; }).wait_for(5s)->has_value());
    ASSERT_TRUE(shared->update([](Config& cfg) { cfg.user_key = "y"; }).wait_for(5s)->has_value());
    EXPECT_EQ(shared->read([](const Config& cfg) { return cfg.ftp_info.password; }), "pw");
    // The closing quote makes this a search for a JSON string ending in pw, the form a written
    // password would have.
    EXPECT_EQ(test::read_file(f.file()).find("pw\""), std::string::npos);
    // An upper bound across two saves: the second one must not repeat the warning.
    EXPECT_LE(capture.messages("VantoraHelper::config", log::Level::warn).size(), 1U);
}

TEST(SharedConfig, EveryFailedSaveWarnsWithTheReasonAndTheNextSaveWritesTheLatestState) {
    Fixture f;
    auto shared = std::make_shared<config::SharedConfig>(
        Config::create_default("/home/u"),
        std::make_shared<ConfigStore>(f.dir.path() / "cfg", f.secrets));
    // Even a change that alters nothing is saved. This first save also creates the cfg folder,
    // which create_directory needs below because it does not make parents.
    ASSERT_TRUE(shared->update([](Config&) {}).wait_for(5s)->has_value());
    // A directory where the temporary file goes: the write fails, whoever runs as.
    const auto tmp = f.dir.path() / "cfg" / "config.json.tmp";
    std::filesystem::create_directory(tmp);
    log::ScopedCapture capture;
    for (const char* key : {"a", "b"}) {
        // Waiting on each ticket before the next change keeps the two saves apart, so exactly two
        // warnings are expected.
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
    // A failed save does not roll back the change in memory.
    EXPECT_EQ(shared->read([](const Config& c) { return c.user_key; }), "b");
    std::filesystem::remove(tmp);
    // Changes a different member, so the comparison with the full snapshot passes only if the "b"
    // from the failed save is written as well.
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
                // The port is read and increased inside the callback, so two callbacks running at
                // once could lose a step and the final sum would show it.
                auto ticket = shared->update([&](Config& c) {
                    c.user_key = std::to_string(t) + "/" + std::to_string(i);
                    c.ftp_server.port = static_cast<std::uint16_t>(c.ftp_server.port + 1);
                });
                // Guards only the vector. The update above is outside the lock, so the four
                // threads really do compete in it.
                std::lock_guard lock(tickets_mutex);
                tickets.push_back(ticket);
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    // Every ticket must succeed, including those whose state was overtaken by a later change
    // before it reached the disk.
    for (const auto& ticket : tickets) {
        const auto saved = ticket.wait_for(5s);
        ASSERT_TRUE(saved.has_value());
        EXPECT_TRUE(saved->has_value());
    }
    // Four threads with 50 steps each add 200 to the default 2121, giving 2321.
    EXPECT_EQ(shared->read([](const Config& c) { return c.ftp_server.port; }), 2121 + 200);
    EXPECT_EQ(test::read_file(f.file()), config::serialize(shared->snapshot()));
}

namespace {

// Answers in the caller, but only once the test opens it: holds the writer inside a save.
class GatedStore final : public config::SecretStore {
  public:
    Result<std::optional<std::string>, config::SecretError> lookup(std::string_view) override {
        // A successful answer saying that no password is stored, which is different from a failed
        // lookup.
        return std::optional<std::string>();
    }
    Result<void, config::SecretError> replace(std::string_view, const std::string&) override {
        std::unique_lock lock(m_mutex);
        // The predicate covers spurious wake-ups and a gate opened before the wait began. The flag
        // is never reset, so later calls pass straight through.
        m_cv.wait(lock, [&] { return m_open; });
        return {};
    }
    bool may_block() const override { return false; }
    void open() {
        {
            // Setting the flag under the mutex prevents it from changing between the waiter's
            // check and its sleep, where the notification would be lost.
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
    // The lambda is mutable so that it can reset its own copy of the pointer. It asks for the
    // second save first and lets go afterwards, which leaves that save pending at release.
    first.then([&second, holder = shared](const config::SaveResult&) mutable {
        second.set_value(holder->update([](Config& c) { c.user_key = "last"; }));
        holder.reset();
    });
    // Must come before the gate opens; otherwise this reference could outlive the one in the
    // continuation, and the release on the writer would not be tested.
    shared.reset();
    secrets->open();
    // The shared state exists from the promise's construction, so it does not matter whether the
    // continuation has already set the value.
    auto pending = second.get_future();
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    const auto saved = pending.get().wait_for(5s);
    ASSERT_TRUE(saved.has_value()) << "the ticket was never completed";
    EXPECT_TRUE(saved->has_value());
    EXPECT_NE(test::read_file(dir.path() / "config.json").find("\"last\""), std::string::npos);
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
    // Comparing the whole string also fixes the member order and the absence of a final line feed.
    EXPECT_EQ(config::serialize(c), expected);
}

TEST(ConfigPaths, ExpandHomeOnlyForTildeSlash) {
    ::setenv("HOME", "/home/u", 1);
    // Only the tilde is swapped for HOME; the slash and the rest are kept.
    EXPECT_EQ(config::expand_home("~/Scans"), "/home/u/Scans");
    // A lone tilde has no slash after it and stays as it is, as does a tilde further inside a
    // path.
    EXPECT_EQ(config::expand_home("~"), "~");
    EXPECT_EQ(config::expand_home(""), "");
    EXPECT_EQ(config::expand_home("/abs/~/x"), "/abs/~/x");
}
