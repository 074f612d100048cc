#pragma once
// Resident memory of this process for the memory benchmarks (Linux /proc).
#include <fstream>
#include <string>

namespace vantora::bench {

/// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when absent.
inline long status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

/// Sets the peak (VmHWM) back to the current resident size.
inline void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline double mib(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

}  // namespace vantora::bench
