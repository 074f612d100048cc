#pragma once
// The two FTP passwords and the store that keeps them outside config.json. A desktop keyring may
// answer late or never (a locked keyring waiting for the user at a prompt), so every call to it
// runs on the keeper's own thread, bounded in time and cancellable; nobody else waits for it.
#include <boost/assert/source_location.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/result.hpp"

namespace vantora::config {

/// Why a secret store call failed, as the store tells it.
struct SecretError {
    std::string text;
    [[noreturn]] friend void throw_exception_from_error(const SecretError& e,
                                                        const boost::source_location&) {
        throw std::runtime_error(e.text);
    }
};

/// Where the two FTP passwords live (the Secret Service on a desktop, memory elsewhere).
class SecretStore {
  public:
    virtual ~SecretStore() = default;

    /// The stored secret (nullopt: none stored), or why the store could not be read.
    virtual Result<std::optional<std::string>, SecretError> lookup(std::string_view account) = 0;
    /// Replaces the stored secret (an empty one removes it), or says why it could not.
    virtual Result<void, SecretError> replace(std::string_view account,
                                              const std::string& secret) = 0;
    /// False for stores that answer at once (memory, a file): the keeper then calls them inline.
    virtual bool may_block() const { return true; }
    /// False for stores that lose what they hold when the agent ends (memory): secrets that
    /// still have a copy elsewhere keep it.
    virtual bool durable() const { return true; }
    /// Ends the call in flight (from another thread) and makes every later call fail at once.
    virtual void cancel() {}

    /// lookup without the reason: nullopt when there is none or the store cannot be read.
    std::optional<std::string> load(std::string_view account);
    /// replace without the reason.
    bool store(std::string_view account, const std::string& secret);
};

/// Runs the calls to a SecretStore. Stores are queued and coalesced per account (the newest value
/// wins) and never wait; a first failure, or no answer within `answer`, gives one WARN (the
/// passwords then live in memory only, for now or for the run); a call still unanswered after
/// `give_up` is cancelled and the store counts as unavailable for the rest of the run.
class SecretKeeper {
  public:
    struct Limits {
        std::chrono::milliseconds answer = std::chrono::seconds(2);
        std::chrono::milliseconds give_up = std::chrono::minutes(2);
    };
    using LateAnswer = std::function<void(std::string_view account, const std::string& secret)>;

    SecretKeeper(std::shared_ptr<SecretStore> store, Limits limits);
    /// Cancels the call in flight; waits for the keeper's thread at most a second.
    ~SecretKeeper();
    SecretKeeper(const SecretKeeper&) = delete;
    SecretKeeper& operator=(const SecretKeeper&) = delete;

    /// Looks the accounts up, waiting at most the answer limit. Accounts answered in time are in
    /// the result (a missing or unreadable item as the empty text); the others go to the
    /// late-answer handler if the store answers later.
    std::map<std::string, std::string, std::less<>> load(const std::vector<std::string>& accounts);
    /// Queues the new secret of an account; returns at once.
    void store(std::string_view account, const std::string& secret);
    /// Stores secrets and waits, at most the answer limit, for the store to confirm them all:
    /// true only when a durable store has. A store that is not durable is not called.
    bool store_durably(const std::map<std::string, std::string, std::less<>>& secrets);
    /// Receives late lookups (also those that arrived before it was set).
    void on_late_answer(LateAnswer handler);
    /// Gives queued stores up to the answer limit when the store has answered so far, then
    /// cancels the call in flight and drops what is left; later calls fail at once.
    void shutdown();
    /// True when nothing is queued or running (tests).
    bool idle() const;

  private:
    struct Shared;
    static void work(const std::shared_ptr<Shared>& shared);
    static void watch(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> m_shared;
    std::thread m_worker;
    std::thread m_watchdog;
};

}  // namespace vantora::config
