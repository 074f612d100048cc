#pragma once
// Text from outside (device names, FTP paths, upload names, peers' errors) made safe for a
// terminal or a log line: nothing in it can move the cursor, clear the screen, retitle the
// window or start a new line. Escapes, where the text is printed or logged, never earlier:
//   \n \r \t        line feed, carriage return, tab
//   \\              a backslash itself, so the escaped form reads back one way only: a name that
//                   literally holds the four characters "\x1b" shows as "\\x1b"
//   \xNN            one byte of the original text: the other C0 controls and DEL (NN < 80), and
//                   each byte of an ill-formed UTF-8 sequence (NN ≥ 80); two lower-case digits
//   \u{NN}          a C1 control (U+0080–U+009F), well-formed in the text as two bytes
//   \u{NNNN}        an invisible character that steers bidirectional text or breaks a line:
//                   U+061C, U+200E, U+200F, U+2028, U+2029, U+202A–U+202E, U+2066–U+2069
//                   (a name holding U+202E would show the rest of the line reversed)
// Everything else (Hangul, emoji, other printable text) stays as it is. Well-formed means
// utf8.hpp's definition; an ill-formed sequence is escaped byte by byte.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantora::text {

/// The number of bytes at the start of `text` that need no escape (text.size() when none does).
std::size_t printable_prefix(std::string_view text);

/// Appends `text` with every control character, backslash and ill-formed byte escaped.
void append_printable(std::string& out, std::string_view text);

/// `text` escaped as append_printable does.
std::string to_printable(std::string_view text);

/// `text` itself when nothing in it needs an escape (the common case: no copy), else its
/// escaped form written into `storage`, which the result then views.
std::string_view printable_view(std::string_view text, std::string& storage);

/// JSON text, well-formed UTF-8 as a JSON parser accepts it, with DEL, the C1 controls and the
/// invisible characters above (which JSON writers, nlohmann's included, leave raw) written as
/// \uXXXX: the same JSON value, with nothing a terminal acts on or reorders. Control characters
/// below U+0020 are already escaped in any valid JSON text.
std::string json_printable(std::string_view json);

}  // namespace vantora::text
