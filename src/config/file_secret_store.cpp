#include "config/file_secret_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "files/file.hpp"
#include "log/log.hpp"

namespace vantora::config {

namespace {

constexpr std::string_view k_target = "VantoraHelper::config";
// Two passwords fit many times over; anything larger is not this file.
constexpr std::size_t k_max_size = 64 * 1024;

enum class ReadOutcome { missing, ok, unusable };

ReadOutcome read_secrets(const std::filesystem::path& file, nlohmann::json& out) {
    // The read never waits (a FIFO without a writer would block it for ever, and with it the
    // start-up) and anything but a regular file is not read.
    const auto text = files::read_regular_file(file, k_max_size);
    if (!text) {
        return text.error() == std::errc::no_such_file_or_directory ? ReadOutcome::missing
                                                                    : ReadOutcome::unusable;
    }
    out = nlohmann::json::parse(*text, nullptr, false);
    return out.is_object() ? ReadOutcome::ok : ReadOutcome::unusable;
}

}  // namespace

FileSecretStore::FileSecretStore(std::filesystem::path file) : m_file(std::move(file)) {}

Result<std::optional<std::string>, SecretError> FileSecretStore::lookup(std::string_view account) {
    std::lock_guard lock(m_mutex);
    nlohmann::json secrets;
    const auto outcome = read_secrets(m_file, secrets);
    if (outcome == ReadOutcome::unusable) {
        if (!std::exchange(m_warned, true)) {
            log::warn(k_target, "비밀번호 파일을 읽을 수 없음: {}", m_file.string());
        }
        return std::optional<std::string>();
    }
    if (outcome == ReadOutcome::missing) {
        return std::optional<std::string>();
    }
    const auto it = secrets.find(std::string(account));
    if (it == secrets.end() || !it->is_string()) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(it->get<std::string>());
}

Result<void, SecretError> FileSecretStore::replace(std::string_view account,
                                                   const std::string& secret) {
    std::lock_guard lock(m_mutex);
    nlohmann::json secrets = nlohmann::json::object();
    // An unreadable file is replaced rather than kept: the passwords being saved are the
    // current ones. Of a readable one only the passwords (string members) are kept: nothing else
    // could be looked up, and nested values written back indented could grow many times over,
    // past what the file may hold.
    if (nlohmann::json read; read_secrets(m_file, read) == ReadOutcome::ok) {
        for (auto& [name, value] : read.items()) {
            if (value.is_string()) {
                secrets[name] = std::move(value);
            }
        }
    }
    if (secret.empty()) {
        secrets.erase(std::string(account));
    } else {
        secrets[std::string(account)] = secret;
    }
    const auto text = secrets.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (text.size() > k_max_size) {
        // Written, it would read as empty and lose every password in it.
        return SecretError{"비밀번호 파일 쓰기 실패 (" + m_file.string() + "): 최대 " +
                           std::to_string(k_max_size) + " 바이트를 넘음"};
    }
    // A link in the temporary file's place must not redirect the passwords elsewhere, and a
    // FIFO or device there must fail the save, not hang it.
    auto replaced = files::replace_file(m_file, text, 0600);
    if (!replaced) {
        const auto [step, error] = replaced.error();
        if (step == files::ReplaceError::Step::open_temporary) {
            const auto temp = files::replacement_path(m_file).string();
            return SecretError{
                "비밀번호 파일 쓰기 실패 (" + temp + "): " +
                (error == std::errc::invalid_argument ? "일반 파일이 아닙니다" : error.message())};
        }
        return SecretError{"비밀번호 파일 쓰기 실패 (" + m_file.string() + "): " + error.message()};
    }
    return {};
}

}  // namespace vantora::config
