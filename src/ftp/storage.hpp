#pragma once
// The storage a session works on, addressed by normalised virtual paths ("/", "/a/b.pdf").
// Every operation may block (it is file-system work): sessions call them on the blocking pool.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/result.hpp"

namespace vantora::ftp {

enum class FileType { file, directory, other };

struct FileInfo {
    std::string name;  // last component; "" for the root
    FileType type = FileType::file;
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point modified;
    unsigned mode = 0;  // permission bits (0777 mask)
};

class ReadStream {
  public:
    virtual ~ReadStream() = default;
    /// Up to buffer.size() bytes; 0 at the end of the file.
    virtual Result<std::size_t, std::error_code> read(std::span<char> buffer) = 0;
};

/// An upload in progress. The bytes go to a hidden file beside the target, so the target keeps
/// its earlier content (or stays absent) until publish() puts the whole file under its name in
/// one step; an upload destroyed without being published leaves nothing behind.
class Upload {
  public:
    virtual ~Upload() = default;
    /// Writes all of `data`.
    virtual Result<void, std::error_code> write(std::span<const char> data) = 0;
    /// The path the file will be published under unless another upload takes it first.
    virtual const std::string& target() const = 0;
    /// Puts every byte written so far on disk (publish() then has only the name left to do).
    virtual Result<void, std::error_code> sync() = 0;
    /// Puts every byte on disk and publishes the file; gives the path it was published under
    /// (the target, or for a unique upload the name finally chosen).
    virtual Result<std::string, std::error_code> publish() = 0;
};

enum class UploadMode {
    replace,  // the new bytes become the whole file
    append,   // the earlier content, then the new bytes
    resume,   // the earlier content up to the offset, then the new bytes (REST + STOR)
    unique,   // a name not taken yet: the target, else the target with ".1", ".2", ...
};

class Storage {
  public:
    virtual ~Storage() = default;

    virtual Result<FileInfo, std::error_code> stat(const std::string& path) = 0;
    /// Entries of a folder, without "." and "..".
    virtual Result<std::vector<FileInfo>, std::error_code> list(const std::string& path) = 0;
    virtual Result<std::unique_ptr<ReadStream>, std::error_code> open_read(
        const std::string& path, std::uint64_t offset) = 0;
    /// Fails with invalid_argument when a resume offset lies beyond the end of the file, and
    /// with file_exists when no unique name is left; nothing is created then.
    virtual Result<std::unique_ptr<Upload>, std::error_code> begin_upload(const std::string& path,
                                                                          UploadMode mode,
                                                                          std::uint64_t offset) = 0;
    virtual Result<void, std::error_code> make_directory(const std::string& path) = 0;
    /// Removes an empty folder.
    virtual Result<void, std::error_code> remove_directory(const std::string& path) = 0;
    /// Removes a file (never a folder).
    virtual Result<void, std::error_code> remove_file(const std::string& path) = 0;
    /// Renames a file or folder, replacing a file at `to`.
    virtual Result<void, std::error_code> rename(const std::string& from,
                                                 const std::string& to) = 0;
};

}  // namespace vantora::ftp
