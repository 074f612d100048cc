#pragma once
// Secrets kept in memory only: for tests, and wherever no desktop keyring may be used.
#include <map>
#include <mutex>
#include <string>

#include "config/secret_keeper.hpp"

namespace vantora::config {

class MemorySecretStore final : public SecretStore {
  public:
    Result<std::optional<std::string>, SecretError> lookup(std::string_view account) override {
        std::lock_guard lock(m_mutex);
        if (fail) {
            return SecretError{"memory store set to fail"};
        }
        const auto it = m_secrets.find(account);
        return it == m_secrets.end() ? std::optional<std::string>()
                                     : std::optional<std::string>(it->second);
    }
    Result<void, SecretError> replace(std::string_view account,
                                      const std::string& secret) override {
        std::lock_guard lock(m_mutex);
        if (fail) {
            return SecretError{"memory store set to fail"};
        }
        m_secrets[std::string(account)] = secret;
        return {};
    }
    bool may_block() const override { return false; }
    bool durable() const override { return false; }

    bool fail = false;  // makes every call fail, as an absent secret service does

  private:
    std::mutex m_mutex;
    std::map<std::string, std::string, std::less<>> m_secrets;
};

}  // namespace vantora::config
