#include "config/shared_config.hpp"

#include <boost/asio/async_result.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "config/snmp_credentials.hpp"
#include "log/log.hpp"

namespace vantora::config {

namespace {

constexpr std::string_view k_target = "VantoraHelper::config";

}  // namespace

// ---- SaveTicket ----

struct SaveTicket::State {
    std::mutex mutex;
    std::condition_variable done_cv;
    std::optional<SaveResult> result;
    std::vector<std::function<void(const SaveResult&)>> waiting;
    /// The result is set and every continuation taken with it has run and is gone: what
    /// wait_for() waits for, so that a caller that then releases what the continuations resume on
    /// (the runtime, at quit) cannot race them.
    bool finished = false;
};

SaveTicket::SaveTicket() : SaveTicket(completed(SaveResult{})) {}

SaveTicket SaveTicket::completed(SaveResult result) {
    auto state = std::make_shared<State>();
    state->result = std::move(result);
    state->finished = true;
    return SaveTicket(std::move(state));
}

SaveTicket SaveTicket::pending() {
    return SaveTicket(std::make_shared<State>());
}

bool SaveTicket::ready() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->result.has_value();
}

std::optional<SaveResult> SaveTicket::wait_for(std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_state->mutex);
    if (!m_state->done_cv.wait_for(lock, limit, [&] { return m_state->finished; })) {
        return std::nullopt;
    }
    return m_state->result;
}

void SaveTicket::then(std::function<void(const SaveResult&)> fn) const {
    std::optional<SaveResult> now;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->result) {
            m_state->waiting.push_back(std::move(fn));
            return;
        }
        now = m_state->result;
    }
    fn(*now);
}

void SaveTicket::complete(const SaveResult& result) const {
    std::vector<std::function<void(const SaveResult&)>> waiting;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->result) {
            return;
        }
        m_state->result = result;
        waiting.swap(m_state->waiting);
    }
    for (auto& fn : waiting) {
        fn(result);
    }
    waiting.clear();
    {
        std::lock_guard lock(m_state->mutex);
        m_state->finished = true;
    }
    m_state->done_cv.notify_all();
}

runtime::Task<SaveResult> SaveTicket::wait() const {
    auto caller = co_await runtime::asio::this_coro::executor;
    auto initiate = [this, caller](auto handler) {
        // std::function wants a copyable target; the completion handler is move-only.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        then([caller, shared](const SaveResult& result) {
            runtime::asio::post(caller,
                                [shared, result]() mutable { std::move (*shared)(result); });
        });
    };
    co_return co_await runtime::asio::async_initiate<const runtime::asio::use_awaitable_t<>&,
                                                     void(SaveResult)>(
        std::move(initiate), runtime::asio::use_awaitable);
}

// ---- SharedConfig ----

struct SharedConfig::Writer {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::uint64_t, SaveTicket>> pending;
    bool stopping = false;
    bool orphaned = false;  // the holder went away on the writer's own thread
    /// The newest ticket taken out of `pending` to be completed: last_save() hands it out while
    /// its continuations may still be running.
    SaveTicket completing;
    std::thread thread;
};

SharedConfig::SharedConfig(Config config, std::shared_ptr<const ConfigStore> store)
    : m_config(std::move(config)), m_store(std::move(store)) {
    if (m_store) {
        m_writer = std::make_shared<Writer>();
        m_writer->thread = std::thread([this, writer = m_writer] { write_pending(writer); });
    }
}

SharedConfig::~SharedConfig() {
    if (!m_writer) {
        return;
    }
    auto& w = *m_writer;
    if (w.thread.get_id() == std::this_thread::get_id()) {
        // A save's continuation held the last reference, so this runs on the writer itself,
        // which cannot reach this object once it is gone: what is still pending is written
        // here, and the thread, which cannot join itself, ends on its own right after.
        {
            std::lock_guard lock(w.mutex);
            w.stopping = true;
            w.orphaned = true;
        }
        while (has_pending(w)) {
            write_newest(w);
        }
        w.thread.detach();
        return;
    }
    {
        std::lock_guard lock(w.mutex);
        w.stopping = true;
    }
    w.cv.notify_all();
    w.thread.join();
}

