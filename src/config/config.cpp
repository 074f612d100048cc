/*
 * Turns the settings into JSON text and back, stores them on disk, and shares one live copy whose
 * saves run on a background thread. Loading passes from the path through a size-limited read, a
 * UTF-8 check and parse_config to a Config, whose passwords come from the file or from the secret
 * keeper; writing goes through serialize and a file replacement, with the passwords sent to the
 * keeper instead. SharedConfig queues a SaveTicket per save request, and its writer thread takes a
 * snapshot, writes it and completes the tickets it covers. The settings and the writer's queue
 * have separate mutexes, and neither is held during disk work.
 */
#include "config/config.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <boost/asio/async_result.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "fs/file.hpp"
#include "log/log.hpp"
#include "text/utf8.hpp"

namespace vantora::config {

namespace {

constexpr std::string_view k_target = "VantoraHelper::config";
constexpr std::string_view k_app_folder = "kr.vantora.VantoraHelper";

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

IoError io_error(std::error_code code, std::string text) {
    return IoError{code, std::move(text)};
}

// The code is in the generic category, so callers can compare it with std::errc values. For EACCES
// the text becomes what, a colon and the system's wording.
IoError io_error_from_errno(int err, const std::string& what) {
    std::error_code code(err, std::generic_category());
    return io_error(code, what + ": " + code.message());
}

// Strict reading: each helper throws ParseFailure when the member is missing or of another type.
struct ParseFailure {};

// The reference points into the parsed document and is valid only as long as that lives.
const Json& member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) {
        throw ParseFailure{};
    }
    return *it;
}

std::string string_member(const Json& object, const char* key) {
    const auto& v = member(object, key);
    if (!v.is_string()) {
        throw ParseFailure{};
    }
    return v.get<std::string>();
}

bool bool_member(const Json& object, const char* key) {
    const auto& v = member(object, key);
    if (!v.is_boolean()) {
        throw ParseFailure{};
    }
    return v.get<bool>();
}

// Accepts whole numbers from 0 to 65535, however the JSON value stores them. A port written as
// 21.0 is a float and one written as "21" is a string, so both fail.
std::uint16_t port_member(const Json& object, const char* key) {
    const auto& v = member(object, key);
    // The range is checked at 64 bits, before narrowing: 65557 cast straight to 16 bits would pass
    // as port 21.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 65535) {
        return static_cast<std::uint16_t>(v.get<std::uint64_t>());
    }
    // is_number_integer() is also true for unsigned values, so those are excluded here; one above
    // 65535 must reach the throw.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        const auto n = v.get<std::int64_t>();
        if (n >= 0 && n <= 65535) {
            return static_cast<std::uint16_t>(n);
        }
    }
    throw ParseFailure{};
}

const Json& object_member(const Json& object, const char* key) {
    const auto& v = member(object, key);
    if (!v.is_object()) {
        throw ParseFailure{};
    }
    return v;
}

// The password stays optional in the file (older files carry it); nullopt when absent.
FtpServiceData service_data(const Json& object, std::optional<std::string>& file_password) {
    FtpServiceData d;
    d.username = string_member(object, "username");
    d.port = string_member(object, "port");
    d.path = string_member(object, "path");
    // Absent is fine, but a password that is present and not a string fails the whole file.
    if (object.contains("password")) {
        file_password = string_member(object, "password");
    }
    return d;
}

}  // namespace

