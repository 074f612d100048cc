#include "usm_agent.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace vantora::test {

namespace {

using snmp::SecurityLevel;

constexpr std::uint8_t k_integer = 0x02;
constexpr std::uint8_t k_octet_string = 0x04;
constexpr std::uint8_t k_sequence = 0x30;

constexpr std::int64_t k_version_3 = 3;
constexpr std::int64_t k_usm = 3;
constexpr std::uint8_t k_flag_auth = 0x01;
constexpr std::uint8_t k_flag_priv = 0x02;
constexpr std::uint8_t k_flag_reportable = 0x04;
constexpr std::int64_t k_max_int32 = 2147483647;
// RFC 3414 3.2.7: a message more than 150 s away from the engine's clock is a replay.
constexpr std::int64_t k_time_window = 150;
constexpr std::int64_t k_authorization_error = 16;

// usmStats (RFC 3414): 1.3.6.1.6.3.15.1.1.<n>.0
constexpr std::uint64_t k_unsupported_sec_levels = 1;
constexpr std::uint64_t k_not_in_time_windows = 2;
constexpr std::uint64_t k_unknown_user_names = 3;
constexpr std::uint64_t k_unknown_engine_ids = 4;
constexpr std::uint64_t k_wrong_digests = 5;
constexpr std::uint64_t k_decryption_errors = 6;

struct Element {
    std::uint8_t tag = 0;
    std::string_view contents;
    std::string_view whole;
};

// Bounded like the manager side's reader: a request is hostile until it has decoded.
class Reader {
  public:
    explicit Reader(std::string_view data) : m_data(data) {}
    bool empty() const { return m_pos == m_data.size(); }

    std::optional<Element> next() {
        if (m_data.size() - m_pos < 2) {
            return std::nullopt;
        }
        const auto tag = static_cast<std::uint8_t>(m_data[m_pos]);
        std::size_t pos = m_pos + 1;
        const auto first = static_cast<std::uint8_t>(m_data[pos++]);
        std::size_t length = first;
        if (first >= 0x80) {
            const std::size_t count = first & 0x7F;
            if (count == 0 || count > 3 || count > m_data.size() - pos) {
                return std::nullopt;
            }
            length = 0;
            for (std::size_t i = 0; i < count; ++i) {
                length = (length << 8) | static_cast<std::uint8_t>(m_data[pos++]);
            }
        }
        if (length > m_data.size() - pos) {
            return std::nullopt;
        }
        Element e{tag, m_data.substr(pos, length), m_data.substr(m_pos, pos + length - m_pos)};
        m_pos = pos + length;
        return e;
    }

    std::optional<Element> expect(std::uint8_t tag) {
        auto e = next();
        return e && e->tag == tag ? e : std::nullopt;
    }

    std::optional<std::string_view> octets(std::size_t max) {
        auto e = expect(k_octet_string);
        return e && e->contents.size() <= max ? std::optional(e->contents) : std::nullopt;
    }

    std::optional<std::int64_t> integer(std::int64_t min, std::int64_t max) {
        auto e = expect(k_integer);
        if (!e || e->contents.empty() || e->contents.size() > 5) {
            return std::nullopt;
        }
        std::int64_t value = static_cast<std::int8_t>(e->contents[0]);
        for (std::size_t i = 1; i < e->contents.size(); ++i) {
            value = value * 256 + static_cast<std::uint8_t>(e->contents[i]);
        }
        return value < min || value > max ? std::nullopt : std::optional(value);
    }

