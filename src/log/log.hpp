#pragma once
// The agent's one logging front-end. Every event has a target (a module path under
// "VantoraHelper", or a library's own name) and a level; a process-wide filter decides what is
// written. Lines go to standard error as
//   2026-12-16T07:29:09.123456Z  INFO VantoraHelper::config: message
#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <optional>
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

/// Also writes every line that passes the filter, without colours, to a rotating file: `path`,
/// then path.1 … path.<files> as it fills, each at most `max_size` bytes. The folder must exist
/// (start-up makes it owner-only: platform/folders.hpp). Every file of the set is owner-only
/// (0600), the ones already there included, whatever the umask. Empty on success, else why the
/// file cannot be used (the log then stays on standard error alone). The lines are the same as
/// on standard error, which never carry a password, the user key or proxy credentials.
std::string add_rotating_file(const std::filesystem::path& path,
                              std::size_t max_size = std::size_t{2} << 20, std::size_t files = 3);

/// True when standard error is the systemd journal's stream (JOURNAL_STREAM names it): the
/// journal keeps the log then, and no file is needed.
bool stderr_is_journal();

/// True when an event of this target and level passes the filter (or a capture is active).
bool enabled(std::string_view target, Level level);

/// Writes one event; callers normally use the level functions below. The message is escaped
/// here (text/printable.hpp), once for every sink: callers pass outside text as it is.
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

/// A credential shown only by its start, enough to tell two apart: its first 8 characters
/// (code points, never a split one) followed by "…"; a shorter one as "…" alone.
std::string redact_secret(std::string_view secret);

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
