/*
 * Turns the admin's JSON list of SNMP credentials into credential sets and later completes those
 * whose secrets come from elsewhere. read_snmp_credentials goes through the list once; an entry
 * that breaks a rule adds one line to the reading's problems and the others go on. needed_secrets
 * decides which secrets a set must have, and the functions that find missing secrets, fill them in
 * and judge the result all go through it, so they agree. Afterwards adopt_snmp_secret feeds one
 * secret at a time into config.snmp_awaiting and hands a usable, completed set to place_snmp_set,
 * which keeps the order of the admin's list.
 */
#include "config/snmp_credentials.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "text/printable.hpp"

namespace vantora::config {

namespace {

using OrderedJson = nlohmann::ordered_json;

// What makes one set invalid; thrown while that set is read, so the other sets are still read.
struct Invalid {
    // Ends up in a log line behind the set's label, so it may name a secret's member but must not
    // quote its value.
    std::string reason;
};

std::string shown(std::string_view value) {
    return "'" + text::to_printable(value) + "'";
}

std::string ignored(const std::string& label, const std::string& reason) {
    return "SNMP 인증 정보 " + label + " 무시: " + reason;
}

// Compact text on one line. The replace handler matters: with the library's default strict
// handler, a string holding invalid UTF-8 would make dump throw an exception that the Invalid
// handlers below do not catch.
std::string dump(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// `entry` must be a JSON object. An absent key gives nullopt, while a present one of another type,
// JSON null included, throws Invalid.
std::optional<std::string> optional_string(const OrderedJson& entry, std::string_view key) {
    const auto it = entry.find(std::string(key));
    if (it == entry.end()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        throw Invalid{std::string(key) + " 항목의 형식이 잘못되었습니다"};
    }
    return it->get<std::string>();
}

std::string non_empty_string(const OrderedJson& entry, std::string_view key) {
    auto value = optional_string(entry, key);
    if (!value) {
        throw Invalid{std::string(key) + " 항목이 없습니다"};
    }
    if (value->empty()) {
        throw Invalid{std::string(key) + " 항목이 비어 있습니다"};
    }
    return std::move(*value);
}

// The length is counted in octets, as the key derivation counts it.
std::optional<std::string> secret_value_problem(std::string_view member, const std::string& value) {
    if (member == "community") {
        if (value.empty()) {
            return "community 항목이 비어 있습니다";
        }
        return std::nullopt;
    }
    // Both passwords share this minimum. size() counts bytes, so three Hangul syllables in UTF-8
    // count as 9, not 3.
    if (value.size() < snmp::k_min_password_length) {
        return std::string(member) + " 항목이 " + std::to_string(snmp::k_min_password_length) +
               "바이트보다 짧습니다";
    }
    return std::nullopt;
}

// The secrets a set needs, given its version and protocols.
std::vector<std::pair<std::string_view, std::string*>> needed_secrets(snmp::CredentialSet& set) {
    // The pointers lead into `set` itself, so the result is usable only while that set stays alive
    // and is not moved. A v3 set with neither auth nor privacy gives an empty list: it needs no
    // secret and is complete at once.
    if (set.version != snmp::CredentialVersion::v3) {
        return {{"community", &set.community}};
    }
    std::vector<std::pair<std::string_view, std::string*>> out;
    if (set.auth) {
        out.emplace_back("auth_password", &set.auth_password);
    }
    if (set.privacy) {
        out.emplace_back("privacy_password", &set.privacy_password);
    }
    return out;
}

// A secret written in the file; one that is absent is looked up in the secret store later.
void inline_secret(const OrderedJson& entry, std::string_view member, std::string& field) {
    auto value = optional_string(entry, member);
    if (!value) {
        return;
    }
    // An empty string written in the file is rejected here, whereas an absent member leaves the
    // field empty, which is the mark missing_snmp_secrets looks for.
    if (auto problem = secret_value_problem(member, *value)) {
        throw Invalid{*problem};
    }
    field = std::move(*value);
}

// Stops at the first bad member by throwing Invalid, so a set adds at most one problem line and is
// never returned half read.
snmp::CredentialSet read_set(const OrderedJson& entry, std::string name) {
    snmp::CredentialSet set;
    set.name = std::move(name);
    const auto version_name = non_empty_string(entry, "version");
    const auto version = snmp::parse_credential_version(version_name);
    if (!version) {
        throw Invalid{"알 수 없는 version " + shown(version_name)};
    }
    set.version = *version;
    if (set.version == snmp::CredentialVersion::v3) {
        set.user = non_empty_string(entry, "user");
        if (const auto name = optional_string(entry, "auth_protocol")) {
            set.auth = snmp::parse_auth_protocol(*name);
            if (!set.auth) {
                throw Invalid{"알 수 없는 auth_protocol " + shown(*name)};
            }
        }
        if (const auto name = optional_string(entry, "privacy_protocol")) {
            set.privacy = snmp::parse_priv_protocol(*name);
            if (!set.privacy) {
                throw Invalid{"알 수 없는 privacy_protocol " + shown(*name)};
            }
            // An unknown auth_protocol has already thrown above, so an empty auth here means the
            // member is absent.
            if (!set.auth) {
                throw Invalid{"privacy_protocol 에 auth_protocol 이 필요합니다"};
            }
        }
        // Passwords are read only for the protocols chosen above: an auth_password without an
        // auth_protocol is neither checked nor copied into the set.
        if (set.auth) {
            inline_secret(entry, "auth_password", set.auth_password);
        }
        if (set.privacy) {
            inline_secret(entry, "privacy_password", set.privacy_password);
        }
        set.context = optional_string(entry, "context").value_or("");
    } else {
        inline_secret(entry, "community", set.community);
    }
    if (const auto it = entry.find("networks"); it != entry.end()) {
        if (!it->is_array()) {
            throw Invalid{"networks 항목의 형식이 잘못되었습니다"};
        }
        // One bad network rejects the whole set instead of being left out of it. An empty array is
        // accepted and leaves networks empty, just like an absent member.
        for (const auto& network : *it) {
            if (!network.is_string()) {
                throw Invalid{"networks 항목의 형식이 잘못되었습니다"};
            }
            const auto text = network.get<std::string>();
            auto prefix = snmp::NetworkPrefix::parse(text);
            if (!prefix) {
                throw Invalid{"networks 의 " + shown(text) + " 은(는) 올바른 네트워크가 아닙니다"};
            }
            set.networks.push_back(*prefix);
        }
    }
    return set;
}

// Finds the first entry with this name, which is also the one read_snmp_credentials keeps among
// duplicates. A name that is not in the list gets list.size() and so sorts behind every listed
// one.
std::size_t position_of(const OrderedJson& list, const std::string& name) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& entry = list[i];
        if (entry.is_object()) {
            const auto it = entry.find("name");
            if (it != entry.end() && it->is_string() && it->get<std::string>() == name) {
                return i;
            }
        }
    }
    return list.size();
}

}  // namespace

