#pragma once
// The agent's authenticator: the one account of ftp_info, read from the shared configuration at
// every login so that a changed account applies without a restart.
#include <chrono>
#include <memory>

#include "config/config.hpp"
#include "ftp/authenticator.hpp"

namespace vantora::ftp {

class ConfigBasedAuth final : public Authenticator {
  public:
    explicit ConfigBasedAuth(std::shared_ptr<config::SharedConfig> config)
        : m_config(std::move(config)) {}

    /// Accepts "anonymous" (any letter case, any password) while the configured user is
    /// anonymous; otherwise the exact configured user and password. A refusal comes after a
    /// 500 ms pause and is the same for a wrong user and a wrong password.
    runtime::Task<Result<User, AuthError>> authenticate(std::string username,
                                                        Credentials credentials) override;

    static constexpr std::chrono::milliseconds k_refusal_delay{500};

  private:
    std::shared_ptr<config::SharedConfig> m_config;
};

}  // namespace vantora::ftp
