#pragma once
// Texts of directory listings and file facts.
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "ftp/storage.hpp"
#include "runtime/result.hpp"

namespace vantora::ftp {

/// What a listing of `path` shows, sorted by name: a folder's entries, or for a file (unless
/// `folders_only`, which then fails with not_a_directory) the file itself. LIST, NLST, MLSD and
/// STAT with a path all list through this. Blocks (file-system work).
Result<std::vector<FileInfo>, std::error_code> listing_entries(Storage& storage,
                                                               const std::string& path,
                                                               bool folders_only);

/// One "ls -l" style line for LIST, without the line end.
std::string list_line(const FileInfo& info, std::chrono::system_clock::time_point now);

/// The RFC 3659 facts and name for MLSD/MLST, without the line end ("type=file;size=3;... name").
std::string mlsx_line(const FileInfo& info, const std::string& name);

/// YYYYMMDDHHMMSS in UTC (MDTM and the modify fact).
std::string timeval_text(std::chrono::system_clock::time_point time);

}  // namespace vantora::ftp
