#pragma once
// Texts of directory listings and file facts.
#include <chrono>
#include <string>

#include "ftp/storage.hpp"

namespace vantora::ftp {

/// One "ls -l" style line for LIST, without the line end.
std::string list_line(const FileInfo& info, std::chrono::system_clock::time_point now);

/// The RFC 3659 facts and name for MLSD/MLST, without the line end ("type=file;size=3;... name").
std::string mlsx_line(const FileInfo& info, const std::string& name);

/// YYYYMMDDHHMMSS in UTC (MDTM and the modify fact).
std::string timeval_text(std::chrono::system_clock::time_point time);

}  // namespace vantora::ftp
