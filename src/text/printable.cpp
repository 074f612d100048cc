#include "text/printable.hpp"

#include "text/utf8.hpp"

namespace vantora::text {

namespace {

constexpr std::string_view k_hex_digits = "0123456789abcdef";

// The size of the sequence at `text[at]` when it is shown as it is, else 0.
std::size_t plain_size(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return lead >= 0x20 && lead != 0x7F && lead != '\\' ? 1 : 0;
    }
    const auto step = utf8_step(text, at);
    if (!step.valid) {
        return 0;
    }
    // U+0080–U+009F are C2 80 – C2 9F.
    if (lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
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
        // A C1 control: its code point is its second byte.
        out.append("\\u{");
        append_hex_byte(out, static_cast<unsigned char>(text[at + 1]));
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
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto byte = static_cast<unsigned char>(json[i]);
        // In valid UTF-8, C2 followed by 80–9F is exactly U+0080–U+009F; outside strings JSON
        // has no byte above 7E, so every match is inside a string, where \u is an escape.
        if (byte == 0x7F) {
            out.append("\\u007f");
        } else if (byte == 0xC2 && i + 1 < json.size() &&
                   static_cast<unsigned char>(json[i + 1]) < 0xA0 &&
                   static_cast<unsigned char>(json[i + 1]) >= 0x80) {
            out.append("\\u00");
            append_hex_byte(out, static_cast<unsigned char>(json[++i]));
        } else {
            out.push_back(json[i]);
        }
    }
    return out;
}

}  // namespace vantora::text