std::shared_ptr<SharedConfig> SharedConfig::create(Config config,
                                                   std::shared_ptr<const ConfigStore> store) {
    auto shared = std::make_shared<SharedConfig>(std::move(config), store);
    if (store) {
        std::weak_ptr<SharedConfig> weak = shared;
        store->on_late_password([weak](std::string_view account, const std::string& secret) {
            if (auto config = weak.lock()) {
                config->adopt_password(account, secret);
            }
        });
    }
    return shared;
}

namespace {

constexpr std::array<std::string_view, 2> k_accounts{k_ftp_account, k_cloud_ftp_account};

}  // namespace

void SharedConfig::note_password_changes(const std::array<std::string, 2>& before) {
    const std::array<const std::string*, 2> now{&m_config.ftp_info.password,
                                                &m_config.cloud_ftp_info.password};
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (*now[i] != before[i]) {
            m_password_changed[i] = true;
            m_password_touched[i] = true;
        }
    }
}

void SharedConfig::adopt_password(std::string_view account, const std::string& secret) {
    if (account.starts_with(k_snmp_account_prefix)) {
        std::optional<std::string> problem;
        {
            std::unique_lock lock(m_mutex);
            problem = adopt_snmp_secret(m_config, account, secret);
        }
        if (problem) {
            log::warn(k_target, "{}", *problem);
        }
        return;
    }
    std::unique_lock lock(m_mutex);
    for (std::size_t i = 0; i < k_accounts.size(); ++i) {
        if (k_accounts[i] == account && !m_password_touched[i]) {
            (i == 0 ? m_config.ftp_info : m_config.cloud_ftp_info).password = secret;
        }
    }
}

SaveTicket SharedConfig::request_save(std::uint64_t sequence) {
    if (!m_writer) {
        return SaveTicket{};
    }
    auto ticket = SaveTicket::pending();
    {
        std::lock_guard lock(m_writer->mutex);
        m_writer->pending.emplace_back(sequence, ticket);
    }
    m_writer->cv.notify_all();
    return ticket;
}

bool SharedConfig::has_pending(Writer& w) {
    std::lock_guard lock(w.mutex);
    return !w.pending.empty();
}

void SharedConfig::write_pending(const std::shared_ptr<Writer>& writer) {
    auto& w = *writer;
    for (;;) {
        {
            std::unique_lock lock(w.mutex);
            w.cv.wait(lock, [&] { return w.stopping || !w.pending.empty(); });
            // Pending saves are still written when stopping: the last change reaches the disk.
            if (w.orphaned || w.pending.empty()) {
                return;
            }
        }
        // May end with this object destroyed (see the destructor): nothing of it is used after.
        write_newest(w);
    }
}

void SharedConfig::write_newest(Writer& w) {
    // The newest state covers every change requested so far.
    Config state;
    std::uint64_t sequence = 0;
    std::array<bool, 2> changed{};
    {
        std::unique_lock lock(m_mutex);
        state = m_config;
        sequence = m_sequence;
        changed = std::exchange(m_password_changed, {});
    }
    if (changed[0]) {
        m_store->store_password(k_ftp_account, state.ftp_info.password);
    }
    if (changed[1]) {
        m_store->store_password(k_cloud_ftp_account, state.cloud_ftp_info.password);
    }
    const auto result = m_store->write_file(state);
    if (!result) {
        log::warn(k_target, "설정 저장 실패: {}", result.error().message());
    }
    std::vector<SaveTicket> done;
    {
        std::lock_guard lock(w.mutex);
        std::erase_if(w.pending, [&](auto& entry) {
            if (entry.first <= sequence) {
                done.push_back(entry.second);
                return true;
            }
            return false;
        });
        if (!done.empty()) {
            w.completing = done.back();
        }
    }
    for (const auto& ticket : done) {
        ticket.complete(result);
    }
}

SaveTicket SharedConfig::last_save() const {
    if (!m_writer) {
        return SaveTicket{};
    }
    std::lock_guard lock(m_writer->mutex);
    return m_writer->pending.empty() ? m_writer->completing : m_writer->pending.back().second;
}

}  // namespace vantora::config
