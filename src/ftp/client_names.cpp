#include "ftp/client_names.hpp"

#include <algorithm>
#include <optional>

#include "ftp/path.hpp"
#include "text/cp949.hpp"
#include "text/utf8.hpp"

namespace vantora::ftp {

namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// `sent` in UTF-8, only when converting it back gives the very same bytes: what the client is
// later sent (names in listings, the current folder) must be what it sent.
std::optional<std::string> exact_cp949(std::string_view sent) {
    auto utf8 = text::cp949_to_utf8(sent);
    if (!utf8 || text::utf8_to_cp949(*utf8) != sent) {
        return std::nullopt;
    }
    return utf8;
}

bool is_ascii_letter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Whether well-formed CP949 bytes are more likely Korean than Latin-1. An extension pair whose
// lead is a Latin-1 capital (À to Æ) and whose trail is an ASCII letter reads just as well as
// Latin-1 ("Äpfel" is C4 70 ...), and Latin-1 names are far more common than the rare syllables
// those pairs stand for; any other pair (all of KS X 1001 has both bytes in A1 to FE) is not
// something a Latin-1 name would hold, so one such pair settles it.
bool looks_korean(std::string_view cp949) {
    for (std::size_t i = 0; i < cp949.size(); ++i) {
        const auto lead = static_cast<unsigned char>(cp949[i]);
        if (lead < 0x80) {
            continue;
        }
        if (++i == cp949.size()) {
            return false;  // a cut-off lead byte is not CP949 at all
        }
        const auto trail = static_cast<unsigned char>(cp949[i]);
        if (lead < 0xC0 || lead > 0xC6 || !is_ascii_letter(trail)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string ClientNames::from_client(std::string_view sent) {
    if (is_ascii(sent)) {
        return std::string(sent);
    }
    if (m_charset == NameCharset::utf8 && text::is_valid_utf8(sent)) {
        return std::string(sent);
    }
    auto utf8 = exact_cp949(sent);
    if (utf8 && (m_charset == NameCharset::cp949 || looks_korean(sent))) {
        m_charset = NameCharset::cp949;
        return std::move(*utf8);
    }
    // Neither (a Latin-1 name, say): kept as sent, as files always were.
    return std::string(sent);
}

std::string ClientNames::to_client(std::string_view stored) const {
    if (m_charset == NameCharset::utf8 || is_ascii(stored)) {
        return std::string(stored);
    }
    std::string out;
    out.reserve(stored.size());
    while (true) {
        const auto slash = stored.find('/');
        const auto part = stored.substr(0, slash);
        const auto converted = text::utf8_to_cp949(part);
        out += converted ? std::string_view(*converted) : part;
        if (slash == std::string_view::npos) {
            return out;
        }
        out += '/';
        stored.remove_prefix(slash + 1);
    }
}

std::string stored_path(Storage& storage, const std::string& read, const std::string& sent) {
    const auto read_parts = split_virtual(read);
    const auto sent_parts = split_virtual(sent);
    if (read == sent || read_parts.size() != sent_parts.size()) {
        return read;
    }
    std::string path;
    for (std::size_t i = 0; i < read_parts.size(); ++i) {
        const std::string prefix = path;
        path = prefix + "/" + std::string(read_parts[i]);
        if (read_parts[i] == sent_parts[i] || storage.stat(path)) {
            continue;
        }
        auto raw = prefix + "/" + std::string(sent_parts[i]);
        if (storage.stat(raw)) {
            path = std::move(raw);
        }
    }
    return path.empty() ? "/" : path;
}

}  // namespace vantora::ftp
