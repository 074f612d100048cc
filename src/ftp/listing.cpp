/*
 * Gathers the entries a listing shows and renders each one as a line of text. listing_entries asks
 * the storage and sorts the result; list_line and mlsx_line then format one FileInfo at a time.
 * Both take their dates from utc, so the text does not depend on the time zone of the machine.
 */
#include "ftp/listing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

namespace vantora::ftp {

Result<std::vector<FileInfo>, std::error_code> listing_entries(Storage& storage,
                                                               const std::string& path,
                                                               bool folders_only) {
    auto info = storage.stat(path);
    if (!info) {
        return info.error();
    }
    std::vector<FileInfo> entries;
    if (info->type == FileType::directory) {
        auto listed = storage.list(path);
        if (!listed) {
            return listed.error();
        }
        entries = std::move(*listed);
    } else if (folders_only) {
        return std::make_error_code(std::errc::not_a_directory);
    } else {
        entries.push_back(std::move(*info));
    }
    // std::string compares by byte value, so "B.txt" comes before "a.txt".
    std::sort(entries.begin(), entries.end(),
              [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
    return entries;
}

namespace {

std::tm utc(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    // gmtime_r fills the local tm; plain gmtime shares one static buffer that listings on other
    // threads could overwrite.
    gmtime_r(&t, &tm);
    return tm;
}

std::string permissions(const FileInfo& info) {
    std::string text(10, '-');
    text[0] = info.type == FileType::directory ? 'd' : '-';
    static constexpr char k_letters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) {
        // The mask moves from 0400 down to 0001, one letter per step. Mode 0644 matches at i = 0,
        // 1, 3 and 6, which gives "-rw-r--r--" for a file.
        if (info.mode & (0400U >> i)) {
            text[static_cast<std::size_t>(i) + 1] = k_letters[i];
        }
    }
    return text;
}

}  // namespace

std::string list_line(const FileInfo& info, std::chrono::system_clock::time_point now) {
    static constexpr const char* k_months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto tm = utc(info.modified);
    // Like ls: the time of day for the last half year, the year otherwise.
    const auto age = now - info.modified;
    // A file changed 10 days ago shows its time, one changed 200 days ago its year. A time less
    // than a day ahead still counts as recent, which tolerates clocks that differ a little.
    const bool recent = age < std::chrono::hours(24 * 182) && age > -std::chrono::hours(24);
    // The year is padded to five characters, the width of "HH:MM", so the names stay aligned.
    const std::string when = recent ? fmt::format("{:02}:{:02}", tm.tm_hour, tm.tm_min)
                                    : fmt::format("{:>5}", tm.tm_year + 1900);
    return fmt::format("{} {:>3} ftp      ftp      {:>12} {} {:>2} {} {}", permissions(info),
                       info.type == FileType::directory ? 2 : 1, info.size, k_months[tm.tm_mon],
                       tm.tm_mday, when, info.name);
}

std::string mlsx_line(const FileInfo& info, const std::string& name) {
    const char* type = info.type == FileType::directory ? "dir" : "file";
    std::string perm = info.type == FileType::directory ? "el" : "r";
    // 0200 is the owner's write bit: a file with it gets "rwadf", a folder "elcmpf"; without it
    // they stay at "r" and "el".
    if (info.mode & 0200) {
        perm += info.type == FileType::directory ? "cmpf" : "wadf";
    }
    if (info.type == FileType::directory) {
        return fmt::format("type={};modify={};perm={}; {}", type, timeval_text(info.modified), perm,
                           name);
    }
    return fmt::format("type={};size={};modify={};perm={}; {}", type, info.size,
                       timeval_text(info.modified), perm, name);
}

std::string timeval_text(std::chrono::system_clock::time_point time) {
    const auto tm = utc(time);
    // tm counts years from 1900 and months from 0; the Unix epoch comes out as 19700101000000.
    return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace vantora::ftp
