#include "text/printable.hpp"

#include "text/utf8.hpp"

namespace vantora::text {

namespace {

constexpr std::string_view k_hex_digits = "0123456789abcdef";

// The code point of the well-formed sequence of `size` bytes at `text[at]`.
char32_t code_point(std::string_view text, std::size_t at, std::size_t size) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    if (size == 1) {
        return byte(0);
    }
    char32_t value = byte(0) & (0x7F >> size);
    for (std::size_t k = 1; k < size; ++k) {
        value = (value << 6) | (byte(k) & 0x3F);
    }
    return value;
}

// The C1 controls and the invisible characters that steer bidirectional text: a device name
// holding U+202E would show the rest of a terminal line reversed, and the marks and isolates
// can make one name look like another.
bool is_hidden_control(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028 ||
           c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The size of the sequence at `text[at]` when it is shown as it is, else 0.
std::size_t plain_size(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return lead >= 0x20 && lead != 0x7F && lead != '\\' ? 1 : 0;
    }
    const auto step = utf8_step(text, at);
    if (!step.valid || is_hidden_control(code_point(text, at, step.size))) {
        return 0;
    }
    return step.size;
}

void append_hex_byte(std::string& out, unsigned char byte) {
    out.push_back(k_hex_digits[byte >> 4]);
    out.push_back(k_hex_digits[byte & 0x0F]);
}

// Appends the escape of the sequence at `text[at]` (one plain_size found 0 for); its size.
std::size_t append_escape(std::string& out, std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        switch (lead) {
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\\':
                out.append("\\\\");
                break;
            default:
                out.append("\\x");
                append_hex_byte(out, lead);
                break;
        }
        return 1;
    }
    const auto step = utf8_step(text, at);
    if (step.valid) {
        // A character of is_hidden_control: two hex digits for a C1 control, four for the rest.
        const auto c = code_point(text, at, step.size);
        out.append("\\u{");
        if (c > 0xFF) {
            append_hex_byte(out, static_cast<unsigned char>(c >> 8));
        }
        append_hex_byte(out, static_cast<unsigned char>(c & 0xFF));
        out.push_back('}');
        return step.size;
    }
    for (std::size_t k = 0; k < step.size; ++k) {
        out.append("\\x");
        append_hex_byte(out, static_cast<unsigned char>(text[at + k]));
    }
    return step.size;
}

}  // namespace

std::size_t printable_prefix(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto n = plain_size(text, i);
        if (n == 0) {
            break;
        }
        i += n;
    }
    return i;
}

void append_printable(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto plain = printable_prefix(text.substr(i));
        out.append(text.substr(i, plain));
        i += plain;
        if (i < text.size()) {
            i += append_escape(out, text, i);
        }
    }
}

std::string to_printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_printable(out, text);
    return out;
}

std::string_view printable_view(std::string_view text, std::string& storage) {
    const auto plain = printable_prefix(text);
    if (plain == text.size()) {
        return text;
    }
    storage.clear();
    // Room for a few escapes without growing again.
    storage.reserve(text.size() + 16);
    storage.append(text.substr(0, plain));
    append_printable(storage, text.substr(plain));
    return storage;
}

std::string json_printable(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    std::size_t i = 0;
    while (i < json.size()) {
        const auto byte = static_cast<unsigned char>(json[i]);
        if (byte < 0x80) {
            if (byte == 0x7F) {
                out.append("\\u007f");
            } else {
                out.push_back(json[i]);
            }
            ++i;
            continue;
        }
        // Outside strings JSON has no byte above 7E, so every sequence here is inside a string,
        // where \u is an escape of the same character.
        const auto step = utf8_step(json, i);
        const auto c = step.valid ? code_point(json, i, step.size) : 0;
        if (is_hidden_control(c)) {
            out.append("\\u");
            append_hex_byte(out, static_cast<unsigned char>(c >> 8));
            append_hex_byte(out, static_cast<unsigned char>(c & 0xFF));
        } else {
            out.append(json.substr(i, step.size));
        }
        i += step.size;
    }
    return out;
}

}  // namespace vantora::text
