// Reading devices with credential sets, against Debian's snmpd with SNMPv3 users.
#include "snmp/reader.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "log/log.hpp"
#include "private_network.hpp"
#include "snmpd.hpp"
#include "support.hpp"
#include "usm_agent.hpp"

using namespace std::chrono_literals;
using namespace vantora;
using namespace vantora::snmp;
using vantora::test::Snmpd;

namespace {

// One user per row: each authentication protocol once, each privacy protocol once, and the two
// AES-256 key extensions under SHA, where they differ.
struct User {
    const char* name;
    // No value means the level without authentication, or without privacy. The two strings below
    // name the same protocols as net-snmp spells them; they are used only where the matching
    // optional is set, so the empty ones never reach a command line or the configuration.
    std::optional<AuthProtocol> auth;
    std::optional<PrivProtocol> privacy;
    const char* net_snmp_auth;
    const char* net_snmp_priv;
};

// Tests pick users by position: index 2 must stay shaaes and index 3 the user with authentication
// but no privacy. Add new rows at the end. The tests with their own USM agent also spell out the
// name and passwords of shaaes.
const User k_users[] = {
    {"plain", std::nullopt, std::nullopt, "", ""},
    {"md5des", AuthProtocol::md5, PrivProtocol::des, "MD5", "DES"},
    {"shaaes", AuthProtocol::sha1, PrivProtocol::aes128, "SHA", "AES"},
    {"sha224", AuthProtocol::sha224, std::nullopt, "SHA-224", ""},
    {"sha256aes192", AuthProtocol::sha256, PrivProtocol::aes192, "SHA-256", "AES192"},
    {"sha384aes192c", AuthProtocol::sha384, PrivProtocol::aes192c, "SHA-384", "AES192C"},
    {"sha512aes256", AuthProtocol::sha512, PrivProtocol::aes256, "SHA-512", "AES256"},
    {"shaaes256", AuthProtocol::sha1, PrivProtocol::aes256, "SHA", "AES256"},
    {"shaaes256c", AuthProtocol::sha1, PrivProtocol::aes256c, "SHA", "AES256C"},
};

// Derived from the name, so the agent's configuration, the credential set and the snmpwalk command
// agree without a table of passwords. net-snmp refuses passphrases under eight characters, which
// the prefix and the names here clear.
std::string auth_password(const User& u) {
    return std::string("auth-") + u.name;
}
std::string privacy_password(const User& u) {
    return std::string("priv-") + u.name;
}

// The agent has to know its own port, because the context "printer" is served by a proxy line that
// sends the request back to this same agent.
std::string agent_config(unsigned short port) {
    // The engine id is fixed, so after a restart the agent is still the same engine and keys
    // derived for that id stay valid. The view keeps walks short and, apart from the uptime, equal
    // from one walk to the next.
    std::string config =
        "engineID vantora-reader-test\n"
        "sysDescr Vantora v3 printer\n"
        "sysName v3-printer\n"
        "rocommunity public 127.0.0.1 -V shown\n"
        // the system group alone: the interface counters of .1.3.6.1.2.1.2 move with every walk
        "view shown included .1.3.6.1.2.1.1\n";
    for (const auto& u : k_users) {
        // The level is the least a request by this user must have, so each user is held to exactly
        // the protection its row describes.
        const auto level = !u.auth ? "noauth" : !u.privacy ? "auth" : "priv";
        config += fmt::format("rouser -s usm {} {} -V shown\n", u.name, level);
        config += fmt::format("createUser {}", u.name);
        if (u.auth) {
            config += fmt::format(" {} \"{}\"", u.net_snmp_auth, auth_password(u));
        }
        if (u.privacy) {
            config += fmt::format(" {} \"{}\"", u.net_snmp_priv, privacy_password(u));
        }
        config += "\n";
    }
    // a user that reads only through the context "printer", which snmpd serves by proxying to
    // its own community
    config += fmt::format("proxy -Cn printer -v 2c -c public 127.0.0.1:{} .1.3.6.1.2.1.1\n", port);
    // The last word of the rouser line ties the access to the context, so the same user gets
    // nothing through the default one.
    config +=
        "rouser -s usm ctxuser priv -V shown printer\n"
        "createUser ctxuser SHA \"auth-ctxuser\" AES \"priv-ctxuser\"\n";
    return config;
}

// The set's name differs from the user's name, so a test that compares set names cannot pass by
// getting the user back. Passwords are filled in only along with their protocol.
CredentialSet v3_set(const User& u) {
    CredentialSet set;
    set.name = std::string("set-") + u.name;
    set.version = CredentialVersion::v3;
    set.user = u.name;
    set.auth = u.auth;
    set.privacy = u.privacy;
    if (u.auth) {
        set.auth_password = auth_password(u);
    }
    if (u.privacy) {
        set.privacy_password = privacy_password(u);
    }
    return set;
}

CredentialSet community_set(std::string name, std::string community,
                            CredentialVersion version = CredentialVersion::v2c) {
    CredentialSet set;
    set.name = std::move(name);
    set.version = version;
    set.community = std::move(community);
    return set;
}

std::shared_ptr<Reader> reader_of(std::vector<CredentialSet> sets, unsigned short port) {
    // The reader is given a function that supplies the sets, not the sets themselves. The lambda
    // holds its own copy, because the parameter is gone once this returns.
    return std::make_shared<Reader>([sets] { return CredentialSets(sets); }, port);
}

// Keeps order and duplicates, so comparing two lists also checks the order of the walk.
std::vector<std::string> oids_of(const WalkResult& walk) {
    std::vector<std::string> out;
    for (const auto& e : walk.entries) {
        out.push_back(e.oid);
    }
    return out;
}

// The OIDs `snmpwalk -On` prints, without the endOfMibView line that ends an SNMPv2c/v3 walk.
std::vector<std::string> snmpwalk_oids(const std::string& output) {
    std::vector<std::string> out;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        // A value may run over several lines, and the later ones do not start with a dot. Of
        // ".1.3.6.1.2.1.1.1.0 = STRING: x" the part before the first space is kept.
        if (line.starts_with(".") && line.find("No more variables") == std::string::npos) {
            out.push_back(line.substr(0, line.find(' ')));
        }
    }
    return out;
}

