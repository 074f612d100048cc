#pragma once
// UTF-8 checks and the lossy repair every module uses on text from devices, servers, files and
// the system: one definition of "valid", one rule for replacing what is not.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantora::text {

/// One step through UTF-8 text: a well-formed sequence, or a maximal ill-formed subpart (the bytes
/// one U+FFFD stands for under the usual "replace each maximal subpart" rule).
struct Utf8Step {
    std::size_t size = 0;
    bool valid = false;
};

/// The step that starts at `text[at]` (`at` < text.size()). Well-formed means the shortest form,
/// no surrogates and nothing above U+10FFFF.
Utf8Step utf8_step(std::string_view text, std::size_t at);

/// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

/// The UTF-8 encoding of U+FFFD, written for each maximal ill-formed subpart.
inline constexpr std::string_view k_replacement_character = "\xEF\xBF\xBD";

/// Appends `text` with each maximal ill-formed subpart replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view text);

/// `text` with each maximal ill-formed subpart replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);

}  // namespace vantora::text