  private:
    std::string_view m_data;
    std::size_t m_pos = 0;
};

std::string tlv(std::uint8_t tag, std::string_view contents) {
    std::string out;
    snmp::put_tlv(out, tag, contents);
    return out;
}

std::string integer(std::int64_t value) {
    return tlv(k_integer, snmp::signed_octets(value));
}

// A PDU goes through the v1/v2c codec inside a throwaway v2c message, so the bindings are
// encoded and decoded by the product's code alone.
std::optional<std::string> encode_pdu(snmp::Message message) {
    message.version = snmp::k_version_2c;
    message.community.clear();
    auto encoded = snmp::encode_message(message);
    if (!encoded) {
        return std::nullopt;
    }
    Reader outer(*encoded);
    auto whole = outer.expect(k_sequence);
    Reader body(whole->contents);
    (void)body.next();
    (void)body.next();
    auto pdu = body.next();
    return pdu ? std::optional(std::string(pdu->whole)) : std::nullopt;
}

std::optional<snmp::Message> decode_pdu(std::string_view pdu) {
    std::string body = integer(snmp::k_version_2c) + tlv(k_octet_string, "");
    body.append(pdu);
    auto message = snmp::decode_message(tlv(k_sequence, body));
    return message ? std::optional(std::move(*message)) : std::nullopt;
}

struct ScopedPdu {
    std::string_view context_name;
    std::string_view pdu;
};

std::optional<ScopedPdu> read_scoped_pdu(std::string_view data, bool trailing) {
    Reader outer(data);
    auto seq = outer.expect(k_sequence);
    if (!seq || (!trailing && !outer.empty())) {
        return std::nullopt;
    }
    Reader r(seq->contents);
    auto engine = r.octets(32);
    auto name = engine ? r.octets(32) : std::nullopt;
    auto pdu = name ? r.next() : std::nullopt;
    if (!pdu || !r.empty()) {
        return std::nullopt;
    }
    return ScopedPdu{*name, pdu->whole};
}

bool is_served(std::uint8_t type) {
    return type == snmp::pdu::k_get_request || type == snmp::pdu::k_get_next_request ||
           type == snmp::pdu::k_get_bulk_request || type == snmp::pdu::k_set_request;
}

}  // namespace

struct UsmAgent::Outgoing {
    std::int32_t msg_id = 0;
    SecurityLevel level = SecurityLevel::no_auth_no_priv;
    std::string_view user_name;
    const LocalUser* user = nullptr;  // the keys, above noAuthNoPriv
    std::uint32_t engine_time = 0;
    std::string_view context_name;
    snmp::Message pdu;
};

snmp::UsmResult<std::string> UsmKeyCache::key(snmp::AuthProtocol protocol,
                                              const std::string& password) {
    for (const auto& e : m_entries) {
        if (e.protocol == protocol && e.password == password) {
            return e.key;
        }
    }
    auto key = snmp::password_to_key(protocol, password);
    if (!key) {
        return key.error();
    }
    m_entries.push_back(Entry{protocol, password, *key});
    return *key;
}

Result<UsmAgent, std::string> UsmAgent::create(std::string engine_id, std::uint32_t engine_boots,
                                               const std::vector<UsmUser>& users,
                                               UsmKeyCache& keys) {
    if (engine_id.size() < 5 || engine_id.size() > 32) {
        return fmt::format("an engine id of {} octets", engine_id.size());
    }
    UsmAgent agent;
    agent.m_engine_id = std::move(engine_id);
    agent.m_engine_boots = engine_boots;
    for (const auto& u : users) {
        LocalUser local{u.name, u.level, u.auth, {}, u.priv, {}};
        if (u.level != SecurityLevel::no_auth_no_priv) {
            auto ku = keys.key(u.auth, u.auth_password);
            auto kul = ku ? snmp::localize_key(u.auth, *ku, agent.m_engine_id) : ku;
            if (!kul) {
                return fmt::format("user {}: {}", u.name, kul.error().message());
            }
            local.auth_key = *kul;
        }
        if (u.level == SecurityLevel::auth_priv) {
            auto ku = keys.key(u.auth, u.priv_password);
            auto kul = ku ? snmp::localize_key(u.auth, *ku, agent.m_engine_id) : ku;
            auto priv = kul ? snmp::privacy_key(u.priv, u.auth, *kul, agent.m_engine_id) : kul;
            if (!priv) {
                return fmt::format("user {}: {}", u.name, priv.error().message());
            }
            local.priv_key = *priv;
        }
        agent.m_users.push_back(std::move(local));
    }
    return agent;
}