// Set "core" with member "community" gives "snmp/core/community".
std::string snmp_secret_account(std::string_view set_name, std::string_view member) {
    std::string out(k_snmp_account_prefix);
    out.append(set_name).append("/").append(member);
    return out;
}

SnmpCredentialsReading read_snmp_credentials(const OrderedJson& member) {
    SnmpCredentialsReading r;
    r.as_written = dump(member);
    if (!member.is_array()) {
        r.without_secrets = r.as_written;
        r.problems.push_back("SNMP 인증 정보 무시: snmp_credentials 가 목록이 아닙니다");
        return r;
    }
    // Strips a copy, because the secrets are still read from `member` below. Secret members are
    // removed whatever their type; entries that are not objects stay as they are.
    OrderedJson stripped = member;
    for (auto& entry : stripped) {
        if (entry.is_object()) {
            for (const auto secret : k_snmp_secret_members) {
                entry.erase(std::string(secret));
            }
        }
    }
    r.without_secrets = dump(stripped);
    if (member.empty()) {
        return r;
    }
    // From here on the list counts as given: if every entry proves invalid, sets holds an empty
    // vector and not nullopt.
    r.sets.emplace();
    std::set<std::string, std::less<>> names;
    for (std::size_t i = 0; i < member.size(); ++i) {
        const auto& entry = member[i];
        const auto position = std::to_string(i + 1) + "번째";
        if (!entry.is_object()) {
            r.problems.push_back(ignored(position, "항목이 객체가 아닙니다"));
            continue;
        }
        std::string name;
        try {
            name = non_empty_string(entry, "name");
        } catch (const Invalid& invalid) {
            r.problems.push_back(ignored(position, invalid.reason));
            continue;
        }
        // The first set of a name wins even if read_set rejects it later. Skipping the second one
        // before its secrets are collected also keeps them from overwriting the first one's, as
        // both would use the same accounts.
        if (!names.insert(name).second) {
            r.problems.push_back(
                ignored(shown(name) + " (" + position + ")", "같은 name 의 세트가 앞에 있습니다"));
            continue;
        }
        // Even a set that is invalid for another reason keeps its secrets under its name, so
        // the admin who fixes that member later does not have to write them again.
        bool owns_secrets = false;
        for (const auto secret : k_snmp_secret_members) {
            const auto it = entry.find(std::string(secret));
            // Tests the type itself instead of calling optional_string, so a wrong type does not
            // throw outside the try block below. Length is not checked either: a password that is
            // too short is still kept under its account.
            if (it != entry.end() && it->is_string() && !it->get<std::string>().empty()) {
                r.secrets[snmp_secret_account(name, secret)] = it->get<std::string>();
                owns_secrets = true;
            }
        }
        if (owns_secrets) {
            r.secret_owners.push_back(name);
        }
        try {
            r.sets->push_back(read_set(entry, name));
        } catch (const Invalid& invalid) {
            r.problems.push_back(ignored(shown(name), invalid.reason));
        }
    }
    return r;
}

