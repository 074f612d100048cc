// Reason phrases, body text decoding and form encoding.
#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <string>

#include "http/client.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace vantora::http {

namespace {

std::string_view trim(std::string_view s) {
    return vantora::text::trim_ascii(s, vantora::text::k_ascii_blanks);
}

/// The charset parameter of a Content-Type value, lower-cased; "" when absent.
std::string charset_of(std::string_view content_type) {
    // Whatever precedes the first ';' is the media type and is skipped. For text/html;
    // charset="EUC-KR" the one parameter is split at '=', its name compared without regard to
    // case, its quotes removed, and "euc-kr" returned. The first charset parameter wins, even if
    // its value is empty.
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        const auto next = content_type.find(';', pos + 1);
        // The npos case is handled apart because the last parameter has no ';' after it, and next
        // - pos - 1 would then not be a length.
        auto param = trim(content_type.substr(
            pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1));
        const auto eq = param.find('=');
        if (eq != std::string_view::npos &&
            vantora::text::to_ascii_lower(trim(param.substr(0, eq))) == "charset") {
            auto value = trim(param.substr(eq + 1));
            // The size check keeps a value that is one single quote mark from counting as both the
            // opening and the closing one.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return vantora::text::to_ascii_lower(trim(value));
        }
        pos = next;
    }
    return {};
}

/// Labels browsers treat as another, compatible encoding: EUC-KR pages routinely carry the
/// extended Hangul of its superset CP949.
std::string iconv_name(const std::string& charset) {
    if (charset == "euc-kr" || charset == "ks_c_5601-1987" || charset == "ksc5601" ||
        charset == "cp949" || charset == "windows-949" || charset == "uhc") {
        return "CP949";
    }
    return charset;
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run. An unlisted status
// gives an empty view, which status_text() takes as the sign to show the number alone.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return {};
    }
}

// 404 gives "404 Not Found"; a status without a phrase, such as 299, gives just "299", with no
// trailing space.
std::string Response::status_text() const {
    const auto reason = reason_phrase(status);
    return reason.empty() ? std::to_string(status)
                          : std::to_string(status) + " " + std::string(reason);
}

std::string Response::text() const {
    return decode_text(body, content_type);
}

// Converts a body to UTF-8 by the charset its Content-Type names. Bad input never makes it fail:
// bytes that cannot be converted become replacement characters, and the rest of the text is kept.
std::string decode_text(std::string_view body, std::string_view content_type) {
    const auto charset = charset_of(content_type);
    // A missing charset counts as UTF-8. UTF-8 itself also goes this way, since invalid bytes must
    // be replaced there too and iconv is not needed for that.
    if (charset.empty() || charset == "utf-8" || charset == "utf8") {
        return vantora::text::to_utf8_lossy(body);
    }
    // From here on the descriptor has to reach iconv_close, so a new early return below would leak
    // it.
    iconv_t cd = ::iconv_open("UTF-8", iconv_name(charset).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return vantora::text::to_utf8_lossy(body);  // an unknown charset: read it as UTF-8
    }
    std::string out;
    // Only a first guess at the size; the string still grows if a charset expands more than
    // twofold.
    out.reserve(body.size() * 2);
    char buffer[4096];
    // iconv takes a non-const pointer by its signature but only reads the input, so the body is
    // not changed.
    char* in = const_cast<char*>(body.data());
    size_t in_left = body.size();
    while (in_left > 0) {
        char* dst = buffer;
        size_t dst_left = sizeof buffer;
        const size_t r = ::iconv(cd, &in, &in_left, &dst, &dst_left);
        // iconv moves in, in_left and dst even when it reports an error, so whatever was converted
        // before the stop is kept first, ahead of any replacement character.
        out.append(buffer, static_cast<size_t>(dst - buffer));
        // Success means that all the input was consumed, so in_left is 0 and the loop ends.
        if (r != static_cast<size_t>(-1)) {
            continue;
        }
        // The output buffer was full. It has just been emptied into out, so the next round goes on
        // from where the input stopped.
        if (errno == E2BIG) {
            continue;
        }
        // EILSEQ: a byte that starts no character; EINVAL: a truncated character at the end.
        out += vantora::text::k_replacement_character;
        // The bytes left over cannot form a character and no more input follows, so the whole
        // remainder is covered by the one replacement character.
        if (errno == EINVAL) {
            break;
        }
        // Skipping exactly one byte guarantees progress and lets decoding resume at the very next
        // byte; the reset that follows drops any shift state the bad sequence left. In EUC-KR
        // text, FF 41 comes out as the replacement character and then "A".
        ++in;
        --in_left;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buffer;
    size_t dst_left = sizeof buffer;
    ::iconv(cd, nullptr, nullptr, &dst, &dst_left);  // flush shift state
    out.append(buffer, static_cast<size_t>(dst - buffer));
    ::iconv_close(cd);
    return out;
}

namespace {

// The bytes that form encoding leaves as they are. '~' is not among them and becomes %7E, unlike
// in general URL encoding. The ranges are spelled out so that the locale has no say.
bool unreserved(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' ||
           c == '-' || c == '.' || c == '_';
}

// Must agree with the encode lambda in encode_form(): one byte for a kept character or a space
// (written as '+'), three for a %XX escape.
std::size_t encoded_size(std::string_view s) {
    std::size_t size = 0;
    for (const unsigned char c : s) {
        size += unreserved(c) || c == ' ' ? 1 : 3;
    }
    return size;
}

}  // namespace

std::string encode_form(const Form& fields) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    // Measured first: a report's form is hundreds of MiB, and a string grown by doubling would
    // hold its old and new buffers at once.
    std::size_t size = 0;
    for (const auto& [name, value] : fields) {
        // Counts the '&' before every field but the first, then the name, '=' and the value. The
        // field "a b" with value "ü" (two UTF-8 bytes) needs 3 + 1 + 6 = 10 bytes and is written
        // as a+b=%C3%BC.
        size += (size > 0 ? 1 : 0) + encoded_size(name) + 1 + encoded_size(value);
    }
    std::string out;
    out.reserve(size);
    const auto encode = [&out](std::string_view s) {
        // Bytes are read as unsigned so that those from 0x80 up give a table index from 0 to 15; a
        // negative char would index outside k_hex.
        for (const unsigned char c : s) {
            if (unreserved(c)) {
                out += static_cast<char>(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                out += k_hex[c >> 4];
                out += k_hex[c & 15];
            }
        }
    };
    for (const auto& [name, value] : fields) {
        // The '=' is written even for an empty name and value, so out is non-empty after the first
        // field and the separators match the measured size.
        if (!out.empty()) {
            out += '&';
        }
        encode(name);
        out += '=';
        encode(value);
    }
    return out;
}

}  // namespace vantora::http
