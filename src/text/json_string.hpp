#pragma once
// JSON string literals written straight into a caller's buffer. Large texts (reports of hundreds
// of MiB) are written once into a buffer reserved to the exact size, instead of going through a
// JSON document tree and its copies. The output is byte for byte what nlohmann::json::dump writes
// with ensure_ascii off: '"', '\' and control characters escaped (\b \f \n \r \t, else \u00xx),
// everything else, including non-ASCII and U+007F, as it is.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantora::text {

/// The size of `text` escaped `levels` times (2: the content of a JSON text that is itself
/// embedded as a string), without quotes; each maximal ill-formed UTF-8 subpart counts as U+FFFD.
std::size_t json_escaped_size(std::string_view text, int levels = 1);

/// Appends `text` escaped `levels` times, without quotes; each maximal ill-formed UTF-8 subpart
/// becomes U+FFFD (callers that must refuse such text check it with is_valid_utf8 first).
void append_json_escaped(std::string& out, std::string_view text, int levels = 1);

/// Appends `text` as a JSON string literal: quote, append_json_escaped, quote.
void append_json_string(std::string& out, std::string_view text);

/// `text` as a JSON string literal.
std::string json_string(std::string_view text);

}  // namespace vantora::text
