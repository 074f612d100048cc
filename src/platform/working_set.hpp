#pragma once
// Giving memory back to the system while the agent has nothing to show.
#include <cstddef>

namespace vantora::platform {

/// Drops the pages of the loaded libraries' code and read-only data from the process's resident
/// set (the system keeps them in its file cache); whatever runs next faults back in only the
/// pages it uses. Libraries that cannot be unloaded (the GL driver's shader compiler) otherwise
/// stay resident long after their last use. Only pages that are byte-for-byte the file's are
/// dropped, so nothing is lost. Returns the bytes that were resident in the dropped ranges
/// (0 where the system offers no such thing).
std::size_t trim_library_pages();

}  // namespace vantora::platform
