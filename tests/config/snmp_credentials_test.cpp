// config.json's SNMP credential sets read through the real store: which sets survive bad input,
// where their secrets go, and that every save keeps the admin's list.
#include "config/snmp_credentials.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "config/file_secret_store.hpp"
#include "log/log.hpp"
#include "store_fixture.hpp"

using namespace vantora;
using namespace std::chrono_literals;
using config::Config;
using config::ConfigStore;
using test::with;

namespace {

constexpr std::string_view k_target = "VantoraHelper::config";

// The member is raw JSON text placed right after user_key, so a test can pass any value, even null
// or an object, while the rest of the file stays valid.
std::string config_with(const std::string& member) {
    return with(test::k_valid_config, R"("user_key": "k")",
                R"("user_key": "k", "snmp_credentials": )" + member);
}

// config.json and secrets.json in one temporary folder, as a headless agent keeps them.
struct FileStores {
    // Members are initialised in the order they are declared: file, secrets and store all need
    // dir, and store needs secrets too, so this order has to stay.
    test::TempDir dir;
    std::filesystem::path file = dir.path() / "config.json";
    std::shared_ptr<config::FileSecretStore> secrets =
        std::make_shared<config::FileSecretStore>(dir.path() / "secrets.json");
    std::shared_ptr<ConfigStore> store = std::make_shared<ConfigStore>(dir.path(), secrets);

    // The store already exists when this body writes the file. Nothing is loaded here: tests call
    // load() themselves, once their log capture is running.
    explicit FileStores(const std::string& member) { test::write_file(file, config_with(member)); }
    // ordered_json keeps the keys in file order and compares that order too, so a save that
    // shuffled the admin's keys would fail the test. A missing member throws from at().
    nlohmann::ordered_json written_member() const {
        return nlohmann::ordered_json::parse(test::read_file(file)).at("snmp_credentials");
    }
};

// An absent list and an empty one both give an empty result here; a test that must tell them apart
// checks has_value() itself.
std::vector<std::string> names(const std::optional<std::vector<snmp::CredentialSet>>& sets) {
    std::vector<std::string> out;
    for (const auto& set : sets.value_or(std::vector<snmp::CredentialSet>{})) {
        out.push_back(set.name);
    }
    return out;
}

// Searches the captured events whatever their level or target, unlike the messages() checks, so a
// secret in a debug line of another module is found as well.
bool logged_anywhere(const log::ScopedCapture& capture, std::string_view text) {
    const auto events = capture.events();
    return std::any_of(events.begin(), events.end(), [&](const log::Event& e) {
        return e.message.find(text) != std::string::npos;
    });
}

// Placed first in every list of the invalid-set test, which makes the bad set the second one and
// gives the duplicate-name case something to clash with.
const std::string k_good = R"({"name": "good", "version": "v2c", "community": "c0mmunity"})";

}  // namespace

TEST(SnmpCredentials, ValidSetsAreReadWithTheirProtocolsNetworksAndSecretsInOrder) {
    FileStores f(R"([
      {"name": "사무실", "version": "v3", "user": "scan", "auth_protocol": "SHA-256",
       "auth_password": "authpass1", "privacy_protocol": "AES-256-C",
       "privacy_password": "privpass1", "context": "ctx", "networks": ["10.1.0.0/16", "fd00::/64"],
       "comment": "unknown keys are ignored"},
      {"name": "noauth", "version": "v3", "user": "u"},
      {"name": "old", "version": "v1", "community": "c0mmunity"}])");
    const auto loaded = f.store->load();
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(names(loaded->snmp_credentials),
              (std::vector<std::string>{"사무실", "noauth", "old"}));
    // The ASSERT on the names above ends the test if a set is missing, so this index and the ones
    // below stay in range.
    const auto& v3 = (*loaded->snmp_credentials)[0];
    EXPECT_EQ(v3.version, snmp::CredentialVersion::v3);
    EXPECT_EQ(v3.user, "scan");
    EXPECT_EQ(v3.auth, snmp::AuthProtocol::sha256);
    EXPECT_EQ(v3.auth_password, "authpass1");
    EXPECT_EQ(v3.privacy, snmp::PrivProtocol::aes256c);
    EXPECT_EQ(v3.privacy_password, "privpass1");
    EXPECT_EQ(v3.context, "ctx");
    // The level is not written in the JSON but follows from the protocols: "사무실" has both
    // authentication and privacy, "noauth" has neither.
    EXPECT_EQ(v3.level(), snmp::SecurityLevel::auth_priv);
    ASSERT_EQ(v3.networks.size(), 2U);
    EXPECT_EQ(v3.networks[1].to_string(), "fd00::/64");
    EXPECT_EQ((*loaded->snmp_credentials)[1].level(), snmp::SecurityLevel::no_auth_no_priv);
    EXPECT_EQ((*loaded->snmp_credentials)[2].version, snmp::CredentialVersion::v1);
    EXPECT_EQ((*loaded->snmp_credentials)[2].community, "c0mmunity");
}

