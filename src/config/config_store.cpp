/*
 * Turns config.json and the separately kept secrets into one Config at start-up, and splits them
 * again on saving. Loading runs in a fixed order: read and parse the text, hand any secrets found
 * in it to the keeper, look up the rest, then fill the record. A file that does not parse is
 * renamed aside before a default takes its name, while one that cannot be read ends the load with
 * an error. The methods share the folder and the keeper, and the file text goes out through
 * write_file, whether from save or from the rewrite at the end of load.
 */
#include "config/config_store.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "config/config_json.hpp"
#include "files/file.hpp"
#include "log/log.hpp"
#include "text/printable.hpp"
#include "text/utf8.hpp"

namespace vantora::config {

namespace {

constexpr std::string_view k_target = "VantoraHelper::config";
constexpr std::string_view k_app_folder = "kr.vantora.VantoraHelper";

IoError io_error(std::error_code code, std::string text) {
    return IoError{code, std::move(text)};
}

IoError io_error_from_errno(int err, const std::string& what) {
    std::error_code code(err, std::generic_category());
    return io_error(code, what + ": " + code.message());
}

}  // namespace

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
    // Only an absolute XDG_CONFIG_HOME counts. Unset, empty or relative, it falls through to the
    // home folder, so the settings never depend on the working directory.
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
    // A folder that already exists is no error here. Both load and write_file come through this
    // method, so a folder removed while the program runs is made again at the next write.
    std::filesystem::create_directories(m_folder, ec);
    if (ec) {
        return io_error(ec, "설정 폴더 생성 실패 (" + m_folder.string() + "): " + ec.message());
    }
    return m_folder / "config.json";
}

namespace {

// config.json's text; the errors in the words of the settings file.
Result<std::string, IoError> read_config_text(const std::filesystem::path& path,
                                              std::size_t limit) {
    auto text = files::read_regular_file(path, limit);
    if (text) {
        return std::move(*text);
    }
    const auto error = text.error();
    // These two codes get a text of their own because the user can act on them; what remains is
    // reported with the system's message.
    if (error == std::errc::invalid_argument) {
        return io_error(error, "설정 파일이 일반 파일이 아닙니다 (" + path.string() + ")");
    }
    if (error == std::errc::file_too_large) {
        return io_error(error, "설정 파일이 너무 큽니다 (" + path.string() + ", 최대 " +
                                   std::to_string(limit) + " 바이트)");
    }
    return io_error(error, "설정 파일 읽기 실패 (" + path.string() + "): " + error.message());
}

std::filesystem::path with_suffix(const std::filesystem::path& path, const std::string& suffix) {
    auto out = path;
    // += appends to the file name itself, so config.json and ".broken" give config.json.broken.
    // With / the suffix would become a file inside a folder called config.json.
    out += suffix;
    return out;
}

}  // namespace