// One snmpd serves the whole suite, while the runtime is new for each test. The tests also create
// their own readers, so no engine or preferred set learned in one test is carried into another.
class ReaderV3 : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        test::enter_private_network();
        const auto port = test::free_udp_port({"127.0.0.1"});
        // The port is passed twice, to the agent itself and to its configuration for the proxy
        // line; the two must be the same.
        s_agent = new Snmpd({.port = port, .config = agent_config(port)});
    }
    static void TearDownTestSuite() {
        delete s_agent;
        s_agent = nullptr;
    }
    // Static because the suite's set-up and tear-down run without a fixture object.
    static Snmpd* s_agent;
    runtime::Runtime m_rt{2};
};
Snmpd* ReaderV3::s_agent = nullptr;

std::vector<std::string> snmpwalk_v3(const User& u, const std::string& endpoint,
                                     const std::string& context = {}) {
    // net-snmp's environment gets a new directory on each call, so one run's files there do not
    // influence the next.
    test::TempDir cli;
    // One try of three seconds and no retry, so a user the agent ignores fails quickly.
    std::vector<std::string> argv{"snmpwalk", "-v3", "-On", "-t", "3", "-r", "0", "-u", u.name};
    // The level follows from which protocols the user has. Authentication is looked at first,
    // because SNMPv3 has no level with privacy alone.
    argv.insert(argv.end(), {"-l", !u.auth      ? "noAuthNoPriv"
                                   : !u.privacy ? "authNoPriv"
                                                : "authPriv"});
    if (u.auth) {
        argv.insert(argv.end(), {"-a", u.net_snmp_auth, "-A", auth_password(u)});
    }
    if (u.privacy) {
        argv.insert(argv.end(), {"-x", u.net_snmp_priv, "-X", privacy_password(u)});
    }
    // An empty context is the default one, which snmpwalk uses when -n is absent.
    if (!context.empty()) {
        argv.insert(argv.end(), {"-n", context});
    }
    argv.insert(argv.end(), {endpoint, ".1.3.6.1"});
    return snmpwalk_oids(test::run_tool(argv, test::net_snmp_env(cli.path())));
}

