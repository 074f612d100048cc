/*
 * Sends log messages to stderr and, if one was added, to a rotating file, both through spdlog
 * sinks. The filter and the sinks live in one process-wide state: set-up calls swap them under an
 * exclusive lock, and write() reads them under a shared one. Set-up is optional, since the first
 * message that passes the filter installs a default stderr sink. Captures record messages beside
 * this path, before the filter is applied. The redaction helpers do not touch the state; callers
 * apply them to a text before logging it.
 */
#include "log/log.hpp"

#include <fcntl.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "log/filter.hpp"
#include "text/printable.hpp"
#include "text/utf8.hpp"

namespace vantora::log {

namespace {

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::trace:
            return spdlog::level::trace;
        case Level::debug:
            return spdlog::level::debug;
        case Level::info:
            return spdlog::level::info;
        case Level::warn:
            return spdlog::level::warn;
        case Level::error:
            return spdlog::level::err;
        case Level::off:
            break;
    }
    return spdlog::level::off;
}

// Upper-case level names padded to five characters, as "%L" of the pattern.
class LevelFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        std::string_view name = "?????";
        switch (msg.level) {
            case spdlog::level::trace:
                name = "TRACE";
                break;
            case spdlog::level::debug:
                name = "DEBUG";
                break;
            case spdlog::level::info:
                name = " INFO";
                break;
            case spdlog::level::warn:
                name = " WARN";
                break;
            case spdlog::level::err:
                name = "ERROR";
                break;
            default:
                break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    // spdlog calls this when it copies a formatter, because each copy needs its own flag object.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

// The shared mutex guards the filter and both sinks, and capture_mutex guards the captured events.
// The capture counter is atomic so that enabled() and write() can test it without a lock.
struct State {
    std::shared_mutex mutex;
    Filter filter = Filter::default_filter();
    std::shared_ptr<spdlog::sinks::sink> sink;
    std::shared_ptr<spdlog::sinks::sink> file_sink;
    std::atomic<int> captures{0};
    std::mutex capture_mutex;
    std::vector<Event> captured;
};

State& state() {
    // Created on first use, so logging also works from the constructors of other static objects.
    static State s;
    return s;
}

void set_line_format(spdlog::sinks::sink& sink) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The custom flag has to be registered before the pattern is set, since the pattern is
    // compiled right then and would otherwise take spdlog's own %L. The name field %n carries the
    // target, and %^ to %$ marks the coloured part.
    formatter->add_flag<LevelFlag>('L').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%L%$ %n: %v");
    sink.set_formatter(std::move(formatter));
    // Lets everything through here, as Filter alone decides what is logged.
    sink.set_level(spdlog::level::trace);
}

std::shared_ptr<spdlog::sinks::sink> make_sink(bool colour) {
    // Automatic still means colour only when stderr is a terminal that supports it.
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(
        colour ? spdlog::color_mode::automatic : spdlog::color_mode::never);
    set_line_format(*sink);
    return sink;
}

}  // namespace

// Can be called again: the filter and the stderr sink are replaced, and a file sink stays in
// place. An invalid or empty spec gives the default filter. Both new objects are built before the
// lock is taken, which keeps it short.
void init(std::string_view filter_spec, bool colour) {
    auto filter = Filter::parse(filter_spec).value_or(Filter::default_filter());
    auto sink = make_sink(colour);
    auto& s = state();
    std::unique_lock lock(s.mutex);
    s.filter = std::move(filter);
    s.sink = std::move(sink);
}

void init_from_environment() {
    const char* spec = std::getenv("VANTORA_LOG");
    const char* no_colour = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as not set.
    init(spec != nullptr ? spec : "", no_colour == nullptr || *no_colour == '\0');
}

bool enabled(std::string_view target, Level level) {
    auto& s = state();
    // While a capture is active each level counts as enabled, so a caller that asks first still
    // goes on to write() and the event is recorded.
    if (s.captures.load(std::memory_order_relaxed) > 0) {
        return true;
    }
    std::shared_lock lock(s.mutex);
    return s.filter.allows(target, level);
}

void write(std::string_view target, Level level, std::string_view message) {
    auto& s = state();
    // Recorded ahead of the filter, so a capture also sees messages that are not printed.
    if (s.captures.load(std::memory_order_relaxed) > 0) {
        std::lock_guard lock(s.capture_mutex);
        s.captured.push_back(Event{std::string(target), level, std::string(message)});
    }
    // Copies of the pointers let the output run without the lock, and keep a sink alive if another
    // thread replaces it meanwhile.
    std::shared_ptr<spdlog::sinks::sink> sink;
    std::shared_ptr<spdlog::sinks::sink> file_sink;
    {
        std::shared_lock lock(s.mutex);
        if (!s.filter.allows(target, level)) {
            return;
        }
        sink = s.sink;
        file_sink = s.file_sink;
    }
    // The shared lock has been released by now; init() takes the same mutex exclusively and would
    // deadlock otherwise. The message has already passed the filter and is not checked again.
    if (!sink) {
        // Nothing installed yet (a library used before start-up, or a test): default sink.
        init("", false);
        std::shared_lock lock(s.mutex);
        sink = s.sink;
    }
    // Messages carry outside text (device names, upload names, peers' errors): escaped here, once
    // for every sink, so none can forge a line or reach a terminal as a control sequence. Most
    // need no escape and are not copied.
    std::string escaped;
    // The view may point into escaped, and log_msg holds only views, so escaped has to outlive
    // both sink calls.
    const auto line = text::printable_view(message, escaped);
    spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()),
                                 to_spdlog(level), spdlog::string_view_t(line.data(), line.size()));
    sink->log(msg);
    if (file_sink) {
        // Each line is on disk at once: the file is what a technician sends after a crash.
        file_sink->log(msg);
        file_sink->flush();
    }
}