// Frees the name config.json by renaming, so the broken content is never copied or rewritten. An
// error means that the file may still be in place, and the caller must not write a new one over
// it.
Result<void, IoError> ConfigStore::move_broken_aside(const std::filesystem::path& path) const {
    // config.json.broken is the newest; .broken.1, .broken.2 the older ones.
    const auto kept = [&](int age) {
        return with_suffix(path, age == 0 ? ".broken" : ".broken." + std::to_string(age));
    };
    // Works from the oldest name down, since rename replaces its target. With three kept files,
    // .broken.1 first becomes .broken.2, dropping the previous .broken.2, and then .broken becomes
    // .broken.1. The other direction would carry the newest file over both older ones.
    for (int age = k_kept_broken_files - 1; age > 0; --age) {
        // A gap in the row is normal, for example at the first broken file, so a missing source is
        // skipped.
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

// Returns an error only when the file cannot be reached, read, moved aside or first created.
// Problems with single SNMP sets or with the final rewrite are logged, and the record is still
// returned.
Result<Config, IoError> ConfigStore::load() const {
    auto path = config_path();
    if (!path) {
        return path.error();
    }
    struct stat st{};
    if (::stat(path->c_str(), &st) != 0) {
        // Only a file that is not there is made anew: one that cannot be reached (a link loop,
        // no permission) may hold the identity, and overwriting it would lose it silently.
        if (errno != ENOENT) {
            return io_error_from_errno(errno, "설정 파일 읽기 실패 (" + path->string() + ")");
        }
        Config fresh = Config::create_default(home_folder());
        if (auto saved = save(fresh); !saved) {
            return saved.error();
        }
        return fresh;
    }
    auto text = read_config_text(*path, k_max_file_size);
    if (!text) {
        return text.error();
    }
    // Text in another encoding ends the load with the file left where it is, unlike text that
    // fails to parse, which is moved aside below.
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
    for (const auto& problem : parsed->snmp ? parsed->snmp->problems : std::vector<std::string>{}) {
        log::warn(k_target, "{}", problem);
    }
    bool rewrite = false;
    // The two forms differ only when a set still carries a secret in the file. If they are equal
    // there is nothing to move, and the file is not rewritten.
    if (parsed->snmp && parsed->snmp->as_written != parsed->snmp->without_secrets) {
        rewrite = move_snmp_secrets(*parsed->snmp, parsed->config);
    }
    // Passwords still in the file (older versions wrote them) move to the secret store.
    std::vector<std::string> lookups;
    // A password from the file is used directly further down, so it needs no lookup. Only accounts
    // the file says nothing about are asked for, which keeps the wait short.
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
    if (parsed->snmp && parsed->snmp->sets) {
        for (const auto& set : *parsed->snmp->sets) {
            // A set may need several secrets or none. Those already written in the file are not
            // missing and are not looked up.
            const auto missing = missing_snmp_secrets(set);
            lookups.insert(lookups.end(), missing.begin(), missing.end());
        }
    }
    // One call for all accounts, so they share a single answer limit instead of waiting for one
    // limit each.
    auto found = m_keeper->load(lookups);
    // The file's value wins over the store's. An account absent from found has not been answered
    // yet: its password stays empty for now and may come through the late handler.
    auto password = [&](const std::optional<std::string>& from_file, std::string_view account) {
        if (from_file) {
            return *from_file;
        }
        const auto it = found.find(account);
        return it == found.end() ? std::string() : it->second;
    };
    parsed->config.ftp_info.password = password(parsed->ftp_password, k_ftp_account);
    parsed->config.cloud_ftp_info.password = password(parsed->cloud_password, k_cloud_ftp_account);
    if (parsed->snmp && parsed->snmp->sets) {
        complete_snmp_sets(std::move(*parsed->snmp->sets), found, parsed->config);
    }
    // Runs only after the store has confirmed the secrets, so the copy in the file is not removed
    // before another one exists. A failed write costs nothing but a warning.
    if (rewrite) {
        if (auto written = write_file(parsed->config); !written) {
            // The secrets are in the store as well; the next save leaves them out.
            log::warn(k_target, "설정 저장 실패: {}", written.error().message());
        }
    }
    return std::move(parsed->config);
}

bool ConfigStore::move_snmp_secrets(const SnmpCredentialsReading& snmp, Config& config) const {
    std::string names;
    // Builds a quoted list for the log: owners a and b give 'a', 'b'. It holds names only, never
    // the secrets.
    for (const auto& name : snmp.secret_owners) {
        names += (names.empty() ? "'" : ", '") + text::to_printable(name) + "'";
    }
    // Written in the file, the secrets survive a restart; held only in memory, they would not.
    if (!m_keeper->store_durably(snmp.secrets)) {
        // The parsed record holds the member without its secrets. Putting the written form back
        // keeps a later save from erasing the only lasting copy.
        config.snmp_credentials_file = snmp.as_written;
        log::warn(k_target,
                  "SNMP 인증 정보 {}개({})의 비밀 값을 보관할 비밀번호 저장소가 없어 "
                  "config.json 에 그대로 둡니다",
                  snmp.secret_owners.size(), names);
        return false;
    }
    log::info(k_target,
              "SNMP 인증 정보 {}개({})의 비밀 값을 비밀번호 저장소로 옮기고 config.json 에서 "
              "지웁니다",
              snmp.secret_owners.size(), names);
    return true;
}

void ConfigStore::complete_snmp_sets(std::vector<snmp::CredentialSet> sets,
                                     const std::map<std::string, std::string, std::less<>>& found,
                                     Config& config) {
    // Creates the list even if no set turns out usable, so an empty list stays distinct from a
    // file without the member.
    config.snmp_credentials.emplace();
    for (auto& set : sets) {
        bool awaiting = false;
        for (const auto& account : missing_snmp_secrets(set)) {
            // Presence in found is what counts, not the value. An answered lookup without a secret
            // is there as an empty string, and the set is then judged by snmp_secret_problem; an
            // account not there is still to come.
            if (const auto it = found.find(account); it != found.end()) {
                fill_snmp_secret(set, account, it->second);
            } else {
                awaiting = true;
            }
        }
        // One unanswered account is enough to hold back the whole set. With two missing secrets
        // and one found, the set waits with the found one already filled in.
        if (awaiting) {
            config.snmp_awaiting.push_back(std::move(set));
        } else if (auto problem = snmp_secret_problem(set)) {
            log::warn(k_target, "{}", *problem);
        } else {
            config.snmp_credentials->push_back(std::move(set));
        }
    }
}

// The keeper's store reports nothing back, so the result tells only whether the file was written.
// A keyring failure shows up in the log instead.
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

// The text is complete before the file is touched, and replace_file puts it in place by a rename,
// so a failed step is reported with the old config.json still there.
Result<void, IoError> ConfigStore::write_file(const Config& config) const {
    auto path = config_path();
    if (!path) {
        return path.error();
    }
    const std::string text = serialize(config);
    auto replaced = files::replace_file(*path, text, 0600);
    if (replaced) {
        return {};
    }
    // The step decides which path the message names: the temporary file while it is opened or
    // written, config.json itself when the rename fails.
    const auto [step, error] = replaced.error();
    const auto tmp = files::replacement_path(*path).string();
    switch (step) {
        case files::ReplaceError::Step::open_temporary:
            if (error == std::errc::invalid_argument) {
                return io_error(error, "설정 임시 파일이 일반 파일이 아닙니다 (" + tmp + ")");
            }
            return io_error(error, "설정 임시 파일 열기 실패 (" + tmp + "): " + error.message());
        case files::ReplaceError::Step::write_temporary:
            return io_error(error, "설정 임시 파일 쓰기 실패 (" + tmp + "): " + error.message());
        case files::ReplaceError::Step::rename:
            break;
    }
    return io_error(error, "설정 파일 교체 실패 (" + path->string() + "): " + error.message());
}

}  // namespace vantora::config
