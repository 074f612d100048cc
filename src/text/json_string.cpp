#include "text/json_string.hpp"

#include <array>

#include "text/utf8.hpp"

namespace vantora::text {

namespace {

// One escaping of a single byte that needs it: '"', '\' or a control character.
std::string_view escape_once(unsigned char c, std::array<char, 6>& buffer) {
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default: {
            constexpr std::string_view k_hex = "0123456789abcdef";
            buffer = {'\\', 'u', '0', '0', k_hex[c >> 4], k_hex[c & 0x0F]};
            return {buffer.data(), buffer.size()};
        }
    }
}

bool needs_escape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

// The escape of `c` after `levels` escapings. Past the first level only '"' and '\' occur, and
// each of them becomes two characters.
template <class Sink>
void escape_byte(unsigned char c, int levels, Sink&& sink) {
    std::array<char, 6> buffer{};
    const auto first = escape_once(c, buffer);
    if (levels == 1) {
        sink(first);
        return;
    }
    for (const char e : first) {
        if (e == '"' || e == '\\') {
            // Escaping '\' or '"' (levels - 1) more times doubles the backslashes in front.
            std::string prefix((std::size_t{1} << (levels - 1)) - 1, '\\');
            sink(prefix);
            const char tail[] = {e};
            sink(std::string_view(tail, 1));
        } else {
            sink(std::string_view(&e, 1));
        }
    }
}

template <class Sink>
void escape(std::string_view text, int levels, Sink&& sink) {
    std::size_t run = 0;  // start of the bytes not yet handed to the sink
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (needs_escape(c)) {
                sink(text.substr(run, i - run));
                escape_byte(c, levels, sink);
                run = i + 1;
            }
            ++i;
            continue;
        }
        const auto step = utf8_step(text, i);
        if (!step.valid) {
            sink(text.substr(run, i - run));
            sink(k_replacement_character);
            run = i + step.size;
        }
        i += step.size;
    }
    sink(text.substr(run));
}

}  // namespace

std::size_t json_escaped_size(std::string_view text, int levels) {
    std::size_t size = 0;
    escape(text, levels, [&size](std::string_view piece) { size += piece.size(); });
    return size;
}

void append_json_escaped(std::string& out, std::string_view text, int levels) {
    escape(text, levels, [&out](std::string_view piece) { out.append(piece); });
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    append_json_escaped(out, text, 1);
    out += '"';
}

std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(json_escaped_size(text) + 2);
    append_json_string(out, text);
    return out;
}

}  // namespace vantora::text
