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

class WriteStream {
public:
    virtual ~WriteStream() = default;
    /// Writes all of `data`.
    virtual Result<void, std::error_code> write(std::span<const char> data) = 0;
    /// Flushes and closes; a failure here means the file may be incomplete.
    virtual Result<void, std::error_code> close() = 0;
};

enum class WriteMode {
    truncate,    // create or replace the content
    append,      // create or add to the end
    create_new,  // create; fails with file_exists when the name is taken
    at_offset,   // create or keep the content, write from `offset` on (a resumed upload)
};

class Storage {
public:
    virtual ~Storage() = default;

    virtual Result<FileInfo, std::error_code> stat(const std::string& path) = 0;
    /// Entries of a folder, without "." and "..".
    virtual Result<std::vector<FileInfo>, std::error_code> list(const std::string& path) = 0;
    virtual Result<std::unique_ptr<ReadStream>, std::error_code> open_read(const std::string& path,
                                                                           std::uint64_t offset) = 0;
    virtual Result<std::unique_ptr<WriteStream>, std::error_code> open_write(
        const std::string& path, WriteMode mode, std::uint64_t offset) = 0;
    virtual Result<void, std::error_code> make_directory(const std::string& path) = 0;
    /// Removes an empty folder.
    virtual Result<void, std::error_code> remove_directory(const std::string& path) = 0;
    /// Removes a file (never a folder).
    virtual Result<void, std::error_code> remove_file(const std::string& path) = 0;
    /// Renames a file or folder, replacing a file at `to`.
    virtual Result<void, std::error_code> rename(const std::string& from, const std::string& to) = 0;
};

}  // namespace vantora::ftp