std::vector<std::string> missing_snmp_secrets(const snmp::CredentialSet& set) {
    // needed_secrets hands out writable pointers, so a const set has to be copied first.
    auto copy = set;
    std::vector<std::string> out;
    for (const auto& [member, field] : needed_secrets(copy)) {
        if (field->empty()) {
            out.push_back(snmp_secret_account(set.name, member));
        }
    }
    return out;
}

bool fill_snmp_secret(snmp::CredentialSet& set, std::string_view account,
                      const std::string& secret) {
    // Builds each account and compares it whole instead of splitting the given one, so a slash
    // inside a set name does no harm. A match overwrites the field even if it already holds a
    // value.
    for (const auto& [member, field] : needed_secrets(set)) {
        if (snmp_secret_account(set.name, member) == account) {
            *field = secret;
            return true;
        }
    }
    return false;
}

std::optional<std::string> snmp_secret_problem(const snmp::CredentialSet& set) {
    auto copy = set;
    for (const auto& [member, field] : needed_secrets(copy)) {
        if (field->empty()) {
            return ignored(shown(set.name), std::string(member) + " 항목이 없습니다");
        }
        // A secret filled in by fill_snmp_secret has not passed through inline_secret, so the
        // length rule is applied to it here.
        if (auto problem = secret_value_problem(member, *field)) {
            return ignored(shown(set.name), *problem);
        }
    }
    return std::nullopt;
}

std::optional<std::string> adopt_snmp_secret(Config& config, std::string_view account,
                                             const std::string& secret) {
    auto& awaiting = config.snmp_awaiting;
    for (auto it = awaiting.begin(); it != awaiting.end(); ++it) {
        if (!fill_snmp_secret(*it, account, secret)) {
            continue;
        }
        // An empty answer is a secret the store does not hold: the set can never be complete.
        if (!secret.empty() && !missing_snmp_secrets(*it).empty()) {
            return std::nullopt;
        }
        // Moved out before the erase, which destroys the element and makes `it` invalid. The loop
        // is left on every path after this, so the iterator is not used again.
        auto set = std::move(*it);
        awaiting.erase(it);
        // The set has already left the awaiting list, so a rejected one is dropped for good; later
        // answers for its other secrets match no set and return nullopt.
        if (auto problem = snmp_secret_problem(set)) {
            return problem;
        }
        place_snmp_set(config, std::move(set));
        return std::nullopt;
    }
    return std::nullopt;
}

void place_snmp_set(Config& config, snmp::CredentialSet set) {
    auto& sets = config.snmp_credentials;
    if (!sets) {
        sets.emplace();
    }
    // With exceptions switched off, text that does not parse gives a discarded value. That is not
    // an array, so it is treated like absent text and the set goes to the end.
    const auto list = config.snmp_credentials_file
                          ? OrderedJson::parse(*config.snmp_credentials_file, nullptr, false)
                          : OrderedJson();
    if (!list.is_array()) {
        sets->push_back(std::move(set));
        return;
    }
    const auto mine = position_of(list, set.name);
    // Finds the first set that belongs behind the new one. With a list of a, b, c and the sets a
    // and c present, b has position 1; c at 2 is the first one greater, so b goes in before c. If
    // none is greater, it is appended.
    const auto after = std::find_if(sets->begin(), sets->end(), [&](const auto& other) {
        return position_of(list, other.name) > mine;
    });
    sets->insert(after, std::move(set));
}

}  // namespace vantora::config