TEST_F(ReaderV3, EachUserWalksWhatSnmpwalkWalks) {
    // The community walk of the same view is the yardstick for the values; snmpwalk is the
    // yardstick for the OIDs and their order.
    auto community = test::run(
        m_rt, reader_of({community_set("c", "public")}, s_agent->port())->walk(s_agent->address()));
    ASSERT_TRUE(community);
    // Without a lower bound, two empty walks would compare equal and the test would prove nothing.
    ASSERT_GT(community->entries.size(), 10U);
    for (const auto& u : k_users) {
        SCOPED_TRACE(u.name);
        // A new reader with a single set, so the answer can only have come from this user.
        auto reader = reader_of({v3_set(u)}, s_agent->port());
        auto walk = test::run(m_rt, reader->walk(s_agent->address()));
        ASSERT_TRUE(walk) << walk.error().message();
        EXPECT_EQ(walk->set_name, std::string("set-") + u.name);
        EXPECT_EQ(oids_of(*walk), snmpwalk_v3(u, s_agent->endpoint()));
        // the values are the ones the community walk of the same view reads (sysUpTime moves)
        ASSERT_EQ(walk->entries.size(), community->entries.size());
        for (std::size_t i = 0; i < walk->entries.size(); ++i) {
            if (walk->entries[i].oid != ".1.3.6.1.2.1.1.3.0") {
                EXPECT_EQ(walk->entries[i], community->entries[i]);
            }
        }
    }
}

TEST_F(ReaderV3, AUserOfAContextReadsThroughIt) {
    // Not one of k_users, so the protocols here must be kept in step with the createUser line of
    // agent_config; the passwords follow from the name.
    const User ctx{"ctxuser", AuthProtocol::sha1, PrivProtocol::aes128, "SHA", "AES"};
    auto set = v3_set(ctx);
    // without the context snmpd refuses the user (authorizationError)
    auto without = test::run(m_rt, reader_of({set}, s_agent->port())->walk(s_agent->address()));
    ASSERT_TRUE(without);
    // A refused walk is a success without entries, not an error, so checking the result alone
    // would not notice the refusal.
    EXPECT_TRUE(without->entries.empty());
    set.context = "printer";
    auto walk = test::run(m_rt, reader_of({set}, s_agent->port())->walk(s_agent->address()));
    ASSERT_TRUE(walk);
    EXPECT_FALSE(walk->entries.empty());
    EXPECT_EQ(oids_of(*walk), snmpwalk_v3(ctx, s_agent->endpoint(), "printer"));
}

// Each case starts from a set that works and changes one thing, so the kind of error can be traced
// to that change.
TEST_F(ReaderV3, EachFailureHasItsOwnKind) {
    const auto& shaaes = k_users[2];
    const auto& sha224 = k_users[3];
    struct Case {
        const char* what;
        CredentialSet set;
        SnmpError::Kind kind;
    };
    std::vector<Case> cases;
    auto wrong_auth = v3_set(shaaes);
    wrong_auth.auth_password = "not-the-password";
    cases.push_back({"wrong authentication password", wrong_auth, SnmpError::Kind::WrongDigest});
    // The password stays right, but SHA-256 derives another key and another digest from it than
    // the agent's SHA-1.
    auto wrong_protocol = v3_set(shaaes);
    wrong_protocol.auth = AuthProtocol::sha256;
    cases.push_back(
        {"wrong authentication protocol", wrong_protocol, SnmpError::Kind::WrongDigest});
    auto wrong_priv = v3_set(shaaes);
    wrong_priv.privacy_password = "not-the-privacy-password";
    // snmpd counts the decryption error and stays silent, as many devices do
    cases.push_back({"wrong privacy password", wrong_priv, SnmpError::Kind::SilentAfterDiscovery});
    auto unknown = v3_set(shaaes);
    unknown.user = "nobody";
    cases.push_back({"unknown user", unknown, SnmpError::Kind::UnknownUser});
    // This user has no privacy key on the agent, so adding a privacy protocol asks for authPriv
    // where the agent can do authNoPriv at most.
    auto too_high = v3_set(sha224);
    too_high.privacy = PrivProtocol::aes128;
    too_high.privacy_password = "priv-password";
    cases.push_back(
        {"level above the user's", too_high, SnmpError::Kind::UnsupportedSecurityLevel});
    for (const auto& c : cases) {
        // A new reader for each case, so nothing learned about the engine in an earlier case
        // affects the error.
        auto reader = reader_of({c.set}, s_agent->port());
        // Uses get because a walk may come back as a success without entries, as the context test
        // shows, and would hide the kind.
        auto got = test::run(m_rt, reader->get(s_agent->address(), ".1.3.6.1.2.1.1.1.0"));
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error().kind(), c.kind) << c.what << ": " << got.error().message();
    }
}

