#include "config/config.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <vector>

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

IoError io_error_from_errno(int err, const std::string& what) {
    std::error_code code(err, std::generic_category());
    return io_error(code, what + ": " + code.message());
}

// Strict reading: each helper throws ParseFailure when the member is missing or of another type.
struct ParseFailure {};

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

std::uint16_t port_member(const Json& object, const char* key) {
    const auto& v = member(object, key);
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 65535) {
        return static_cast<std::uint16_t>(v.get<std::uint64_t>());
    }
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
    if (object.contains("password")) {
        file_password = string_member(object, "password");
    }
    return d;
}

struct Parsed {
    Config config;
    std::optional<std::string> ftp_password;
    std::optional<std::string> cloud_password;
};

std::optional<Parsed> parse_config(const std::string& text) {
    // Duplicate members are a failure at every level; the parser itself keeps the last one.
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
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
        return true;
    };
    const Json json = Json::parse(text, callback, /*allow_exceptions=*/false);
    if (json.is_discarded() || duplicate || !json.is_object()) {
        return std::nullopt;
    }
    try {
        Parsed p;
        Config& c = p.config;
        c.unique_guid = string_member(json, "unique_guid");
        c.ftp_info = service_data(object_member(json, "ftp_info"), p.ftp_password);
        c.cloud_ftp_info = service_data(object_member(json, "cloud_ftp_info"), p.cloud_password);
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

OrderedJson service_json(const FtpServiceData& d) {
    OrderedJson o = OrderedJson::object();
    o["username"] = d.username;
    o["port"] = d.port;
    o["path"] = d.path;
    return o;
}

}  // namespace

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

std::string new_uuid_v4() {
    std::array<unsigned char, 16> b{};
    std::size_t got = 0;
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
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(k_hex[b[i] >> 4]);
        out.push_back(k_hex[b[i] & 0x0F]);
    }
    return out;
}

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

std::string expand_home(const std::string& path, const std::filesystem::path& home) {
    if (path.size() > 1 && path.starts_with("~/") && !home.empty()) {
        return (home / path.substr(2)).string();
    }
    return path;
}

Config Config::create_default(const std::filesystem::path& home) {
    Config c;
    c.unique_guid = new_uuid_v4();
    c.ftp_info.path = home.empty() ? "~/Documents/Scan" : (home / "Documents" / "Scan").string();
    c.cloud_ftp_info = c.ftp_info;
    return c;
}

ConfigStore::ConfigStore(std::filesystem::path folder, std::shared_ptr<SecretStore> secrets)
    : m_folder(std::move(folder)), m_secrets(std::move(secrets)) {}

Result<std::filesystem::path, IoError> ConfigStore::default_folder() {
#ifdef __APPLE__
    const auto home = home_folder();
    if (home.empty()) {
        return io_error(std::make_error_code(std::errc::no_such_file_or_directory),
                        "프로젝트 디렉토리를 찾을 수 없습니다");
    }
    return home / "Library" / "Application Support" / std::string(k_app_folder);
#else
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

Result<std::filesystem::path, IoError> ConfigStore::config_path() const {
    std::error_code ec;
    std::filesystem::create_directories(m_folder, ec);
    if (ec) {
        return io_error(ec, "설정 폴더 생성 실패 (" + m_folder.string() + "): " + ec.message());
    }
    return m_folder / "config.json";
}

Result<Config, IoError> ConfigStore::load() const {
    auto path = config_path();
    if (!path) {
        return path.error();
    }
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) {
        Config fresh = Config::create_default(home_folder());
        if (auto saved = save(fresh); !saved) {
            return saved.error();
        }
        return fresh;
    }
    std::ifstream in(*path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (!in.good() && !in.eof()) {
        return io_error_from_errno(errno ? errno : EIO,
                                   "설정 파일 읽기 실패 (" + path->string() + ")");
    }
    const std::string text = buffer.str();
    if (!vantora::text::is_valid_utf8(text)) {
        return io_error(std::make_error_code(std::errc::illegal_byte_sequence),
                        "설정 파일이 올바른 UTF-8 이 아닙니다 (" + path->string() + ")");
    }
    auto parsed = parse_config(text);
    if (!parsed) {
        log::warn(k_target, "설정 파일 파싱 실패, 새로 생성합니다");
        Config fresh = Config::create_default(home_folder());
        if (auto saved = save(fresh); !saved) {
            return saved.error();
        }
        return fresh;
    }
    auto password = [&](const std::optional<std::string>& from_file, std::string_view account) {
        if (from_file) {
            return *from_file;
        }
        return m_secrets ? m_secrets->load(account).value_or("") : std::string();
    };
    parsed->config.ftp_info.password = password(parsed->ftp_password, k_ftp_account);
    parsed->config.cloud_ftp_info.password = password(parsed->cloud_password, k_cloud_ftp_account);
    return std::move(parsed->config);
}

Result<void, IoError> ConfigStore::save(const Config& config) const {
    auto path = config_path();
    if (!path) {
        return path.error();
    }
    if (m_secrets) {
        const bool stored = m_secrets->store(k_ftp_account, config.ftp_info.password) &&
                            m_secrets->store(k_cloud_ftp_account, config.cloud_ftp_info.password);
        static std::atomic<bool> warned{false};
        if (!stored && !warned.exchange(true)) {
            log::warn(k_target,
                      "비밀번호 저장소를 사용할 수 없음 — 비밀번호는 이번 실행 동안만 유지됩니다");
        }
    }
    const std::string text = serialize(config);
    const auto tmp = m_folder / "config.json.tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return io_error_from_errno(errno, "설정 임시 파일 열기 실패 (" + tmp.string() + ")");
    }
    ::fchmod(fd, 0600);  // an older temporary file may carry other bits
    std::size_t written = 0;
    while (written < text.size()) {
        const auto n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            ::close(fd);
            return io_error_from_errno(err, "설정 임시 파일 쓰기 실패 (" + tmp.string() + ")");
        }
        written += static_cast<std::size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    const int sync_err = errno;
    if (::close(fd) != 0 || !synced) {
        return io_error_from_errno(synced ? errno : sync_err,
                                   "설정 임시 파일 쓰기 실패 (" + tmp.string() + ")");
    }
    if (::rename(tmp.c_str(), path->c_str()) != 0) {
        return io_error_from_errno(errno, "설정 파일 교체 실패 (" + path->string() + ")");
    }
    return {};
}

}  // namespace vantora::config