// Returns an empty string on success and otherwise the error text; after a failure an earlier file
// sink stays in use.
std::string add_rotating_file(const std::filesystem::path& path, std::size_t max_size,
                              std::size_t files) {
    // spdlog creates each file with fopen, so with whatever the umask allows: every file it
    // opens (the first, and each new one at a rotation) is made owner-only at once. The folder
    // is owner-only as well, so nobody sees one in between.
    spdlog::file_event_handlers owner_only;
    owner_only.after_open = [](const spdlog::filename_t&, std::FILE* file) {
        (void)::fchmod(::fileno(file), 0600);
    };
    // The older files an earlier run or an older version left readable (the current one is
    // opened, and so made owner-only, by the sink below).
    for (std::size_t index = 1; index <= files; ++index) {
        const auto name = spdlog::sinks::rotating_file_sink_mt::calc_filename(path.string(), index);
        // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO of that name from
        // blocking start-up. A file that does not exist just fails to open and is passed over.
        const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st{};
            // Type and mode are read from the open descriptor, so the check and the change concern
            // the same file. A mode of 0644 has 0044 left under the mask and is tightened; 0600
            // has nothing left and is not touched.
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0077) != 0) {
                (void)::fchmod(fd, 0600);
            }
            ::close(fd);
        }
    }
    std::shared_ptr<spdlog::sinks::sink> sink;
    try {
        // The false means no rotation on opening: a new run appends to the current file.
        sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path.string(), max_size,
                                                                      files, false, owner_only);
    } catch (const std::exception& e) {
        return e.what();
    }
    // The format is set before the sink is published, so no other thread can write through it
    // unformatted.
    set_line_format(*sink);
    auto& s = state();
    std::unique_lock lock(s.mutex);
    s.file_sink = std::move(sink);
    return {};
}

// systemd puts the device and inode of the journal stream into JOURNAL_STREAM. The variable is
// inherited by child processes even when their stderr is redirected, so its presence proves
// nothing until the numbers match descriptor 2.
bool stderr_is_journal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) {
        return false;
    }
    struct stat st{};
    if (::fstat(2, &st) != 0) {
        return false;
    }
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) {
        return false;
    }
    return device == st.st_dev && inode == st.st_ino;
}

std::string redact_url(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        return std::string(url);
    }
    const auto authority_start = scheme + 3;
    // The search for '@' ends with the authority, so one in a path or query is not mistaken for
    // user information.
    const auto authority_end = url.find_first_of("/?#", authority_start);
    const auto authority = url.substr(authority_start, authority_end == std::string_view::npos
                                                           ? std::string_view::npos
                                                           : authority_end - authority_start);
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) {
        return std::string(url);
    }
    const auto colon = authority.find(':');
    std::string out(url.substr(0, authority_start));
    // The first colon separates name and password only if it stands before the '@'; after it, it
    // belongs to the port.
    if (colon != std::string_view::npos && colon < at) {
        out.append(authority.substr(0, colon)).append(":***");
    } else {
        out.append("***");
    }
    // Resumes at the '@' itself, so the host, port and everything after it are kept.
    out.append(url.substr(authority_start + at));
    return out;
}

ScopedCapture::ScopedCapture() {
    auto& s = state();
    std::lock_guard lock(s.capture_mutex);
    // Only the outermost capture clears the list; nested ones share it and also see the events
    // recorded before they began.
    if (s.captures.fetch_add(1) == 0) {
        s.captured.clear();
    }
}

ScopedCapture::~ScopedCapture() {
    state().captures.fetch_sub(1);
}

std::vector<Event> ScopedCapture::events() const {
    auto& s = state();
    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // logging.
    std::lock_guard lock(s.capture_mutex);
    return s.captured;
}

std::vector<std::string> ScopedCapture::messages(std::string_view target, Level level) const {
    std::vector<std::string> out;
    for (const auto& e : events()) {
        if (e.target == target && e.level == level) {
            out.push_back(e.message);
        }
    }
    return out;
}

std::size_t ScopedCapture::count(std::string_view message) const {
    std::size_t n = 0;
    for (const auto& e : events()) {
        // Compares the whole message, not a part of it, and ignores target and level.
        n += e.message == message ? 1 : 0;
    }
    return n;
}

// Shows the first eight characters, enough to tell two secrets apart in a log. A secret of eight
// characters or fewer would be shown whole, so it gives only the ellipsis, as does an empty one.
std::string redact_secret(std::string_view secret) {
    constexpr int k_shown = 8;
    std::size_t end = 0;
    for (int shown = 0; shown < k_shown && end < secret.size(); ++shown) {
        // Moves on by whole UTF-8 characters, so the cut does not fall inside one.
        end += text::utf8_step(secret, end).size;
    }
    if (end == secret.size()) {
        return "…";
    }
    return std::string(secret.substr(0, end)) + "…";
}

}  // namespace vantora::log