// Each bad set is ignored with one WARN that names it and the member; "good" and the rest of the
// file still work, and no secret reaches a log line.
TEST(SnmpCredentials, AnInvalidSetIsIgnoredWithOneWarningAndTheOthersStillWork) {
    struct Case {
        std::string set;
        std::string warning;
    };
    const std::string p = "SNMP 인증 정보 ";
    // A set with a usable name is cited by it, one without by its position counted from 1, so
    // after "good" it is the 2nd. A duplicate gets both, since the name alone would fit two sets.
    // Several values sit just past a limit: "1234567" is 7 bytes where 8 are needed, and /33 is
    // one more than an IPv4 prefix allows. Protocol names must match exactly, so "aes" is refused
    // although "AES" is accepted.
    const Case cases[] = {
        {R"({"name": "a", "version": "v4", "community": "secretcom"})",
         p + "'a' 무시: 알 수 없는 version 'v4'"},
        {R"({"name": "a", "version": 2, "community": "secretcom"})",
         p + "'a' 무시: version 항목의 형식이 잘못되었습니다"},
        {R"({"name": "a", "community": "secretcom"})", p + "'a' 무시: version 항목이 없습니다"},
        {R"({"name": "a", "version": "v2c", "community": ""})",
         p + "'a' 무시: community 항목이 비어 있습니다"},
        {R"({"name": "a", "version": "v2c", "community": 7})",
         p + "'a' 무시: community 항목의 형식이 잘못되었습니다"},
        {R"({"name": "a", "version": "v1"})", p + "'a' 무시: community 항목이 없습니다"},
        {R"({"name": "a", "version": "v3", "user": ""})",
         p + "'a' 무시: user 항목이 비어 있습니다"},
        {R"({"name": "a", "version": "v3", "user": "u", "auth_protocol": "SHA1",
             "auth_password": "secretpass"})",
         p + "'a' 무시: 알 수 없는 auth_protocol 'SHA1'"},
        {R"({"name": "a", "version": "v3", "user": "u", "auth_protocol": "SHA",
             "auth_password": "secretpass", "privacy_protocol": "aes",
             "privacy_password": "secretpass2"})",
         p + "'a' 무시: 알 수 없는 privacy_protocol 'aes'"},
        {R"({"name": "a", "version": "v3", "user": "u", "auth_protocol": "MD5",
             "auth_password": "short"})",
         p + "'a' 무시: auth_password 항목이 8바이트보다 짧습니다"},
        {R"({"name": "a", "version": "v3", "user": "u", "auth_protocol": "MD5",
             "auth_password": "secretpass", "privacy_protocol": "DES",
             "privacy_password": "1234567"})",
         p + "'a' 무시: privacy_password 항목이 8바이트보다 짧습니다"},
        {R"({"name": "a", "version": "v3", "user": "u", "privacy_protocol": "AES",
             "privacy_password": "secretpass"})",
         p + "'a' 무시: privacy_protocol 에 auth_protocol 이 필요합니다"},
        {R"({"name": "a", "version": "v3", "user": "u", "auth_protocol": "SHA-512"})",
         p + "'a' 무시: auth_password 항목이 없습니다"},
        {R"({"name": "a", "version": "v2c", "community": "secretcom", "networks": ["10.0.0.0/33"]})",
         p + "'a' 무시: networks 의 '10.0.0.0/33' 은(는) 올바른 네트워크가 아닙니다"},
        {R"({"name": "a", "version": "v2c", "community": "secretcom", "networks": "10.0.0.0/8"})",
         p + "'a' 무시: networks 항목의 형식이 잘못되었습니다"},
        {R"({"version": "v2c", "community": "secretcom"})", p + "2번째 무시: name 항목이 없습니다"},
        {R"({"name": 5, "version": "v2c", "community": "secretcom"})",
         p + "2번째 무시: name 항목의 형식이 잘못되었습니다"},
        {R"({"name": "", "version": "v2c", "community": "secretcom"})",
         p + "2번째 무시: name 항목이 비어 있습니다"},
        {R"("secretcom")", p + "2번째 무시: 항목이 객체가 아닙니다"},
        {R"({"name": "good", "version": "v1", "community": "secretcom"})",
         p + "'good' (2번째) 무시: 같은 name 의 세트가 앞에 있습니다"},
    };
    for (const auto& c : cases) {
        // Each case gets its own temporary folder, so secrets stored by one case cannot fill in a
        // member that the next one leaves out on purpose.
        FileStores f("[" + k_good + ", " + c.set + "]");
        log::ScopedCapture capture;
        const auto loaded = f.store->load();
        ASSERT_TRUE(loaded.has_value()) << c.set;
        // The GUID comes from the surrounding valid file and shows that a bad set does not cost
        // the other settings.
        EXPECT_EQ(loaded->unique_guid, "0b0c6d44-7f1e-4c9a-9a51-1c2d3e4f5a6b") << c.set;
        EXPECT_EQ(names(loaded->snmp_credentials), std::vector<std::string>{"good"}) << c.set;
        // Comparing the whole list also fails on a second warning for the same set, not only on a
        // wrong text.
        EXPECT_EQ(capture.messages(k_target, log::Level::warn), std::vector<std::string>{c.warning})
            << c.set;
        // The community of "good" is checked too: a valid set's secret must stay out of the log
        // just like a rejected one.
        for (const char* secret : {"c0mmunity", "secretcom", "secretpass", "short", "1234567"}) {
            EXPECT_FALSE(logged_anywhere(capture, secret)) << c.set << ": " << secret;
        }
    }
}

