/*
 * Stands between callers and a secret store whose calls may hang. For such a store, callers queue
 * jobs that a worker thread runs one by one, and wait at most the answer limit, while a watchdog
 * thread times the call in flight, warns and finally cancels it. A store that cannot block is
 * called directly on the caller's thread, and no threads are started. Both threads and the keeper
 * share one state under one mutex, which is released around store calls, logging and handlers, so
 * that none of these can hold up or deadlock a caller.
 */
#include "config/secret_keeper.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include "log/log.hpp"

namespace vantora::config {

namespace {

constexpr std::string_view k_target = "VantoraHelper::config";
using Clock = std::chrono::steady_clock;

}  // namespace

// Folds a failed lookup and an absent secret into nullopt. Callers that must tell them apart use
// lookup.
std::optional<std::string> SecretStore::load(std::string_view account) {
    auto found = lookup(account);
    return found ? *found : std::nullopt;
}

bool SecretStore::store(std::string_view account, const std::string& secret) {
    return replace(account, secret).has_value();
}

struct SecretKeeper::Shared {
    struct Job {
        bool lookup = false;
        std::string account;
        std::string secret;
        std::uint64_t confirmation = 0;  // a store_durably waits for it; 0: nobody does
    };

    // The store pointer and the limits are set before the threads start and stay unchanged, so
    // they are read without the mutex.
    std::shared_ptr<SecretStore> store;
    Limits limits;

    mutable std::mutex mutex;
    std::condition_variable work_cv;    // the worker waits for jobs
    std::condition_variable watch_cv;   // the watchdog waits for a call or its deadlines
    std::condition_variable answer_cv;  // load() and the destructor wait for the worker
    std::deque<Job> queue;
    bool stopping = false;
    // Set by the first failed call and not cleared again: later jobs are answered as failed
    // without reaching the store.
    bool unavailable = false;
    bool warned = false;       // one WARN per run, whichever comes first: slow or failed
    bool slow_warned = false;  // the WARN said "not answering"; an answer then gets an INFO
    bool in_call = false;
    // Numbers the calls, so that the watchdog can tell a new call from the one it has already
    // cancelled.
    std::uint64_t call_id = 0;
    std::uint64_t cancelled_call = 0;
    Clock::time_point call_started;
    bool worker_done = false;
    std::map<std::string, std::string, std::less<>> answered;  // lookups load() still waits for
    std::set<std::string, std::less<>> late_accounts;          // lookups load() gave up on
    std::map<std::string, std::string, std::less<>> late;      // late answers without a handler
    std::uint64_t last_confirmation = 0;
    // An entry without a value is still waiting, true or false is the store's answer, and no entry
    // means that nobody waits any more.
    std::map<std::uint64_t, std::optional<bool>> confirmations;  // the ones store_durably awaits
    LateAnswer late_handler;

    // Called without the mutex: the logger has its own lock.
    void warn_unavailable(const std::string& reason) {
        {
            std::lock_guard lock(mutex);
            // After a shutdown, calls fail because they were cancelled, which is no news to the
            // user.
            if (warned || stopping) {
                return;
            }
            warned = true;
        }
        log::warn(k_target,
                  "비밀번호 저장소를 사용할 수 없음 ({}) — 비밀번호는 이번 실행 동안만 유지됩니다",
                  reason);
    }
};

SecretKeeper::SecretKeeper(std::shared_ptr<SecretStore> store, Limits limits)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->store = std::move(store);
    m_shared->limits = limits;
    if (m_shared->store && m_shared->store->may_block()) {
        m_worker = std::thread([shared = m_shared] { work(shared); });
        m_watchdog = std::thread([shared = m_shared] { watch(shared); });
    }
}