// All or nothing: a syntax error, a repeated member, or a required member that is missing or of
// the wrong type gives nullopt, never a half-filled record. Unknown members are ignored.
std::optional<ParsedConfig> parse_config(const std::string& text) {
    // Duplicate members are a failure at every level; the parser itself keeps the last one.
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    // Keeps one set of names per open object, innermost last. In {"a":{"port":1},"port":2} the
    // inner set is gone by the time the outer "port" arrives, so nothing is repeated;
    // {"port":1,"port":2} hits the same set twice and marks a duplicate.
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!open_objects.empty()) {
                    open_objects.pop_back();
                }
                break;
            case Json::parse_event_t::key:
                if (!open_objects.empty() &&
                    !open_objects.back().insert(parsed.get<std::string>()).second) {
                    duplicate = true;
                }
                break;
            default:
                break;
        }
        // Returning false would drop the value from the result, so duplicates are only noted and
        // judged after the parse.
        return true;
    };
    // With exceptions off, a syntax error comes back as a discarded value, which the next check
    // catches.
    const Json json = Json::parse(text, callback, /*allow_exceptions=*/false);
    if (json.is_discarded() || duplicate || !json.is_object()) {
        return std::nullopt;
    }
    try {
        ParsedConfig p;
        Config& c = p.config;
        c.unique_guid = string_member(json, "unique_guid");
        c.ftp_info = service_data(object_member(json, "ftp_info"), p.ftp_password);
        c.cloud_ftp_info = service_data(object_member(json, "cloud_ftp_info"), p.cloud_password);
        // An absent section keeps the defaults that Config starts with. A section that is present
        // must have all four members.
        if (json.contains("ftp_server")) {
            const auto& s = object_member(json, "ftp_server");
            c.ftp_server.enabled = bool_member(s, "enabled");
            c.ftp_server.port = port_member(s, "port");
            c.ftp_server.passive_port_min = port_member(s, "passive_port_min");
            c.ftp_server.passive_port_max = port_member(s, "passive_port_max");
        }
        if (json.contains("cloud_ftp")) {
            c.cloud_ftp.enabled = bool_member(object_member(json, "cloud_ftp"), "enabled");
        }
        c.background_image_url = string_member(json, "background_image_url");
        c.user_key = string_member(json, "user_key");
        if (json.contains("launch_at_login")) {
            c.launch_at_login = bool_member(json, "launch_at_login");
        }
        return p;
    } catch (const ParseFailure&) {
        return std::nullopt;
    }
}

namespace {

// Leaves the password out, so a file written from here does not carry it.
OrderedJson service_json(const FtpServiceData& d) {
    OrderedJson o = OrderedJson::object();
    o["username"] = d.username;
    o["port"] = d.port;
    o["path"] = d.path;
    return o;
}

}  // namespace

// The ordered JSON type keeps insertion order, so the assignments below fix the member order in
// the file. Bytes that are not valid UTF-8 are replaced in the output rather than making dump()
// throw.
std::string serialize(const Config& c) {
    OrderedJson o = OrderedJson::object();
    o["unique_guid"] = c.unique_guid;
    o["ftp_info"] = service_json(c.ftp_info);
    o["cloud_ftp_info"] = service_json(c.cloud_ftp_info);
    o["ftp_server"] = OrderedJson{{"enabled", c.ftp_server.enabled},
                                  {"port", c.ftp_server.port},
                                  {"passive_port_min", c.ftp_server.passive_port_min},
                                  {"passive_port_max", c.ftp_server.passive_port_max}};
    o["cloud_ftp"] = OrderedJson{{"enabled", c.cloud_ftp.enabled}};
    o["background_image_url"] = c.background_image_url;
    o["user_key"] = c.user_key;
    o["launch_at_login"] = c.launch_at_login;
    // ensure_ascii off: Korean stays UTF-8; only quote, backslash and controls are escaped.
    return o.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

// Gives 36 characters in lower case. Throws std::system_error when the system has no random bytes
// to give, so create_default, and load() through it, can throw besides returning an IoError.
std::string new_uuid_v4() {
    std::array<unsigned char, 16> b{};
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what it already has.
    while (got < b.size()) {
        const auto n = ::getrandom(b.data() + got, b.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        got += static_cast<std::size_t>(n);
    }
    // The high half of byte 6 is the version, 4: 0xAB becomes 0x4B.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 are the variant, binary 10: 0xFF becomes 0xBF, so the digit
    // printed here is 8, 9, a or b.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(k_hex[b[i] >> 4]);
        out.push_back(k_hex[b[i] & 0x0F]);
    }
    return out;
}

// An empty HOME counts as unset, and the user database is asked next. The result is an empty path
// when neither knows, which callers must check.
std::filesystem::path home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return {};
}

std::string expand_home(const std::string& path) {
    return expand_home(path, home_folder());
}

