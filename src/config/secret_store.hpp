#pragma once
// Secret stores for the two FTP passwords.
#include <map>
#include <mutex>
#include <string>

#include "config/secret_keeper.hpp"

typedef struct _GCancellable GCancellable;

namespace vantora::config {

/// The desktop's Secret Service (GNOME Keyring, KWallet) through libsecret. Each call carries a
/// GCancellable, so cancel() from another thread ends a call that waits on D-Bus or on an
/// unlock prompt nobody answers.
class SecretServiceStore final : public SecretStore {
  public:
    SecretServiceStore() = default;
    ~SecretServiceStore() override;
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

/// Secrets kept in memory only (tests, and where no keyring may be used).
class MemorySecretStore final : public SecretStore {
  public:
    Result<std::optional<std::string>, SecretError> lookup(std::string_view account) override;
    Result<void, SecretError> replace(std::string_view account, const std::string& secret) override;
    bool may_block() const override { return false; }

    bool fail = false;  // makes every call fail, as an absent secret service does

  private:
    std::mutex m_mutex;
    std::map<std::string, std::string, std::less<>> m_secrets;
};

}  // namespace vantora::config