TEST(SnmpCredentials, AnEmptyListOrOneThatIsNotAListIsKeptAsWrittenAndTheDefaultsApply) {
    struct Case {
        const char* member;
        std::vector<std::string> warnings;
    };
    // An empty list is a legitimate way to ask for the defaults and stays silent; an object or
    // null in its place is a mistake and warns once.
    const Case cases[] = {
        {"[]", {}},
        {R"({"name": "a"})", {"SNMP 인증 정보 무시: snmp_credentials 가 목록이 아닙니다"}},
        {"null", {"SNMP 인증 정보 무시: snmp_credentials 가 목록이 아닙니다"}},
    };
    for (const auto& c : cases) {
        FileStores f(c.member);
        log::ScopedCapture capture;
        auto loaded = f.store->load();
        ASSERT_TRUE(loaded.has_value()) << c.member;
        // Must be nullopt and not an empty vector, a difference that names() would hide.
        EXPECT_FALSE(loaded->snmp_credentials.has_value()) << c.member;
        EXPECT_EQ(capture.messages(k_target, log::Level::warn), c.warnings) << c.member;
        // An unrelated change makes the save write new content. The typed list is absent by now,
        // yet the member has to come back exactly as the admin wrote it, null included.
        loaded->user_key = "changed";
        ASSERT_TRUE(f.store->save(*loaded).has_value());
        EXPECT_EQ(f.written_member(), nlohmann::ordered_json::parse(c.member)) << c.member;
    }
}