TEST_F(ReaderV3, SetsAreTriedInOrderAndTheOneThatAnsweredGoesFirst) {
    // The set that fails comes first, so the first check has to go past it to reach an answer.
    auto reader =
        reader_of({community_set("wrong", "not-public"), v3_set(k_users[2])}, s_agent->port());
    const auto device = s_agent->address();
    auto first = test::run(m_rt, reader->check(device, ".1.3.6.1.2.1.1.1.0"));
    // One result for each set tried, in order, including the one that got no answer.
    ASSERT_EQ(first.size(), 2U);
    EXPECT_FALSE(first[0].answer);
    EXPECT_EQ(first[1].set_name, "set-shaaes");
    EXPECT_EQ(first[1].kind, "SNMPv3 authPriv");
    ASSERT_TRUE(first[1].answer);
    EXPECT_EQ(*first[1].answer, "Vantora v3 printer");
    EXPECT_EQ(reader->answered_set(device), "set-shaaes");
    auto second = test::run(m_rt, reader->check(device, ".1.3.6.1.2.1.1.5.0"));
    // A single result shows that the set which answered before was tried first and that its answer
    // ended the check; in the configured order the wrong community would appear ahead of it.
    ASSERT_EQ(second.size(), 1U);
    EXPECT_EQ(*second[0].answer, "v3-printer");
    // a set limited to other networks is not tried
    auto elsewhere = v3_set(k_users[2]);
    elsewhere.networks = {*NetworkPrefix::parse("10.1.0.0/16")};
    auto limited = reader_of({elsewhere}, s_agent->port());
    EXPECT_TRUE(test::run(m_rt, limited->check(device, ".1.3.6.1.2.1.1.1.0")).empty());
}

TEST(ReaderRestart, AnAgentThatRestartedIsReadAfterOneResynchronisation) {
    test::enter_private_network();
    const auto port = test::free_udp_port({"127.0.0.1"});
    // Has its own agent, because restarting the suite's agent would change the boots under the
    // other tests.
    Snmpd agent({.port = port, .config = agent_config(port)});
    runtime::Runtime rt(2);
    // Both walks must use this one reader, since what it remembers about the engine is what the
    // restart makes out of date.
    auto reader = reader_of({v3_set(k_users[2])}, agent.port());
    auto before = test::run(rt, reader->walk(agent.address()));
    ASSERT_TRUE(before);
    ASSERT_FALSE(before->entries.empty());
    agent.restart();
    // Starts after the first walk, whose discovery would otherwise be among the captured messages.
    log::ScopedCapture capture;
    auto after = test::run(rt, reader->walk(agent.address()));
    ASSERT_TRUE(after);
    EXPECT_EQ(oids_of(*after), oids_of(*before));
    // the remembered engine was used: no discovery, one Report of the new boots
    EXPECT_EQ(capture.messages("VantoraHelper::snmp::v3", log::Level::debug),
              std::vector<std::string>{"SNMPv3 Report (set-shaaes): usmStatsNotInTimeWindows"});
}