SecretKeeper::~SecretKeeper() {
    shutdown();
    if (m_watchdog.joinable()) {
        m_watchdog.join();
    }
    if (m_worker.joinable()) {
        // The worker may be inside a store call that cannot be interrupted from here, so the wait
        // for it is bounded to one second.
        std::unique_lock lock(m_shared->mutex);
        const bool done = m_shared->answer_cv.wait_for(lock, std::chrono::seconds(1),
                                                       [&] { return m_shared->worker_done; });
        lock.unlock();
        // A store that ignores its cancellation must not hold up the quit; the thread keeps the
        // shared state alive until the call returns. The keeper may also go with the last
        // reference a late answer held, on the worker itself.
        if (done && m_worker.get_id() != std::this_thread::get_id()) {
            m_worker.join();
        } else {
            m_worker.detach();
        }
    }
}

// May be called more than once; the destructor calls it too, and later calls return at once.
void SecretKeeper::shutdown() {
    auto& s = *m_shared;
    {
        std::unique_lock lock(s.mutex);
        if (s.stopping) {
            return;
        }
        // Stores still queued hold what the user changed last. A store that has answered so far
        // gets up to one answer limit for them; one that has not (an unlock prompt nobody
        // answers) is not waited for.
        std::erase_if(s.queue, [](const Shared::Job& job) { return job.lookup; });
        if (m_worker.joinable() && !s.queue.empty() && !s.warned && !s.unavailable) {
            s.answer_cv.wait_for(lock, s.limits.answer, [&] {
                // An empty queue alone is not enough: the worker takes a job out before it calls
                // the store, so the last secret may still be on its way.
                return (s.queue.empty() && !s.in_call) || s.warned || s.unavailable;
            });
        }
        // Set before cancel, so that the worker does not start another job and the cancelled
        // call's failure is not logged.
        s.stopping = true;
        s.queue.clear();
    }
    if (s.store) {
        s.store->cancel();
    }
    s.work_cv.notify_all();
    s.watch_cv.notify_all();
    s.answer_cv.notify_all();
}

bool SecretKeeper::idle() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->queue.empty() && !m_shared->in_call;
}

// An account that was answered is in the result, with an empty string if there is no secret or the
// lookup failed. With a store that may block, an account left out is still open, and its answer
// goes to the late handler.
std::map<std::string, std::string, std::less<>> SecretKeeper::load(
    const std::vector<std::string>& accounts) {
    auto& s = *m_shared;
    std::map<std::string, std::string, std::less<>> out;
    if (!s.store) {
        return out;
    }
    if (!s.store->may_block()) {
        for (const auto& account : accounts) {
            auto found = s.store->lookup(account);
            if (!found) {
                s.warn_unavailable(found.error().text);
            }
            out[account] = found && *found ? **found : std::string();
        }
        return out;
    }
    std::unique_lock lock(s.mutex);
    for (const auto& account : accounts) {
        // An answer left from an earlier lookup would end the wait below with an old value.
        s.answered.erase(account);
        s.queue.push_back({true, account, {}});
    }
    s.work_cv.notify_all();
    // The limit covers the whole list, not each account. An empty list satisfies the condition at
    // once.
    s.answer_cv.wait_for(lock, s.limits.answer, [&] {
        if (s.stopping) {
            return true;
        }
        for (const auto& account : accounts) {
            if (!s.answered.contains(account)) {
                return false;
            }
        }
        return true;
    });
    for (const auto& account : accounts) {
        if (auto it = s.answered.find(account); it != s.answered.end()) {
            out[account] = std::move(it->second);
            s.answered.erase(it);
        } else {
            // Marked under the same lock that found no answer, so the worker sees either a waiting
            // load or a late account, and no answer is lost between the two.
            s.late_accounts.insert(account);
        }
    }
    return out;
}

void SecretKeeper::store(std::string_view account, const std::string& secret) {
    auto& s = *m_shared;
    if (!s.store) {
        return;
    }
    if (!s.store->may_block()) {
        if (auto stored = s.store->replace(account, secret); !stored) {
            s.warn_unavailable(stored.error().text);
        }
        return;
    }
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping) {
            return;
        }
        // A later value replaces one still queued for the same account.
        bool queued = false;
        // If "a" and then "ab" are stored for one account while another call runs, one job with
        // "ab" remains. A job the worker has already taken is no longer in the queue, so the new
        // value is queued behind it and is written last.
        for (auto& job : s.queue) {
            if (!job.lookup && job.account == account) {
                job.secret = secret;
                queued = true;
            }
        }
        if (!queued) {
            s.queue.push_back({false, std::string(account), secret});
        }
    }
    s.work_cv.notify_all();
}