// The admin's list survives every save: order, invalid sets and unknown keys, only the secrets
// taken out once the durable store has them; the next start finds them there.
TEST(SnmpCredentials, InlineSecretsMoveToTheStoreAndEverySaveKeepsTheListWithoutThem) {
    // The middle set has no name and an unknown version, so it is ignored, but its community still
    // has to leave the file while its note stays.
    FileStores f(R"([
      {"name": "본사", "version": "v3", "user": "scan", "auth_protocol": "SHA",
       "auth_password": "authpass1", "privacy_protocol": "AES", "privacy_password": "privpass1"},
      {"version": "v9", "community": "orphancom", "note": "kept"},
      {"name": "지점", "comment": 1, "version": "v2c", "community": "branchcom"}])");
    const auto without_secrets = nlohmann::ordered_json::parse(R"([
      {"name": "본사", "version": "v3", "user": "scan", "auth_protocol": "SHA",
       "privacy_protocol": "AES"},
      {"version": "v9", "note": "kept"},
      {"name": "지점", "comment": 1, "version": "v2c"}])");
    const std::array<const char*, 4> secrets{"authpass1", "privpass1", "orphancom", "branchcom"};
    log::ScopedCapture capture;
    // The move happens inside load() itself: no save is asked for before the file is checked
    // below.
    auto loaded = f.store->load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(names(loaded->snmp_credentials), (std::vector<std::string>{"본사", "지점"}));
    // The count is of sets, not of secrets: three values move here, two for "본사" and one for "지점".
    // The ignored set is not counted.
    EXPECT_EQ(capture.messages(k_target, log::Level::info),
              std::vector<std::string>{"SNMP 인증 정보 2개('본사', '지점')의 비밀 값을 비밀번호 "
                                       "저장소로 옮기고 config.json 에서 지웁니다"});
    EXPECT_EQ(f.written_member(), without_secrets);
    for (const char* secret : secrets) {
        EXPECT_EQ(test::read_file(f.file).find(secret), std::string::npos) << secret;
        EXPECT_FALSE(logged_anywhere(capture, secret)) << secret;
    }
    // Accounts are built as snmp/, the set's name, then the member's name, so renaming a set in
    // config.json would look for its secrets under another account.
    EXPECT_EQ(f.secrets->load("snmp/본사/auth_password"), "authpass1");
    EXPECT_EQ(f.secrets->load("snmp/본사/privacy_password"), "privpass1");
    EXPECT_EQ(f.secrets->load("snmp/지점/community"), "branchcom");

    {
        // Changes a password that has nothing to do with SNMP, so that an ordinary save rewrites
        // config.json. The inner scope drops this holder before a second store opens the same
        // folder.
        auto shared = config::SharedConfig::create(*loaded, f.store);
        ASSERT_TRUE(shared->update([](Config& c) { c.ftp_info.password = "newftppw"; })
                        .wait_for(5s)
                        ->has_value());
    }
    EXPECT_EQ(f.written_member(), without_secrets);

    // A new ConfigStore over the same folder and secret store plays the next start.
    auto next = std::make_shared<ConfigStore>(f.dir.path(), f.secrets);
    const auto text_before = test::read_file(f.file);
    // The capture has been running since the first load, so the second one is judged by this count
    // not growing: with no inline secrets left, it must neither announce a move nor rewrite the
    // file.
    const auto infos = capture.messages(k_target, log::Level::info).size();
    const auto again = next->load();
    ASSERT_TRUE(again.has_value());
    // Sets completed from the secret store must equal those first read with inline secrets, in
    // content and order.
    EXPECT_EQ(again->snmp_credentials, loaded->snmp_credentials);
    EXPECT_EQ(again->ftp_info.password, "newftppw");
    EXPECT_EQ(capture.messages(k_target, log::Level::info).size(), infos);
    EXPECT_EQ(test::read_file(f.file), text_before);
}

namespace {

// A keyring that answers only once the test opens it (or gives up when cancelled).
class GatedKeyring final : public config::SecretStore {
  public:
    Result<std::optional<std::string>, config::SecretError> lookup(
        std::string_view account) override {
        // Giving up is an error and not an empty result, because an empty optional means that the
        // keyring answered and has no such account.
        if (!wait_open()) {
            return config::SecretError{"cancelled"};
        }
        // Can only be taken after wait_open() has returned, since that locks the same mutex and
        // std::mutex must not be locked twice by one thread.
        std::lock_guard lock(m_mutex);
        const auto it = m_secrets.find(std::string(account));
        return it == m_secrets.end() ? std::optional<std::string>() : it->second;
    }
    Result<void, config::SecretError> replace(std::string_view account,
                                              const std::string& secret) override {
        if (!wait_open()) {
            return config::SecretError{"cancelled"};
        }
        std::lock_guard lock(m_mutex);
        m_secrets[std::string(account)] = secret;
        return {};
    }
    // The flag changes under the mutex so that a waiter cannot miss it between its check and going
    // to sleep. Nothing clears it, so every later call fails at once.
    void cancel() override {
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }
        m_cv.notify_all();
    }
    void open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }
    // Does not wait for the gate, so a test can fill the keyring before it opens.
    void put(const std::string& account, const std::string& secret) {
        std::lock_guard lock(m_mutex);
        m_secrets[account] = secret;
    }

  private:
    bool wait_open() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_open || m_cancelled; });
        // Cancelling wins over opening: with both flags set the call still fails.
        return !m_cancelled;
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
    bool m_cancelled = false;
    std::map<std::string, std::string, std::less<>> m_secrets;
};

}  // namespace

