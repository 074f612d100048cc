#pragma once
// Secret stores for the two FTP passwords.
#include <map>
#include <mutex>
#include <string>

#include "config/config.hpp"

namespace vantora::config {

/// The desktop's Secret Service (GNOME Keyring, KWallet) through libsecret. Once a call fails,
/// the store counts as unavailable for the rest of the run, so later saves do not wait on D-Bus.
class SecretServiceStore final : public SecretStore {
  public:
    std::optional<std::string> load(std::string_view account) override;
    bool store(std::string_view account, const std::string& secret) override;

  private:
    std::mutex m_mutex;
    bool m_unavailable = false;
};

/// Secrets kept in memory only (tests).
class MemorySecretStore final : public SecretStore {
  public:
    std::optional<std::string> load(std::string_view account) override;
    bool store(std::string_view account, const std::string& secret) override;

    bool fail = false;  // makes every call fail, as an absent secret service does

  private:
    std::mutex m_mutex;
    std::map<std::string, std::string, std::less<>> m_secrets;
};

}  // namespace vantora::config