// True only if the store has confirmed each secret in time. False does not mean that nothing was
// written: earlier secrets may be stored, and jobs still queued after the limit may yet run.
bool SecretKeeper::store_durably(const std::map<std::string, std::string, std::less<>>& secrets) {
    auto& s = *m_shared;
    if (!s.store || !s.store->durable()) {
        return false;
    }
    if (!s.store->may_block()) {
        for (const auto& [account, secret] : secrets) {
            if (auto stored = s.store->replace(account, secret); !stored) {
                s.warn_unavailable(stored.error().text);
                return false;
            }
        }
        return true;
    }
    std::unique_lock lock(s.mutex);
    if (s.stopping) {
        return false;
    }
    std::vector<std::uint64_t> ids;
    for (const auto& [account, secret] : secrets) {
        // Counting up before use makes 1 the first number, which leaves 0 for jobs without a
        // waiter.
        ids.push_back(++s.last_confirmation);
        // Creates the entry without a value, which the wait below reads as not yet answered.
        s.confirmations[ids.back()];
        s.queue.push_back({false, account, secret, ids.back()});
    }
    s.work_cv.notify_all();
    const auto all_answered = [&] {
        return std::all_of(ids.begin(), ids.end(),
                           [&](std::uint64_t id) { return s.confirmations[id].has_value(); });
    };
    s.answer_cv.wait_for(lock, s.limits.answer, [&] { return s.stopping || all_answered(); });
    bool confirmed = true;
    for (const auto id : ids) {
        // A missing answer counts as a failure: with one true and one still open, the result is
        // false. Each entry is erased even after a failure, so a later answer finds no waiter and
        // is dropped.
        confirmed = confirmed && s.confirmations[id].value_or(false);
        s.confirmations.erase(id);
    }
    return confirmed;
}

void SecretKeeper::on_late_answer(LateAnswer handler) {
    auto& s = *m_shared;
    std::map<std::string, std::string, std::less<>> buffered;
    {
        std::lock_guard lock(s.mutex);
        // Setting the handler and taking the buffer under one lock means that a late answer lands
        // in exactly one of them. The handler runs after the lock is released, so it may call the
        // keeper.
        s.late_handler = handler;
        buffered.swap(s.late);
    }
    for (const auto& [account, secret] : buffered) {
        handler(account, secret);
    }
}

