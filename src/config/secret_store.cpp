/*
 * Loads and stores secrets by account name, in the desktop keyring through libsecret or in a map
 * in memory. Each store holds its own mutex for the whole call, so calls on one object run one at
 * a time. In the keyring store the first libsecret error sets a flag, and from then on loads give
 * nullopt and stores give false without asking the keyring again.
 */
#include "config/secret_store.hpp"

#include <libsecret/secret.h>

namespace vantora::config {

namespace {

const SecretSchema* schema() {
    // The schema name is matched together with the account attribute, so changing either one hides
    // the items already stored.
    static const SecretSchema s = {"kr.vantora.VantoraHelper.FtpPassword",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

}  // namespace

std::optional<std::string> SecretServiceStore::load(std::string_view account) {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) {
        return std::nullopt;
    }
    // libsecret takes C strings, and a string_view need not end in a null character.
    const std::string name(account);
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(schema(), nullptr, &error, "account", name.c_str(), nullptr);
    if (error != nullptr) {
        g_error_free(error);
        m_unavailable = true;
        return std::nullopt;
    }
    // No error and no secret means that no item matches; unlike a failure, this leaves the store
    // usable.
    if (secret == nullptr) {
        return std::nullopt;
    }
    std::string out(secret);
    // Wipes and frees libsecret's buffer, so the copy has to be made first.
    secret_password_free(secret);
    return out;
}

bool SecretServiceStore::store(std::string_view account, const std::string& secret) {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) {
        return false;
    }
    const std::string name(account);
    GError* error = nullptr;
    // Only the error decides success: clearing an account that has no item sets none and so
    // returns true.
    if (secret.empty()) {
        secret_password_clear_sync(schema(), nullptr, &error, "account", name.c_str(), nullptr);
    } else {
        const std::string label = "Vantora Helper FTP (" + name + ")";
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   secret.c_str(), nullptr, &error, "account", name.c_str(),
                                   nullptr);
    }
    if (error != nullptr) {
        g_error_free(error);
        m_unavailable = true;
        return false;
    }
    return true;
}

std::optional<std::string> MemorySecretStore::load(std::string_view account) {
    std::lock_guard lock(m_mutex);
    if (fail) {
        return std::nullopt;
    }
    // The map's transparent comparison lets find take the string_view without building a key.
    const auto it = m_secrets.find(account);
    return it == m_secrets.end() ? std::nullopt : std::optional<std::string>(it->second);
}

bool MemorySecretStore::store(std::string_view account, const std::string& secret) {
    std::lock_guard lock(m_mutex);
    if (fail) {
        return false;
    }
    m_secrets[std::string(account)] = secret;
    return true;
}

}  // namespace vantora::config