// Only a leading "~/" is replaced: with home /home/a, "~/Scan" becomes "/home/a/Scan", while "~"
// alone and "~b/Scan" stay as they are. An empty home also leaves the path unchanged.
std::string expand_home(const std::string& path, const std::filesystem::path& home) {
    if (path.size() > 1 && path.starts_with("~/") && !home.empty()) {
        return (home / path.substr(2)).string();
    }
    return path;
}

// Both services start with the same scan folder. Without a home the path keeps its tilde, which
// expand_home can still resolve later.
Config Config::create_default(const std::filesystem::path& home) {
    Config c;
    c.unique_guid = new_uuid_v4();
    c.ftp_info.path = home.empty() ? "~/Documents/Scan" : (home / "Documents" / "Scan").string();
    c.cloud_ftp_info = c.ftp_info;
    return c;
}

ConfigStore::ConfigStore(std::filesystem::path folder, std::shared_ptr<SecretStore> secrets,
                         SecretKeeper::Limits limits)
    : m_folder(std::move(folder)),
      m_keeper(std::make_shared<SecretKeeper>(std::move(secrets), limits)) {}

Result<std::filesystem::path, IoError> ConfigStore::default_folder() {
#ifdef __APPLE__
    const auto home = home_folder();
    if (home.empty()) {
        return io_error(std::make_error_code(std::errc::no_such_file_or_directory),
                        "프로젝트 디렉토리를 찾을 수 없습니다");
    }
    return home / "Library" / "Application Support" / std::string(k_app_folder);
#else
    // A relative XDG_CONFIG_HOME is ignored, since it would make the folder depend on the working
    // directory.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        return std::filesystem::path(xdg) / std::string(k_app_folder);
    }
    const auto home = home_folder();
    if (home.empty()) {
        return io_error(std::make_error_code(std::errc::no_such_file_or_directory),
                        "프로젝트 디렉토리를 찾을 수 없습니다");
    }
    return home / ".config" / std::string(k_app_folder);
#endif
}

// Creates the folder as a side effect, so that load() and write_file() both work on a first start.
// A folder that already exists is no error.
Result<std::filesystem::path, IoError> ConfigStore::config_path() const {
    std::error_code ec;
    std::filesystem::create_directories(m_folder, ec);
    if (ec) {
        return io_error(ec, "설정 폴더 생성 실패 (" + m_folder.string() + "): " + ec.message());
    }
    return m_folder / "config.json";
}

namespace {

// config.json's text; the errors in the words of the settings file.
Result<std::string, IoError> read_regular_file(const std::filesystem::path& path,
                                               std::size_t limit) {
    auto text = fs::read_regular_file(path, limit);
    if (text) {
        return std::move(*text);
    }
    const auto error = text.error();
    if (error == std::errc::invalid_argument) {
        return io_error(error, "설정 파일이 일반 파일이 아닙니다 (" + path.string() + ")");
    }
    if (error == std::errc::file_too_large) {
        return io_error(error, "설정 파일이 너무 큽니다 (" + path.string() + ", 최대 " +
                                   std::to_string(limit) + " 바이트)");
    }
    return io_error(error, "설정 파일 읽기 실패 (" + path.string() + "): " + error.message());
}

// Appends to the name itself: "config.json" with ".broken" gives "config.json.broken". The /
// operator would make a child path instead.
std::filesystem::path with_suffix(const std::filesystem::path& path, const std::string& suffix) {
    auto out = path;
    out += suffix;
    return out;
}

}  // namespace

