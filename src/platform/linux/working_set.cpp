// Linux: the mappings come from /proc/self/smaps, and madvise(MADV_DONTNEED) drops their pages.
#include "platform/working_set.hpp"

#include <dlfcn.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace vantora::platform {
namespace {

struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool candidate = false;  // a library's mapping that cannot be written
    std::size_t rss_kb = 0;
    std::size_t anonymous_kb = 0;
    std::string path;
};

/// The value of a "Name:   123 kB" line.
std::size_t kilobytes(const char* line) {
    const char* colon = std::strchr(line, ':');
    return colon ? std::strtoull(colon + 1, nullptr, 10) : 0;
}

/// The process's mappings as /proc/self/smaps lists them now.
std::vector<Mapping> read_mappings() {
    std::vector<Mapping> mappings;
    std::FILE* smaps = std::fopen("/proc/self/smaps", "re");
    if (!smaps) {
        return mappings;
    }
    // Read whole before any madvise, so that the list does not change under the reader.
    char line[4096];
    while (std::fgets(line, sizeof line, smaps)) {
        unsigned long long start = 0;
        unsigned long long end = 0;
        char perms[8] = {};
        int path_at = 0;
        if (std::sscanf(line, "%llx-%llx %7s %*s %*s %*s %n", &start, &end, perms, &path_at) >= 3 &&
            path_at > 0) {
            std::string path(line + path_at);
            while (!path.empty() && path.back() == '\n') {
                path.pop_back();
            }
            // Segments of shared objects loaded by the dynamic linker: never rewritten in place
            // (package updates replace the file), so a page dropped now reads back the same.
            bool library = !path.empty() && path[0] == '/' && path.find(".so") != std::string::npos;
            mappings.push_back({static_cast<std::uintptr_t>(start),
                                static_cast<std::uintptr_t>(end),
                                library && perms[1] != 'w' && perms[3] == 'p', 0, 0, path});
        } else if (!mappings.empty() && std::strncmp(line, "Rss:", 4) == 0) {
            mappings.back().rss_kb = kilobytes(line);
        } else if (!mappings.empty() && std::strncmp(line, "Anonymous:", 10) == 0) {
            mappings.back().anonymous_kb = kilobytes(line);
        }
    }
    std::fclose(smaps);
    return mappings;
}

/// Holds every library it could find loaded, so none of them can be unloaded (and its address
/// range handed to other memory) while it is alive.
class PinnedLibraries {
  public:
    explicit PinnedLibraries(const std::vector<Mapping>& mappings) {
        for (const auto& m : mappings) {
            if (!m.candidate || m.rss_kb == 0 || m_paths.contains(m.path)) {
                continue;
            }
            // RTLD_NOLOAD: only a library that is loaded already, found by its file.
            if (void* handle = ::dlopen(m.path.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
                m_handles.push_back(handle);
                m_paths.insert(m.path);
            }
        }
    }
    ~PinnedLibraries() {
        for (void* handle : m_handles) {
            ::dlclose(handle);
        }
    }
    PinnedLibraries(const PinnedLibraries&) = delete;
    PinnedLibraries& operator=(const PinnedLibraries&) = delete;

    bool contains(const std::string& path) const { return m_paths.contains(path); }

  private:
    std::vector<void*> m_handles;
    std::set<std::string> m_paths;
};

}  // namespace

std::size_t trim_library_pages() {
    // Another thread may unload a library between reading the list and the madvise, and its
    // range may then hold other memory: only ranges of libraries pinned first, as listed after
    // pinning, are dropped.
    const PinnedLibraries pinned(read_mappings());
    const auto mappings = read_mappings();

    std::size_t dropped_kb = 0;
    for (const auto& m : mappings) {
        // A page of a private mapping that differs from the file (relocated data made read-only
        // after start-up) counts as anonymous; dropping it would bring back the file's bytes.
        if (!m.candidate || m.rss_kb == 0 || m.anonymous_kb != 0 || !pinned.contains(m.path)) {
            continue;
        }
        if (::madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_DONTNEED) == 0) {
            dropped_kb += m.rss_kb;
        }
    }
    return dropped_kb * 1024;
}

}  // namespace vantora::platform
