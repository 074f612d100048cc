#pragma once
// ASCII-only case handling and trimming for protocol tokens (header names, charsets, log levels,
// the anonymous FTP user, addresses): independent of the process locale, and never touching
// non-ASCII bytes.
#include <algorithm>
#include <string>
#include <string_view>

namespace vantora::text {

constexpr char to_ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

inline std::string to_ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return to_ascii_lower(c); });
    return out;
}

constexpr char to_ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

inline std::string to_ascii_upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return to_ascii_upper(c); });
    return out;
}

constexpr bool equals_ascii_ignore_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return to_ascii_lower(x) == to_ascii_lower(y);
           });
}

/// Space and horizontal tab: the blanks between tokens of HTTP headers and of filter lists.
inline constexpr std::string_view k_ascii_blanks = " \t";
/// The white space of the "C" locale's isspace: blanks, line breaks, form feed, vertical tab.
inline constexpr std::string_view k_ascii_whitespace = " \t\n\r\f\v";

/// `text` without the characters of `set` at either end.
constexpr std::string_view trim_ascii(std::string_view text,
                                      std::string_view set = k_ascii_whitespace) {
    const auto first = text.find_first_not_of(set);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}

}  // namespace vantora::text
