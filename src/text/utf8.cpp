#include "text/utf8.hpp"

namespace vantora::text {

Utf8Step utf8_step(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return {1, true};
    }
    std::size_t length = 0;
    unsigned char second_lo = 0x80;
    unsigned char second_hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        second_lo = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        second_hi = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        second_lo = lead == 0xF0 ? 0x90 : 0x80;
        second_hi = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        return {1, false};
    }
    std::size_t size = 1;
    while (size < length && at + size < text.size()) {
        const unsigned char b = byte(at + size);
        const unsigned char lo = size == 1 ? second_lo : 0x80;
        const unsigned char hi = size == 1 ? second_hi : 0xBF;
        if (b < lo || b > hi) {
            break;
        }
        ++size;
    }
    return {size, size == length};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto step = utf8_step(text, i);
        if (!step.valid) {
            return false;
        }
        i += step.size;
    }
    return true;
}

void append_utf8_lossy(std::string& out, std::string_view text) {
    std::size_t run = 0;  // start of the valid bytes not yet appended
    std::size_t i = 0;
    while (i < text.size()) {
        const auto step = utf8_step(text, i);
        if (!step.valid) {
            out.append(text.substr(run, i - run));
            out.append(k_replacement_character);
            run = i + step.size;
        }
        i += step.size;
    }
    out.append(text.substr(run));
}

std::string to_utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_utf8_lossy(out, text);
    return out;
}

}  // namespace vantora::text