// Frees the config.json name and keeps a bounded number of broken files. If three are kept,
// .broken.1 moves to .broken.2, .broken to .broken.1 and config.json to .broken; the former
// .broken.2 is overwritten.
Result<void, IoError> ConfigStore::move_broken_aside(const std::filesystem::path& path) const {
    // config.json.broken is the newest; .broken.1, .broken.2 the older ones.
    const auto kept = [&](int age) {
        return with_suffix(path, age == 0 ? ".broken" : ".broken." + std::to_string(age));
    };
    // Runs from the oldest to the newest, so each file moves to a name already vacated; the other
    // direction would overwrite files before they had moved. ENOENT only means that fewer files
    // exist so far. Any other error stops before config.json is touched.
    for (int age = k_kept_broken_files - 1; age > 0; --age) {
        if (::rename(kept(age - 1).c_str(), kept(age).c_str()) != 0 && errno != ENOENT) {
            return io_error_from_errno(
                errno, "손상된 설정 파일 보관 실패 (" + kept(age - 1).string() + ")");
        }
    }
    if (::rename(path.c_str(), kept(0).c_str()) != 0) {
        return io_error_from_errno(errno, "손상된 설정 파일 보관 실패 (" + path.string() + ")");
    }
    return {};
}

// A missing or unparsable file leads to a fresh record that is saved at once, so the new identity
// is the same on the next start. Other failures return an error and leave the file in place.
Result<Config, IoError> ConfigStore::load() const {
    auto path = config_path();
    if (!path) {
        return path.error();
    }
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) {
        // Only a file that is not there is made anew: one that cannot be reached (a link loop,
        // no permission) may hold the identity, and overwriting it would lose it silently.
        if (errno != ENOENT) {
            return io_error_from_errno(errno, "설정 파일 읽기 실패 (" + path->string() + ")");
        }
        Config fresh = Config::create_default(home_folder());
        // Goes through save(), so the fresh record's passwords are handed to the keeper as well.
        if (auto saved = save(fresh); !saved) {
            return saved.error();
        }
        return fresh;
    }
    auto text = read_regular_file(*path, k_max_file_size);
    if (!text) {
        return text.error();
    }
    // Unlike a parse failure, wrong encoding is reported and the file stays where it is.
    if (!vantora::text::is_valid_utf8(*text)) {
        return io_error(std::make_error_code(std::errc::illegal_byte_sequence),
                        "설정 파일이 올바른 UTF-8 이 아닙니다 (" + path->string() + ")");
    }
    auto parsed = parse_config(*text);
    if (!parsed) {
        // The broken file may hold the user's identity and key: it is kept, never overwritten.
        if (auto moved = move_broken_aside(*path); !moved) {
            return moved.error();
        }
        log::warn(k_target, "설정 파일 파싱 실패, 새로 생성합니다 (기존 파일: {})",
                  with_suffix(*path, ".broken").string());
        Config fresh = Config::create_default(home_folder());
        if (auto saved = save(fresh); !saved) {
            return saved.error();
        }
        return fresh;
    }
    // Passwords still in the file (older versions wrote them) move to the secret store.
    std::vector<std::string> lookups;
    // A password in the file wins over one in the secret store, and its account is then not looked
    // up. The file itself is not rewritten here; the password leaves it with the next
    // write_file().
    if (parsed->ftp_password) {
        m_keeper->store(k_ftp_account, *parsed->ftp_password);
    } else {
        lookups.emplace_back(k_ftp_account);
    }
    if (parsed->cloud_password) {
        m_keeper->store(k_cloud_ftp_account, *parsed->cloud_password);
    } else {
        lookups.emplace_back(k_cloud_ftp_account);
    }
    auto found = m_keeper->load(lookups);
    auto password = [&](const std::optional<std::string>& from_file, std::string_view account) {
        if (from_file) {
            return *from_file;
        }
        // An account without an answer gets an empty password for now. An answer that comes later
        // goes to the handler set with on_late_password().
        const auto it = found.find(account);
        return it == found.end() ? std::string() : it->second;
    };
    parsed->config.ftp_info.password = password(parsed->ftp_password, k_ftp_account);
    parsed->config.cloud_ftp_info.password = password(parsed->cloud_password, k_cloud_ftp_account);
    // The config is a part of parsed, not a local of its own, so without the move it would be
    // copied.
    return std::move(parsed->config);
}

// Stores both passwords whether they changed or not. The background writer instead calls
// store_password() for changed ones and then write_file().
Result<void, IoError> ConfigStore::save(const Config& config) const {
    m_keeper->store(k_ftp_account, config.ftp_info.password);
    m_keeper->store(k_cloud_ftp_account, config.cloud_ftp_info.password);
    return write_file(config);
}

