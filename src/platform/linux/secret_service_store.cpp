#include <libsecret/secret.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/secret_store.hpp"

namespace vantora::platform {

using config::SecretError;

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {"kr.vantora.VantoraHelper.FtpPassword",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

std::string take_message(GError* error) {
    std::string text = error->message != nullptr ? error->message : "unknown error";
    g_error_free(error);
    return text;
}

constexpr const char* k_cancelled = "cancelled";

// The Secret Service (GNOME Keyring, KWallet) through libsecret. Each call carries a
// GCancellable, so cancel() from another thread ends a call that waits on D-Bus or on an unlock
// prompt nobody answers.
class SecretServiceStore final : public config::SecretStore {
  public:
    SecretServiceStore() = default;
    ~SecretServiceStore() override { cancel(); }
    SecretServiceStore(const SecretServiceStore&) = delete;
    SecretServiceStore& operator=(const SecretServiceStore&) = delete;

    Result<std::optional<std::string>, SecretError> lookup(std::string_view account) override;
    Result<void, SecretError> replace(std::string_view account, const std::string& secret) override;
    void cancel() override;

  private:
    /// A new cancellable registered as the call in flight; nullptr once cancel() was called.
    GCancellable* begin_call();
    void end_call(GCancellable* cancellable);

    std::mutex m_mutex;
    GCancellable* m_current = nullptr;
    bool m_cancelled = false;
};

GCancellable* SecretServiceStore::begin_call() {
    std::lock_guard lock(m_mutex);
    if (m_cancelled) {
        return nullptr;
    }
    m_current = g_cancellable_new();
    return m_current;
}

void SecretServiceStore::end_call(GCancellable* cancellable) {
    {
        std::lock_guard lock(m_mutex);
        if (m_current == cancellable) {
            m_current = nullptr;
        }
    }
    g_object_unref(cancellable);
}

void SecretServiceStore::cancel() {
    GCancellable* current = nullptr;
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        if (m_current != nullptr) {
            current = G_CANCELLABLE(g_object_ref(m_current));
        }
    }
    if (current != nullptr) {
        g_cancellable_cancel(current);
        g_object_unref(current);
    }
}

// One libsecret call in flight; shared by the waiting thread and libsecret's completion callback,
// which may come after the waiter has given up.
struct PendingCall {
    GMainContext* context = nullptr;
    std::atomic<bool> done{false};
    GAsyncResult* result = nullptr;
    ~PendingCall() {
        if (result != nullptr) {
            g_object_unref(result);
        }
        g_main_context_unref(context);
    }
};

void on_call_done(GObject*, GAsyncResult* result, gpointer data) {
    auto* holder = static_cast<std::shared_ptr<PendingCall>*>(data);
    auto call = std::move(*holder);
    delete holder;
    call->result = G_ASYNC_RESULT(g_object_ref(result));
    call->done = true;
    g_main_context_wakeup(call->context);
}

void on_cancelled(GCancellable*, gpointer context) {
    g_main_context_wakeup(static_cast<GMainContext*>(context));
}

// Starts a call on a private main context and waits until it completes or `cancellable` is
// cancelled. libsecret does not always end a call that waits on a prompt when it is cancelled,
// so the wait ends on the cancellation itself and a call that never completes is abandoned.
// Returns the result (owned by the caller), or nullptr when cancelled.
GAsyncResult* run_call(GCancellable* cancellable,
                       const std::function<void(GAsyncReadyCallback, gpointer)>& start) {
    auto call = std::make_shared<PendingCall>();
    call->context = g_main_context_new();
    g_main_context_push_thread_default(call->context);
    const gulong handler = g_cancellable_connect(
        cancellable, G_CALLBACK(on_cancelled), g_main_context_ref(call->context),
        reinterpret_cast<GDestroyNotify>(g_main_context_unref));
    start(on_call_done, new std::shared_ptr<PendingCall>(call));
    while (!call->done && !g_cancellable_is_cancelled(cancellable)) {
        g_main_context_iteration(call->context, TRUE);
    }
    g_cancellable_disconnect(cancellable, handler);
    g_main_context_pop_thread_default(call->context);
    if (!call->done) {
        return nullptr;
    }
    return G_ASYNC_RESULT(g_object_ref(call->result));
}

Result<std::optional<std::string>, SecretError> SecretServiceStore::lookup(
    std::string_view account) {
    GCancellable* cancellable = begin_call();
    if (cancellable == nullptr) {
        return SecretError{k_cancelled};
    }
    const std::string name(account);
    GAsyncResult* result = run_call(cancellable, [&](GAsyncReadyCallback done, gpointer data) {
        secret_password_lookup(schema(), cancellable, done, data, "account", name.c_str(), nullptr);
    });
    end_call(cancellable);
    if (result == nullptr) {
        return SecretError{k_cancelled};
    }
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_finish(result, &error);
    g_object_unref(result);
    if (error != nullptr) {
        return SecretError{take_message(error)};
    }
    if (secret == nullptr) {
        return std::optional<std::string>();
    }
    std::string out(secret);
    secret_password_free(secret);
    return std::optional<std::string>(std::move(out));
}

Result<void, SecretError> SecretServiceStore::replace(std::string_view account,
                                                      const std::string& secret) {
    GCancellable* cancellable = begin_call();
    if (cancellable == nullptr) {
        return SecretError{k_cancelled};
    }
    const std::string name(account);
    const std::string label = "Vantora Helper FTP (" + name + ")";
    GAsyncResult* result = run_call(cancellable, [&](GAsyncReadyCallback done, gpointer data) {
        if (secret.empty()) {
            secret_password_clear(schema(), cancellable, done, data, "account", name.c_str(),
                                  nullptr);
        } else {
            secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                  secret.c_str(), cancellable, done, data, "account", name.c_str(),
                                  nullptr);
        }
    });
    end_call(cancellable);
    if (result == nullptr) {
        return SecretError{k_cancelled};
    }
    GError* error = nullptr;
    gboolean ok = FALSE;
    if (secret.empty()) {
        secret_password_clear_finish(result, &error);
        ok = error == nullptr;
    } else {
        ok = secret_password_store_finish(result, &error);
    }
    g_object_unref(result);
    if (error != nullptr) {
        return SecretError{take_message(error)};
    }
    if (!ok) {
        // A dismissed prompt ends the call without an error.
        return SecretError{"dismissed"};
    }
    return {};
}

}  // namespace

std::shared_ptr<config::SecretStore> session_secret_store() {
    return std::make_shared<SecretServiceStore>();
}

}  // namespace vantora::platform