// Runs jobs in queue order, so a lookup queued after a store of the same account sees the stored
// value. The thread holds its own reference to the shared state and can outlive the keeper.
void SecretKeeper::work(const std::shared_ptr<Shared>& shared) {
    auto& s = *shared;
    for (;;) {
        Shared::Job job;
        {
            std::unique_lock lock(s.mutex);
            s.work_cv.wait(lock, [&] { return s.stopping || !s.queue.empty(); });
            if (s.stopping) {
                break;
            }
            job = std::move(s.queue.front());
            s.queue.pop_front();
            // With the store unavailable the job is still taken and answered below; left in the
            // queue, it would keep load waiting for its full limit.
            if (!s.unavailable) {
                s.in_call = true;
                ++s.call_id;
                s.call_started = Clock::now();
            }
        }
        s.watch_cv.notify_all();

        std::optional<std::string> found;  // the looked-up secret
        std::optional<std::string> failure;
        bool called = false;
        {
            std::lock_guard lock(s.mutex);
            called = s.in_call;
        }
        if (called) {
            if (job.lookup) {
                auto answer = s.store->lookup(job.account);
                if (answer) {
                    // An absent secret becomes an empty string, so that found without a value
                    // means only that the lookup failed.
                    found = answer->value_or("");
                } else {
                    failure = answer.error().text;
                }
            } else if (auto stored = s.store->replace(job.account, job.secret); !stored) {
                failure = stored.error().text;
            }
        } else {
            // The empty text marks a failure that needs no warning, since the call that made the
            // store unavailable has already reported its own.
            failure = "";
        }

        LateAnswer deliver;
        bool recovered = false;
        {
            std::lock_guard lock(s.mutex);
            s.in_call = false;
            if (failure) {
                s.unavailable = true;
            } else if (s.slow_warned) {
                s.slow_warned = false;
                recovered = true;
            }
            if (const auto it = s.confirmations.find(job.confirmation);
                job.confirmation != 0 && it != s.confirmations.end()) {
                it->second = !failure.has_value();
            }
            if (job.lookup) {
                // Erasing tells whether load gave up on this account. A late failure is dropped,
                // as nobody waits for it, while one in time is answered with an empty string to
                // release load.
                if (s.late_accounts.erase(job.account) > 0) {
                    if (found) {
                        if (s.late_handler) {
                            deliver = s.late_handler;
                        } else {
                            s.late[job.account] = *found;
                        }
                    }
                } else {
                    s.answered[job.account] = found.value_or("");
                }
            }
        }
        s.watch_cv.notify_all();
        s.answer_cv.notify_all();
        if (failure && !failure->empty()) {
            s.warn_unavailable(*failure);
        }
        if (recovered) {
            log::info(k_target, "비밀번호 저장소가 응답함 — 비밀번호를 저장소에 보관합니다");
        }
        if (deliver) {
            // Uses the copy of the handler made under the lock. The handler may release the
            // keeper, so only the shared state is touched after it.
            deliver(job.account, *found);
        }
    }
    {
        // Set after the last job is done, so the destructor's join has next to nothing left to
        // wait for.
        std::lock_guard lock(s.mutex);
        s.worker_done = true;
    }
    s.answer_cv.notify_all();
}

// Wakes, looks at the state afresh and decides the next step. If the limits were 2 and 30 seconds,
// a call begun at 0 would be warned about at 2 and cancelled at 30. If a warning was already given
// in this run, only the cancellation is left.
void SecretKeeper::watch(const std::shared_ptr<Shared>& shared) {
    auto& s = *shared;
    std::unique_lock lock(s.mutex);
    while (!s.stopping) {
        if (!s.in_call) {
            s.watch_cv.wait(lock);
            continue;
        }
        const auto id = s.call_id;
        const auto now = Clock::now();
        const auto answer_by = s.call_started + s.limits.answer;
        const auto give_up_at = s.call_started + s.limits.give_up;
        if (now < answer_by) {
            s.watch_cv.wait_until(lock, answer_by);
            continue;
        }
        if (!s.warned) {
            // Both flags are set before unlocking, so an answer that arrives while the warning is
            // being logged is still noticed as a recovery.
            s.warned = true;
            s.slow_warned = true;
            lock.unlock();
            log::warn(k_target,
                      "비밀번호 저장소가 응답하지 않음 — 응답할 때까지 비밀번호는 메모리에만 "
                      "유지됩니다");
            lock.lock();
            continue;
        }
        if (now < give_up_at) {
            s.watch_cv.wait_until(lock, give_up_at);
            continue;
        }
        if (s.cancelled_call != id) {
            // Noted before the lock is released, so each call is cancelled at most once, even if
            // the store ignores it.
            s.cancelled_call = id;
            lock.unlock();
            log::warn(k_target, "비밀번호 저장소가 {}초 동안 응답하지 않아 요청을 취소합니다",
                      std::chrono::duration_cast<std::chrono::seconds>(s.limits.give_up).count());
            s.store->cancel();
            lock.lock();
            continue;
        }
        // The number is compared as well because the worker may finish this call and begin the
        // next before this thread wakes; in_call would then be true again for a different call.
        s.watch_cv.wait(lock, [&] { return s.stopping || !s.in_call || s.call_id != id; });
    }
}

}  // namespace vantora::config