void ConfigStore::store_password(std::string_view account, const std::string& secret) const {
    m_keeper->store(account, secret);
}

void ConfigStore::on_late_password(SecretKeeper::LateAnswer handler) const {
    m_keeper->on_late_answer(std::move(handler));
}

void ConfigStore::shutdown() const {
    m_keeper->shutdown();
}

// Writes the settings without the passwords. The error text depends on the step that failed: the
// first two name the temporary file, the rename names config.json.
Result<void, IoError> ConfigStore::write_file(const Config& config) const {
    auto path = config_path();
    if (!path) {
        return path.error();
    }
    const std::string text = serialize(config);
    // Mode 0600 lets only the owner read the file, which contains user_key.
    auto replaced = fs::replace_file(*path, text, 0600);
    if (replaced) {
        return {};
    }
    const auto [step, error] = replaced.error();
    const auto tmp = fs::replacement_path(*path).string();
    switch (step) {
        case fs::ReplaceError::Step::open_temporary:
            if (error == std::errc::invalid_argument) {
                return io_error(error, "설정 임시 파일이 일반 파일이 아닙니다 (" + tmp + ")");
            }
            return io_error(error, "설정 임시 파일 열기 실패 (" + tmp + "): " + error.message());
        case fs::ReplaceError::Step::write_temporary:
            return io_error(error, "설정 임시 파일 쓰기 실패 (" + tmp + "): " + error.message());
        case fs::ReplaceError::Step::rename:
            break;
    }
    return io_error(error, "설정 파일 교체 실패 (" + path->string() + "): " + error.message());
}

// ---- SaveTicket ----

struct SaveTicket::State {
    // Guards result and waiting. The result is set once and then stays; callbacks are queued only
    // while it is empty. Copies of a ticket share this state, so completing one completes them
    // all.
    std::mutex mutex;
    std::condition_variable done_cv;
    std::optional<SaveResult> result;
    std::vector<std::function<void(const SaveResult&)>> waiting;
};

// A default ticket is already complete: it stands for "nothing to wait for", and ready() is true
// at once.
SaveTicket::SaveTicket() : SaveTicket(completed(SaveResult{})) {}

SaveTicket SaveTicket::completed(SaveResult result) {
    auto state = std::make_shared<State>();
    state->result = std::move(result);
    return SaveTicket(std::move(state));
}

SaveTicket SaveTicket::pending() {
    return SaveTicket(std::make_shared<State>());
}

bool SaveTicket::ready() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->result.has_value();
}

// Gives nullopt when the limit passes first; the save itself goes on. The predicate covers both
// spurious wakeups and a result that was there before the wait began.
std::optional<SaveResult> SaveTicket::wait_for(std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_state->mutex);
    if (!m_state->done_cv.wait_for(lock, limit, [&] { return m_state->result.has_value(); })) {
        return std::nullopt;
    }
    return m_state->result;
}

// Runs fn once: right here on the caller's thread if the result is known, otherwise on the thread
// that calls complete(). fn must therefore cope with either thread.
void SaveTicket::then(std::function<void(const SaveResult&)> fn) const {
    std::optional<SaveResult> now;
    {
        // The check and the queueing share one lock. Otherwise complete() could empty the list in
        // between, and fn would never run.
        std::lock_guard lock(m_state->mutex);
        if (!m_state->result) {
            m_state->waiting.push_back(std::move(fn));
            return;
        }
        now = m_state->result;
    }
    // Called without the lock, so that fn may use this same ticket; the mutex is not recursive.
    fn(*now);
}

// The first result wins and later calls do nothing. The callbacks are swapped out and run after
// the lock is released, for the same reason as in then().
void SaveTicket::complete(const SaveResult& result) const {
    std::vector<std::function<void(const SaveResult&)>> waiting;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->result) {
            return;
        }
        m_state->result = result;
        waiting.swap(m_state->waiting);
    }
    m_state->done_cv.notify_all();
    for (auto& fn : waiting) {
        fn(result);
    }
}

