#include "text/white_space.hpp"

#include <array>

namespace vantora::text {

namespace {

// The White_Space characters above ASCII, as UTF-8. Each is a whole code point, so matching it at
// either end of a text can never split a character.
constexpr std::array<std::string_view, 19> k_unicode_spaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::size_t leading_space(std::string_view text) {
    if (!text.empty() && is_ascii_space(text.front())) {
        return 1;
    }
    for (auto space : k_unicode_spaces) {
        if (text.starts_with(space)) {
            return space.size();
        }
    }
    return 0;
}

std::size_t trailing_space(std::string_view text) {
    if (!text.empty() && is_ascii_space(text.back())) {
        return 1;
    }
    for (auto space : k_unicode_spaces) {
        if (text.ends_with(space)) {
            return space.size();
        }
    }
    return 0;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
    while (const auto n = leading_space(text)) {
        text.remove_prefix(n);
    }
    while (const auto n = trailing_space(text)) {
        text.remove_suffix(n);
    }
    return text;
}

}  // namespace vantora::text