TEST(ReaderDefaults, WithoutSetsNothingIsRemembered) {
    test::enter_private_network();
    Snmpd agent({});
    runtime::Runtime rt(2);
    // With no sets configured the reader still reads the device. Such an answer has an empty set
    // name, and no set is remembered for the address.
    Reader reader([] { return CredentialSets(); }, agent.port());
    auto got = test::run(rt, reader.get(agent.address(), ".1.3.6.1.2.1.1.1.0"));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value, "Test Printer");
    EXPECT_EQ(got->set_name, "");
    EXPECT_EQ(reader.answered_set(agent.address()), std::nullopt);
    auto walk = test::run(rt, reader.walk(agent.address()));
    ASSERT_TRUE(walk);
    EXPECT_FALSE(walk->entries.empty());
    EXPECT_EQ(walk->set_name, "");
}

}  // namespace

namespace {

// Between the reader and snmpd: passes every datagram on, but may change or swap the answers, as
// someone on the office network could. Only what no real agent does is faked here.
class TamperingRelay {
  public:
    // Given the n-th answer of snmpd (from 0), what the reader gets instead.
    using Tamper = std::function<std::string(const std::string& answer, std::size_t n)>;

    // The reader talks to the front socket and snmpd to the back one, so the direction of a
    // datagram is known from the socket it arrives on. The thread starts last, because it uses
    // both sockets and the agent's address at once.
    TamperingRelay(unsigned short agent_port, Tamper tamper) : m_tamper(std::move(tamper)) {
        // Port 0 lets the system choose a free port, which has to be read back before a reader can
        // be pointed at it.
        m_front = bound_socket(0);
        m_back = bound_socket(0);
        m_port = local_port(m_front);
        m_agent.sin_family = AF_INET;
        m_agent.sin_port = htons(agent_port);
        m_agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_thread = std::thread([this] { relay(); });
    }
    ~TamperingRelay() {
        // The order matters: the thread must have ended before the sockets are closed, or it could
        // poll a descriptor that is no longer its own. It notices the flag within one poll
        // timeout, about 50 ms.
        m_stop = true;
        m_thread.join();
        ::close(m_front);
        ::close(m_back);
    }
    unsigned short port() const { return m_port; }

  private:
    static int bound_socket(unsigned short port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return fd;
    }
    static unsigned short local_port(int fd) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

    void relay() {
        // Larger than any UDP payload over IPv4, so no datagram is cut short on the way.
        std::string buffer(65536, '\0');
        // Answers go to whoever sent the latest request, so a relay serves one reader at a time.
        sockaddr_in client{};
        // Counts answers of snmpd, not requests: a request that gets no answer does not move the
        // number the tamper function sees.
        std::size_t answers = 0;
        while (!m_stop) {
            pollfd fds[2] = {{m_front, POLLIN, 0}, {m_back, POLLIN, 0}};
            // The timeout lets the loop look at the stop flag even when no traffic comes. A
            // timeout and an interrupted poll are both simply tried again.
            if (::poll(fds, 2, 50) <= 0) {
                continue;
            }
            if (fds[0].revents & POLLIN) {
                socklen_t length = sizeof client;
                const auto n = ::recvfrom(m_front, buffer.data(), buffer.size(), 0,
                                          reinterpret_cast<sockaddr*>(&client), &length);
                if (n > 0) {
                    ::sendto(m_back, buffer.data(), static_cast<std::size_t>(n), 0,
                             reinterpret_cast<const sockaddr*>(&m_agent), sizeof m_agent);
                }
            }
            if (fds[1].revents & POLLIN) {
                const auto n = ::recv(m_back, buffer.data(), buffer.size(), 0);
                if (n > 0) {
                    const auto out =
                        m_tamper(buffer.substr(0, static_cast<std::size_t>(n)), answers++);
                    ::sendto(m_front, out.data(), out.size(), 0,
                             reinterpret_cast<const sockaddr*>(&client), sizeof client);
                }
            }
        }
    }