// Suspends the coroutine until the save is done without blocking a thread. It uses the ticket
// through this, so the ticket object must stay alive while it is awaited.
runtime::Task<SaveResult> SaveTicket::wait() const {
    auto caller = co_await runtime::asio::this_coro::executor;
    auto initiate = [this, caller](auto handler) {
        // std::function wants a copyable target; the completion handler is move-only.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        // The callback may run on the writer thread, so the handler is posted to the caller's
        // executor and the coroutine resumes where it belongs. The result is copied because the
        // reference ends with the callback.
        then([caller, shared](const SaveResult& result) {
            runtime::asio::post(caller,
                                [shared, result]() mutable { std::move (*shared)(result); });
        });
    };
    co_return co_await runtime::asio::async_initiate<const runtime::asio::use_awaitable_t<>&,
                                                     void(SaveResult)>(
        std::move(initiate), runtime::asio::use_awaitable);
}

// ---- SharedConfig ----

struct SharedConfig::Writer {
    // Guards pending, stopping and orphaned. The thread holds its own reference to this struct, so
    // it can still read them after SharedConfig is gone.
    std::mutex mutex;
    std::condition_variable cv;
    // Each ticket with the change number it waits for; a write that covers that number completes
    // it.
    std::vector<std::pair<std::uint64_t, SaveTicket>> pending;
    bool stopping = false;
    bool orphaned = false;  // the holder went away on the writer's own thread
    std::thread thread;
};

SharedConfig::SharedConfig(Config config, std::shared_ptr<const ConfigStore> store)
    : m_config(std::move(config)), m_store(std::move(store)) {
    if (m_store) {
        m_writer = std::make_shared<Writer>();
        // The thread uses this directly, so the destructor has to join it or, when running on it,
        // mark it orphaned so that it leaves without touching the object.
        m_writer->thread = std::thread([this, writer = m_writer] { write_pending(writer); });
    }
}

SharedConfig::~SharedConfig() {
    if (!m_writer) {
        return;
    }
    auto& w = *m_writer;
    if (w.thread.get_id() == std::this_thread::get_id()) {
        // A save's continuation held the last reference, so this runs on the writer itself,
        // which cannot reach this object once it is gone: what is still pending is written
        // here, and the thread, which cannot join itself, ends on its own right after.
        {
            std::lock_guard lock(w.mutex);
            w.stopping = true;
            w.orphaned = true;
        }
        while (has_pending(w)) {
            write_newest(w);
        }
        // Destroying a std::thread that is still joinable ends the process, so it is detached
        // before the last reference to the Writer goes.
        w.thread.detach();
        return;
    }
    {
        // Set under the lock; otherwise the writer could check the flag, miss the change and then
        // sleep through the notification.
        std::lock_guard lock(w.mutex);
        w.stopping = true;
    }
    w.cv.notify_all();
    // Blocks until the pending saves are written. The members must outlive this, since the writer
    // reads them.
    w.thread.join();
}

std::shared_ptr<SharedConfig> SharedConfig::create(Config config,
                                                   std::shared_ptr<const ConfigStore> store) {
    auto shared = std::make_shared<SharedConfig>(std::move(config), store);
    if (store) {
        std::weak_ptr<SharedConfig> weak = shared;
        // The handler gets a weak pointer because the store keeps it: a strong one would close a
        // cycle of config, store, keeper and handler, and none would be freed. An answer after the
        // config is gone is dropped.
        store->on_late_password([weak](std::string_view account, const std::string& secret) {
            if (auto config = weak.lock()) {
                config->adopt_password(account, secret);
            }
        });
    }
    return shared;
}

namespace {

// The order gives the index used by the password flags: 0 is ftp_info, 1 is cloud_ftp_info.
constexpr std::array<std::string_view, 2> k_accounts{k_ftp_account, k_cloud_ftp_account};

}  // namespace

// Compares the passwords with those from before a change. It takes no lock, so the caller must
// hold m_mutex. The changed flag makes the next write store the password; the touched flag makes
// adopt_password() leave it alone.
void SharedConfig::note_password_changes(const std::array<std::string, 2>& before) {
    const std::array<const std::string*, 2> now{&m_config.ftp_info.password,
                                                &m_config.cloud_ftp_info.password};
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (*now[i] != before[i]) {
            m_password_changed[i] = true;
            m_password_touched[i] = true;
        }
    }
}

