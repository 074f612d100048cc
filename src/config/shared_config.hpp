#pragma once
// The one shared, reader-writer-locked holder of the settings, and the tickets of its saves.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "config/config_store.hpp"
#include "config/settings.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

namespace vantora::config {

/// The outcome of one save of config.json.
using SaveResult = Result<void, IoError>;

/// The outcome of a change's save, known once the writer has written a state that includes the
/// change. Callers that report a save (log lines saying "저장") wait for it; the window never does.
class SaveTicket {
  public:
    /// A save that already happened (nothing to write: no store behind the record).
    SaveTicket();
    static SaveTicket completed(SaveResult result);
    static SaveTicket pending();

    bool ready() const;
    /// Blocks up to `limit` for the save to end and every continuation given to then() to have
    /// run; nullopt when that has not happened by then.
    std::optional<SaveResult> wait_for(std::chrono::milliseconds limit) const;
    /// fn(result) once the save is done: at once when it already is, else on the writer's thread.
    void then(std::function<void(const SaveResult&)> fn) const;
    /// Resumes the calling task on its own executor with the result.
    runtime::Task<SaveResult> wait() const;

    /// Writer side: records the result and runs what waits for it (once).
    void complete(const SaveResult& result) const;

  private:
    struct State;
    explicit SaveTicket(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

/// The loaded record under a reader-writer lock. A change is made in memory under the write lock;
/// one writer thread writes the file afterwards, outside the lock, always from the newest state
/// (changes that come while it writes are coalesced into the next write), so the last change is
/// the one on disk.
class SharedConfig {
  public:
    SharedConfig(Config config, std::shared_ptr<const ConfigStore> store);
    /// Writes what is still pending, then ends the writer.
    ~SharedConfig();
    SharedConfig(const SharedConfig&) = delete;
    SharedConfig& operator=(const SharedConfig&) = delete;

    /// The agent's holder: also takes the passwords the keyring gives after start-up.
    static std::shared_ptr<SharedConfig> create(Config config,
                                                std::shared_ptr<const ConfigStore> store);

    /// Runs fn(const Config&) under the read lock; keep it short (copy what you need).
    template <class Fn>
    auto read(Fn&& fn) const {
        std::shared_lock lock(m_mutex);
        return std::forward<Fn>(fn)(std::as_const(m_config));
    }
    Config snapshot() const {
        return read([](const Config& c) { return c; });
    }

    /// Runs fn(Config&) under the write lock and returns at once; the file is written by the
    /// writer thread. The change stays in memory when that save fails (a WARN says why).
    template <class Fn>
    [[nodiscard]] SaveTicket update(Fn&& fn) {
        std::uint64_t sequence = 0;
        {
            std::unique_lock lock(m_mutex);
            const std::array<std::string, 2> before{m_config.ftp_info.password,
                                                    m_config.cloud_ftp_info.password};
            std::forward<Fn>(fn)(m_config);
            note_password_changes(before);
            sequence = ++m_sequence;
        }
        return request_save(sequence);
    }

    /// A password the keyring gave after start-up; kept unless it was changed since. An SNMP
    /// set's secret completes the set that waits for it.
    void adopt_password(std::string_view account, const std::string& secret);

    /// The ticket of the newest save still pending (a completed one when none is), so the quit
    /// can let the last change reach the file and the keeper before the keeper stops.
    SaveTicket last_save() const;

  private:
    struct Writer;
    void note_password_changes(const std::array<std::string, 2>& before);
    SaveTicket request_save(std::uint64_t sequence);
    void write_pending(const std::shared_ptr<Writer>& writer);
    /// Writes the newest state and completes the tickets it covers.
    void write_newest(Writer& w);
    static bool has_pending(Writer& w);

    mutable std::shared_mutex m_mutex;
    Config m_config;
    std::uint64_t m_sequence = 0;              // under m_mutex: changes made so far
    std::array<bool, 2> m_password_changed{};  // under m_mutex: not yet handed to the keeper
    std::array<bool, 2> m_password_touched{};  // under m_mutex: changed since start-up
    std::shared_ptr<const ConfigStore> m_store;
    std::shared_ptr<Writer> m_writer;
};

}  // namespace vantora::config