    Tamper m_tamper;
    int m_front = -1;
    int m_back = -1;
    unsigned short m_port = 0;
    sockaddr_in m_agent{};
    // Atomic because the destructor sets it on one thread while the relay loop reads it on
    // another.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// msgFlags' authentication bit: the datagram is an authenticated message.
bool authenticated(const std::string& datagram) {
    // msgFlags is an octet string of one octet, so it is found as 04 01 and the octet after that
    // holds the flags. Bit 0x01 is authentication: flags of 03 (authPriv) pass, flags of 00 do
    // not. If there is no match, or nothing follows it, the datagram counts as not authenticated.
    const auto flags = datagram.find(std::string("\x04\x01", 2), 0);
    return flags != std::string::npos && flags + 2 < datagram.size() &&
           (static_cast<unsigned char>(datagram[flags + 2]) & 0x01) != 0;
}

TEST_F(ReaderV3, AnswersThatFailTheirDigestOrAnswerAnEarlierRequestAreNeverTaken) {
    // the first answer is the discovery Report, which carries no digest
    struct Case {
        const char* what;
        TamperingRelay::Tamper tamper;
        std::size_t walked;  // entries the walk keeps
    };
    // Shared with the relay's thread through the second lambda, so it must outlive each relay and
    // may be touched here only while no relay runs.
    std::string previous;
    const Case cases[] = {
        {"one octet of every authenticated answer changed",
         [](const std::string& answer, std::size_t) {
             auto out = answer;
             // The discovery Report is left alone, or the reader would never learn the engine and
             // the digest check would not be reached. Changing only the last octet leaves the
             // lengths intact, so the message still parses and the digest has to catch the change.
             if (authenticated(out)) {
                 out.back() = static_cast<char>(out.back() ^ 0x01);
             }
             return out;
         },
         0},
        {"every authenticated answer after the first replaced by the one before it",
         [&previous](const std::string& answer, std::size_t n) {
             // Answer 0 is the discovery Report and answer 1 the first authenticated one; both
             // pass, which gives the walk its one entry. Answer 2 is replaced by answer 1, whose
             // digest is right but which belongs to an earlier request. The genuine answer is
             // stored, not the replacement, so each swap hands over the answer directly before.
             auto out = n >= 2 && authenticated(answer) ? previous : answer;
             previous = answer;
             return out;
         },
         1},
    };
    for (const auto& c : cases) {
        previous.clear();
        TamperingRelay relay(s_agent->port(), c.tamper);
        // Only the port leads to the relay; the walk below still names the agent's address, which
        // works because the relay listens on loopback too.
        auto reader = reader_of({v3_set(k_users[2])}, relay.port());
        auto walk = test::run(m_rt, reader->walk(s_agent->address()));
        // A walk that is cut off still succeeds and returns what it had, so the number of entries
        // is what shows whether a bad answer was taken.
        ASSERT_TRUE(walk) << c.what;
        EXPECT_EQ(walk->entries.size(), c.walked) << c.what;
        if (c.walked == 0) {
            // The walk does not say why it is empty, so a get on the same reader asks for the
            // kind. Dropped answers look like silence from the device, not like an error it
            // reported.
            auto got = test::run(m_rt, reader->get(s_agent->address(), ".1.3.6.1.2.1.1.1.0"));
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error().kind(), SnmpError::Kind::SilentAfterDiscovery) << c.what;
        }
    }
}

}  // namespace

namespace {

// A device of the test's own on loopback: the first datagram is answered by one engine, every
// later one by another (the same engine id with other boots, say), as no real device does.
class SwitchingDevice {
  public:
    // Binding to port 0 and reading the port back happen before the thread starts, so port() is
    // final once the constructor returns and requests sent from then on wait in the socket.
    SwitchingDevice(test::UsmAgent first, test::UsmAgent later)
        : m_first(std::move(first)), m_later(std::move(later)) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~SwitchingDevice() {
        // As in the relay, the thread is stopped and joined before its socket is closed.
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    unsigned short port() const { return m_port; }

  private:
    void serve() {
        std::string buffer(65536, '\0');
        bool first = true;
        // The response is a copy of the request, so its request id and OIDs match. Only the value
        // gives it away: a reader that wrongly accepted the answer would return "forged".
        const auto handler = [](const Message& request) {
            Message response = request;
            response.pdu_type = pdu::k_response;
            for (auto& binding : response.bindings) {
                binding.value = OctetString{"forged"};
            }
            return response;
        };
        while (!m_stop) {
            pollfd fd{m_fd, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0) {
                continue;
            }
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const auto n = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0,
                                      reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0) {
                continue;
            }
            auto& agent = first ? m_first : m_later;
            // Changes on the first datagram that arrives, whether or not it gets an answer, so the
            // first engine sees discovery and the later one all that follows, retries included.
            first = false;
            const auto out = agent.answer(
                std::string_view(buffer.data(), static_cast<std::size_t>(n)), 100, handler);
            // No answer from the agent means silence towards the reader, which then waits as it
            // would for a real device.
            if (out) {
                ::sendto(m_fd, out->data(), out->size(), 0, reinterpret_cast<sockaddr*>(&from),
                         length);
            }
        }
    }