// Takes in a password that the secret store delivered after load(). If the user has already typed
// a new one, touched is set and the late answer is ignored. No save is requested, as the value
// came from the store.
void SharedConfig::adopt_password(std::string_view account, const std::string& secret) {
    std::unique_lock lock(m_mutex);
    for (std::size_t i = 0; i < k_accounts.size(); ++i) {
        if (k_accounts[i] == account && !m_password_touched[i]) {
            (i == 0 ? m_config.ftp_info : m_config.cloud_ftp_info).password = secret;
        }
    }
}

// The sequence is the number of the change to be saved. Without a store there is nothing to write,
// and the ticket is already complete.
SaveTicket SharedConfig::request_save(std::uint64_t sequence) {
    if (!m_writer) {
        return SaveTicket{};
    }
    auto ticket = SaveTicket::pending();
    {
        std::lock_guard lock(m_writer->mutex);
        m_writer->pending.emplace_back(sequence, ticket);
    }
    m_writer->cv.notify_all();
    return ticket;
}

bool SharedConfig::has_pending(Writer& w) {
    std::lock_guard lock(w.mutex);
    return !w.pending.empty();
}

void SharedConfig::write_pending(const std::shared_ptr<Writer>& writer) {
    auto& w = *writer;
    for (;;) {
        {
            // The lock covers only the wait and the checks. write_newest() takes the same mutex
            // again, so it must run after this block.
            std::unique_lock lock(w.mutex);
            w.cv.wait(lock, [&] { return w.stopping || !w.pending.empty(); });
            // Pending saves are still written when stopping: the last change reaches the disk.
            if (w.orphaned || w.pending.empty()) {
                return;
            }
        }
        // May end with this object destroyed (see the destructor): nothing of it is used after.
        write_newest(w);
    }
}

void SharedConfig::write_newest(Writer& w) {
    // The newest state covers every change requested so far.
    Config state;
    std::uint64_t sequence = 0;
    std::array<bool, 2> changed{};
    {
        // State, number and flags are copied under one lock so that they match. The flags are
        // cleared in the same step, so a password changed from now on is left for the next write.
        std::unique_lock lock(m_mutex);
        state = m_config;
        sequence = m_sequence;
        changed = std::exchange(m_password_changed, {});
    }
    // Only changed passwords are stored: an untouched one may still be the empty placeholder from
    // load(), and would overwrite the real secret.
    if (changed[0]) {
        m_store->store_password(k_ftp_account, state.ftp_info.password);
    }
    if (changed[1]) {
        m_store->store_password(k_cloud_ftp_account, state.cloud_ftp_info.password);
    }
    const auto result = m_store->write_file(state);
    // A failed write also completes its tickets, with the error; it is not repeated until another
    // save is requested.
    if (!result) {
        log::warn(k_target, "설정 저장 실패: {}", result.error().message());
    }
    std::vector<SaveTicket> done;
    {
        std::lock_guard lock(w.mutex);
        // If the snapshot has number 7 and tickets 6, 7 and 8 are waiting, 6 and 7 are taken out
        // and 8 stays for another round.
        std::erase_if(w.pending, [&](auto& entry) {
            if (entry.first <= sequence) {
                done.push_back(entry.second);
                return true;
            }
            return false;
        });
    }
    // Runs after the lock is released, as a callback may request another save or drop the last
    // reference to this object, and both need w.mutex. Only locals are used from here on.
    for (const auto& ticket : done) {
        ticket.complete(result);
    }
}

// Entries stay queued until their write is over, so an empty queue means that no save is
// outstanding. The ticket is then complete and says nothing about how earlier writes went.
SaveTicket SharedConfig::last_save() const {
    if (!m_writer) {
        return SaveTicket{};
    }
    std::lock_guard lock(m_writer->mutex);
    return m_writer->pending.empty() ? SaveTicket{} : m_writer->pending.back().second;
}

}  // namespace vantora::config
