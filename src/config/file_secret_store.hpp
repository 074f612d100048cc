#pragma once
// The FTP passwords in a file of their own, for machines without a Secret Service.
#include <filesystem>
#include <mutex>

#include "config/secret_keeper.hpp"

namespace vantora::config {

/// A JSON object of account name → password ({"ftp_info": "...", "cloud_ftp_info": "..."}),
/// written with mode 0600 beside the file and renamed over it. A missing file holds nothing; a
/// file that cannot be read or parsed counts as empty and is logged once.
class FileSecretStore final : public SecretStore {
  public:
    explicit FileSecretStore(std::filesystem::path file);

    Result<std::optional<std::string>, SecretError> lookup(std::string_view account) override;
    Result<void, SecretError> replace(std::string_view account, const std::string& secret) override;
    bool may_block() const override { return false; }

  private:
    std::mutex m_mutex;
    std::filesystem::path m_file;
    bool m_warned = false;
};

}  // namespace vantora::config
