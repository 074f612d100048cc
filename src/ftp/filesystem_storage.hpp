#pragma once
// Storage on a local folder. The folder is the virtual root and nothing outside it is reachable:
// virtual paths cannot climb above "/", and a symbolic link whose target lies outside the folder
// is neither followed nor listed.
#include <filesystem>

#include "ftp/storage.hpp"
#include "ftp/upload_file.hpp"  // k_upload_prefix

namespace vantora::ftp {

/// Removes what uploads cut off by the end of the process left behind under `root` (hidden
/// files of k_upload_prefix, in every folder); gives how many it removed.
std::size_t remove_unfinished_uploads(const std::filesystem::path& root);

class FileSystemStorage final : public Storage {
  public:
    /// `root` must exist (it is resolved once, here).
    explicit FileSystemStorage(const std::filesystem::path& root);

    const std::filesystem::path& root() const { return m_root; }

    Result<FileInfo, std::error_code> stat(const std::string& path) override;
    Result<std::vector<FileInfo>, std::error_code> list(const std::string& path) override;
    Result<std::unique_ptr<ReadStream>, std::error_code> open_read(const std::string& path,
                                                                   std::uint64_t offset) override;
    Result<std::unique_ptr<Upload>, std::error_code> begin_upload(const std::string& path,
                                                                  UploadMode mode,
                                                                  std::uint64_t offset) override;
    Result<void, std::error_code> make_directory(const std::string& path) override;
    Result<void, std::error_code> remove_directory(const std::string& path) override;
    Result<void, std::error_code> remove_file(const std::string& path) override;
    Result<void, std::error_code> rename(const std::string& from, const std::string& to) override;

  private:
    /// The real path of a virtual one, checked to lie inside the root. With `follow_last` a
    /// final symbolic link is resolved (and must stay inside); without, the link itself is meant.
    Result<std::filesystem::path, std::error_code> locate(const std::string& path,
                                                          bool follow_last) const;
    bool inside(const std::filesystem::path& real) const;

    std::filesystem::path m_root;
};

}  // namespace vantora::ftp