std::string UsmAgent::encode(const Outgoing& out) {
    const bool auth = out.level != SecurityLevel::no_auth_no_priv;
    const bool priv = out.level == SecurityLevel::auth_priv;
    auto pdu = encode_pdu(out.pdu);
    if (!pdu) {
        return {};
    }
    std::string scoped = tlv(k_sequence, tlv(k_octet_string, m_engine_id) +
                                             tlv(k_octet_string, out.context_name) + *pdu);
    std::string priv_parameters;
    if (priv) {
        priv_parameters = snmp::privacy_parameters(out.user->priv, m_engine_boots, ++m_salt);
        auto encrypted = snmp::encrypt_scoped_pdu(
            out.user->priv, out.user->priv_key,
            snmp::PrivacyContext{m_engine_boots, out.engine_time, priv_parameters}, scoped);
        if (!encrypted) {
            return {};
        }
        scoped = tlv(k_octet_string, *encrypted);
    }
    const std::uint8_t flags = (auth ? k_flag_auth : 0) | (priv ? k_flag_priv : 0);
    const std::string header =
        tlv(k_sequence, integer(out.msg_id) + integer(snmp::k_default_max_size) +
                            tlv(k_octet_string, std::string(1, static_cast<char>(flags))) +
                            integer(k_usm));
    const std::size_t mac = auth ? snmp::mac_length(out.user->auth) : 0;
    const std::string usm_head = tlv(k_octet_string, m_engine_id) + integer(m_engine_boots) +
                                 integer(out.engine_time) + tlv(k_octet_string, out.user_name);
    const std::string auth_field = tlv(k_octet_string, std::string(mac, '\0'));
    const std::string usm_body = usm_head + auth_field + tlv(k_octet_string, priv_parameters);
    const std::string usm = tlv(k_sequence, usm_body);
    const std::string security_parameters = tlv(k_octet_string, usm);
    const std::string version = integer(k_version_3);
    const std::string body = version + header + security_parameters + scoped;
    std::string message = tlv(k_sequence, body);
    if (auth) {
        // Every piece before the digest is known, so its offset is their sum.
        const std::size_t offset = (message.size() - body.size()) + version.size() + header.size() +
                                   (security_parameters.size() - usm.size()) +
                                   (usm.size() - usm_body.size()) + usm_head.size() +
                                   (auth_field.size() - mac);
        auto digest = snmp::auth_digest(out.user->auth, out.user->auth_key, message);
        if (!digest) {
            return {};
        }
        std::ranges::copy(*digest, message.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return message;
}

std::string UsmAgent::report(const Outgoing& base, std::uint32_t& counter,
                             std::uint64_t stat_index) {
    Outgoing out = base;
    out.pdu.pdu_type = snmp::pdu::k_report;
    out.pdu.error_status = 0;
    out.pdu.error_index = 0;
    out.pdu.bindings = {snmp::VarBind{snmp::Oid{1, 3, 6, 1, 6, 3, 15, 1, 1, stat_index, 0},
                                      snmp::Counter32{++counter}}};
    return encode(out);
}

std::optional<std::string> UsmAgent::answer(std::string_view datagram, std::uint32_t engine_time,
                                            const PduHandler& handler) {
    Reader outer(datagram);
    auto whole = outer.expect(k_sequence);
    if (!whole) {
        return std::nullopt;
    }
    const std::string_view message_octets = whole->whole;
    Reader body(whole->contents);
    auto version = body.integer(0, k_max_int32);
    auto header_seq = version == k_version_3 ? body.expect(k_sequence) : std::nullopt;
    if (!header_seq) {
        return std::nullopt;
    }
    Reader header(header_seq->contents);
    auto msg_id = header.integer(0, k_max_int32);
    auto max_size = msg_id ? header.integer(snmp::k_min_max_size, k_max_int32) : std::nullopt;
    auto flags_field = max_size ? header.octets(1) : std::nullopt;
    auto model = flags_field ? header.integer(0, k_max_int32) : std::nullopt;
    if (!model || *model != k_usm || flags_field->size() != 1) {
        return std::nullopt;
    }
    const auto flags = static_cast<std::uint8_t>((*flags_field)[0]);
    const bool auth = (flags & k_flag_auth) != 0;
    const bool priv = (flags & k_flag_priv) != 0;
    const bool reportable = (flags & k_flag_reportable) != 0;
    if (priv && !auth) {
        return std::nullopt;
    }
    const SecurityLevel level = priv   ? SecurityLevel::auth_priv
                                : auth ? SecurityLevel::auth_no_priv
                                       : SecurityLevel::no_auth_no_priv;

    auto sp = body.expect(k_octet_string);
    Reader sp_reader(sp ? sp->contents : std::string_view());
    auto usm_seq = sp_reader.expect(k_sequence);
    Reader usm(usm_seq ? usm_seq->contents : std::string_view());
    auto engine_id = usm.octets(32);
    auto boots = engine_id ? usm.integer(0, k_max_int32) : std::nullopt;
    auto time = boots ? usm.integer(0, k_max_int32) : std::nullopt;
    auto user_name = time ? usm.octets(32) : std::nullopt;
    auto auth_parameters = user_name ? usm.octets(48) : std::nullopt;
    auto priv_parameters =
        auth_parameters ? usm.octets(snmp::k_privacy_parameters_length) : std::nullopt;
    auto data = priv_parameters ? body.next() : std::nullopt;
    if (!data || !usm.empty() || !body.empty()) {
        return std::nullopt;
    }

    Outgoing out;
    out.msg_id = static_cast<std::int32_t>(*msg_id);
    out.user_name = *user_name;
    out.engine_time = engine_time;
    // A Report carries the request id when the request is readable without keys.
    std::optional<ScopedPdu> plain_scoped;
    if (!priv && data->tag == k_sequence) {
        plain_scoped = read_scoped_pdu(data->whole, false);
        if (plain_scoped) {
            if (auto pdu = decode_pdu(plain_scoped->pdu)) {
                out.pdu.request_id = pdu->request_id;
                out.context_name = plain_scoped->context_name;
            }
        }
    }

    if (*engine_id != m_engine_id) {
        return reportable
                   ? std::optional(report(out, m_stats.unknown_engine_ids, k_unknown_engine_ids))
                   : std::nullopt;
    }
    const auto user = std::ranges::find(m_users, *user_name, &LocalUser::name);
    if (user == m_users.end()) {
        return reportable
                   ? std::optional(report(out, m_stats.unknown_user_names, k_unknown_user_names))
                   : std::nullopt;
    }
    if (static_cast<int>(level) > static_cast<int>(user->level)) {
        return reportable ? std::optional(report(out, m_stats.unsupported_sec_levels,
                                                 k_unsupported_sec_levels))
                          : std::nullopt;
    }
    if (auth) {
        bool good = auth_parameters->size() == snmp::mac_length(user->auth);
        if (good) {
            std::string zeroed(message_octets);
            const auto offset =
                static_cast<std::size_t>(auth_parameters->data() - message_octets.data());
            std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(offset),
                        auth_parameters->size(), '\0');
            auto digest = snmp::auth_digest(user->auth, user->auth_key, zeroed);
            good = digest && snmp::digests_equal(*digest, *auth_parameters);
        }
        if (!good) {
            return reportable ? std::optional(report(out, m_stats.wrong_digests, k_wrong_digests))
                              : std::nullopt;
        }
        if (m_engine_boots >= k_max_int32 || *boots != m_engine_boots ||
            std::abs(*time - static_cast<std::int64_t>(engine_time)) > k_time_window) {
            // Authenticated, so the manager may trust the boots and time it carries.
            Outgoing late = out;
            late.level = SecurityLevel::auth_no_priv;
            late.user = &*user;
            return reportable ? std::optional(report(late, m_stats.not_in_time_windows,
                                                     k_not_in_time_windows))
                              : std::nullopt;
        }
    } else if (!auth_parameters->empty()) {
        return std::nullopt;
    }

    std::string plaintext;
    std::optional<ScopedPdu> scoped;
    if (priv) {
        if (data->tag == k_octet_string &&
            priv_parameters->size() == snmp::k_privacy_parameters_length) {
            auto decrypted = snmp::decrypt_scoped_pdu(
                user->priv, user->priv_key,
                snmp::PrivacyContext{static_cast<std::uint32_t>(*boots),
                                     static_cast<std::uint32_t>(*time), *priv_parameters},
                data->contents);
            if (decrypted) {
                plaintext = std::move(*decrypted);
                scoped = read_scoped_pdu(plaintext, user->priv == snmp::PrivProtocol::des);
            }
        }
        if (!scoped) {
            return reportable
                       ? std::optional(report(out, m_stats.decryption_errors, k_decryption_errors))
                       : std::nullopt;
        }
    } else {
        scoped = plain_scoped;
    }
    auto request = scoped ? decode_pdu(scoped->pdu) : std::nullopt;
    if (!request || !is_served(request->pdu_type)) {
        return std::nullopt;
    }
    out.level = level;
    out.user = &*user;
    out.context_name = scoped->context_name;
    if (level != user->level) {
        // Below the user's level, view-based access control refuses every object.
        out.pdu = *request;
        out.pdu.pdu_type = snmp::pdu::k_response;
        out.pdu.error_status = k_authorization_error;
        out.pdu.error_index = 0;
        for (auto& b : out.pdu.bindings) {
            b.value = snmp::Null{};
        }
    } else {
        out.pdu = handler(*request);
    }
    auto encoded = encode(out);
    return encoded.empty() ? std::nullopt : std::optional(std::move(encoded));
}

}  // namespace vantora::test