// Without a store that keeps them across a restart, the secrets stay where the admin wrote them.
TEST(SnmpCredentials, WithoutADurableStoreInlineSecretsStayInTheFileWithOneWarning) {
    const std::string member = R"([{"name": "lab", "version": "v2c", "community": "labcom123"}])";
    const std::string warning =
        "SNMP 인증 정보 1개('lab')의 비밀 값을 보관할 비밀번호 저장소가 없어 config.json 에 그대로 "
        "둡니다";
    // Three ways to have no durable store: one that forgets on exit, one that fails, and one that
    // stays silent. They are factories, so each pass builds its own store.
    const std::pair<const char*, std::function<std::shared_ptr<config::SecretStore>()>> stores[] = {
        {"memory", [] { return std::make_shared<config::MemorySecretStore>(); }},
        {"failing",
         [] {
             auto s = std::make_shared<config::MemorySecretStore>();
             s->fail = true;
             return s;
         }},
        {"keyring that does not answer", [] { return std::make_shared<GatedKeyring>(); }},
    };
    for (const auto& [name, make] : stores) {
        test::TempDir dir;
        const auto file = dir.path() / "config.json";
        test::write_file(file, config_with(member));
        // The silent keyring may hold up load() for about 100 ms; the one-minute limit for giving
        // up is too long to matter in this test.
        auto store = std::make_shared<ConfigStore>(dir.path(), make(),
                                                   config::SecretKeeper::Limits{100ms, 1min});
        log::ScopedCapture capture;
        auto loaded = store->load();
        ASSERT_TRUE(loaded.has_value()) << name;
        ASSERT_EQ(names(loaded->snmp_credentials), std::vector<std::string>{"lab"}) << name;
        EXPECT_EQ((*loaded->snmp_credentials)[0].community, "labcom123") << name;
        EXPECT_EQ(capture.count(warning), 1U) << name;
        // An exact match, so load() must not even reformat the file when it has nowhere to move
        // the secret.
        EXPECT_EQ(test::read_file(file), config_with(member)) << name;
        loaded->user_key = "changed";
        // Load leaving the file alone does not prove that a later write keeps the secret, so the
        // file is written once more with another value changed.
        ASSERT_TRUE(store->write_file(*loaded).has_value()) << name;
        EXPECT_NE(test::read_file(file).find("\"labcom123\""), std::string::npos) << name;
        EXPECT_FALSE(logged_anywhere(capture, "labcom123")) << name;
        // The GatedKeyring of the third pass is never opened, so a call waiting in it can end only
        // through cancel().
        store->shutdown();
    }
}

// A keyring that answers after start-up stopped waiting still completes the sets, each at its
// place in the list.
TEST(SnmpCredentials, ASecretTheKeyringGivesLateCompletesItsSetInTheListsOrder) {
    test::TempDir dir;
    // None of the sets has an inline secret: "late" has its community in the keyring, "plain"
    // needs none, and "absent" has none anywhere.
    test::write_file(dir.path() / "config.json", config_with(R"([
      {"name": "late", "version": "v2c"},
      {"name": "plain", "version": "v3", "user": "u"},
      {"name": "absent", "version": "v1"}])"));
    auto keyring = std::make_shared<GatedKeyring>();
    keyring->put("snmp/late/community", "latecom1");
    auto store = std::make_shared<ConfigStore>(dir.path(), keyring,
                                               config::SecretKeeper::Limits{100ms, 1min});
    log::ScopedCapture capture;
    const auto loaded = store->load();
    ASSERT_TRUE(loaded.has_value());
    // Until the keyring answers, "late" and "absent" look the same, so both are held back and only
    // "plain" can be used.
    EXPECT_EQ(names(loaded->snmp_credentials), std::vector<std::string>{"plain"});
    // Starts from the incomplete list, and the keyring opens only afterwards, so the late secret
    // has to reach settings that are already in use.
    auto shared = config::SharedConfig::create(*loaded, store);
    keyring->open();
    // Returns a copy of the list as it is at that moment, so every call sees the newest state and
    // nothing refers into the shared settings after the read.
    const auto sets = [&] {
        return shared->read([](const Config& c) { return c.snmp_credentials; });
    };
    // Two and not three: "absent" never joins the list.
    ASSERT_TRUE(test::eventually([&] { return names(sets()).size() == 2U; }, 5s));
    // Adding the completed set at the end would give "plain", "late"; it has to go back to its
    // place in the file.
    EXPECT_EQ(names(sets()), (std::vector<std::string>{"late", "plain"}));
    EXPECT_EQ((*sets())[0].community, "latecom1");
    // Only an answer without a value shows that the community is really missing, so this warning
    // cannot come before the keyring opens. It may follow the completion of "late", hence the
    // wait.
    ASSERT_TRUE(test::eventually(
        [&] {
            return capture.count("SNMP 인증 정보 'absent' 무시: community 항목이 없습니다") == 1U;
        },
        5s));
    // Nothing is awaited any more: one set was completed and the other ignored.
    EXPECT_TRUE(shared->read([](const Config& c) { return c.snmp_awaiting.empty(); }));
    EXPECT_FALSE(logged_anywhere(capture, "latecom1"));
    store->shutdown();
}
