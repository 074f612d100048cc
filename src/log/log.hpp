#pragma once
// The agent's one logging front-end. Every event has a target (a module path under
// "VantoraHelper", or a library's own name) and a level; a process-wide filter decides what is
// written. Lines go to standard error as
//   2026-12-16T07:29:09.123456Z  INFO VantoraHelper::config: message
#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantora::log {

enum class Level { trace, debug, info, warn, error, off };

/// Installs the process-wide sink: filter from VANTORA_LOG (an invalid value counts as absent),
/// colours unless NO_COLOR is set to a non-empty value. Safe to call more than once.
void init_from_environment();

/// Installs the sink with an explicit filter spec (falls back to the default when invalid).
void init(std::string_view filter_spec, bool colour);

/// True when an event of this target and level passes the filter (or a capture is active).
bool enabled(std::string_view target, Level level);

/// Writes one event; callers normally use the level functions below.
void write(std::string_view target, Level level, std::string_view message);

template <class... Args>
void at(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(target, level)) {
        write(target, level, fmt::format(format, std::forward<Args>(args)...));
    }
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    at(Level::debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    at(Level::info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    at(Level::warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    at(Level::error, target, format, std::forward<Args>(args)...);
}

/// "https://user:secret@host/x" → "https://user:***@host/x"; other text unchanged.
std::string redact_url(std::string_view url);

/// One event as seen by a capture.
struct Event {
    std::string target;
    Level level;
    std::string message;
};

/// While alive, records every event of every target and level (in addition to the normal
/// output, which still follows the filter). For tests.
class ScopedCapture {
  public:
    ScopedCapture();
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;

    std::vector<Event> events() const;
    /// Messages of one target at one level, in order.
    std::vector<std::string> messages(std::string_view target, Level level) const;
    /// Number of events whose message equals `message`.
    std::size_t count(std::string_view message) const;
};

}  // namespace vantora::log