    test::UsmAgent m_first;
    test::UsmAgent m_later;
    int m_fd = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(ReaderHostile, AnEngineWhoseBootsGoBackIsNotBelieved) {
    runtime::Runtime rt(2);
    test::UsmKeyCache keys;
    // Must match k_users[2] and the passwords derived from its name, or the test would fail on the
    // user or the digest before the boots mattered.
    const std::vector<test::UsmUser> users{{"shaaes", SecurityLevel::auth_priv, AuthProtocol::sha1,
                                            "auth-shaaes", PrivProtocol::aes128, "priv-shaaes"}};
    // discovery says boots 5; every authenticated answer after it, and its clock, says boots 3
    auto first = test::UsmAgent::create("vantora-engine", 5, users, keys);
    // The same engine id and users give the same keys, so the later answers have valid digests and
    // only the boots, 3 after 5, speak against them. A counter that goes back could mean that old
    // messages are being replayed.
    auto later = test::UsmAgent::create("vantora-engine", 3, users, keys);
    ASSERT_TRUE(first && later);
    SwitchingDevice device(std::move(*first), std::move(*later));
    auto reader = reader_of({v3_set(k_users[2])}, device.port());
    auto got = test::run(
        rt, reader->get(boost::asio::ip::make_address("127.0.0.1"), ".1.3.6.1.2.1.1.1.0"));
    // On failure the value is printed, so "forged" would show that the answer had been believed.
    ASSERT_FALSE(got) << got->value;
    EXPECT_EQ(got.error().kind(), SnmpError::Kind::NotInTimeWindow) << got.error().message();
}

}  // namespace

namespace {

// snmpd stays silent on a request it cannot decrypt; a device that says so gets its own error.
TEST(ReaderHostile, ADeviceThatReportsADecryptionErrorIsNamed) {
    runtime::Runtime rt(2);
    test::UsmKeyCache keys;
    const std::vector<test::UsmUser> users{{"shaaes", SecurityLevel::auth_priv, AuthProtocol::sha1,
                                            "auth-shaaes", PrivProtocol::aes128, "priv-shaaes"}};
    auto first = test::UsmAgent::create("vantora-engine", 5, users, keys);
    // Identical to the first agent, down to the boots, so the switch between them changes nothing
    // and the wrong password is the only fault.
    auto later = test::UsmAgent::create("vantora-engine", 5, users, keys);
    ASSERT_TRUE(first && later);
    SwitchingDevice device(std::move(*first), std::move(*later));
    auto set = v3_set(k_users[2]);
    // The authentication password stays right, so the digest passes and the device gets as far as
    // the decryption; a wrong one would end in a digest error instead.
    set.privacy_password = "not-the-privacy-password";
    auto reader = reader_of({set}, device.port());
    auto got = test::run(
        rt, reader->get(boost::asio::ip::make_address("127.0.0.1"), ".1.3.6.1.2.1.1.1.0"));
    ASSERT_FALSE(got);
    // The same mistake against snmpd gives SilentAfterDiscovery, so the kind depends on whether
    // the device reports the failure.
    EXPECT_EQ(got.error().kind(), SnmpError::Kind::DecryptionError) << got.error().message();
}

}  // namespace
