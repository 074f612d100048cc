#pragma once
// Trimming of UTF-8 text by the Unicode White_Space property, shared by every place that takes
// text from users, configuration or the service (form fields, account names, server bodies).
#include <string_view>

namespace vantora::text {

/// `text` without Unicode white space at either end: the ASCII blanks and controls U+0009–U+000D
/// and U+0020, and NEL, no-break space and the other Unicode spaces. Bytes that are not valid
/// UTF-8 are never trimmed.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace vantora::text
