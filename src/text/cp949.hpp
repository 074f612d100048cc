#pragma once
// Exact conversion between UTF-8 and CP949 (the Windows superset of EUC-KR that Korean devices
// send when they do not speak UTF-8), through the C library's iconv.
#include <optional>
#include <string>
#include <string_view>

namespace vantora::text {

/// `text` read as CP949, in UTF-8; nullopt when it is not well-formed CP949 (a byte or pair the
/// code page has no character for, or a lead byte cut off at the end).
std::optional<std::string> cp949_to_utf8(std::string_view text);

/// `text` (UTF-8) in CP949; nullopt when it is not well-formed UTF-8 or holds a character CP949
/// cannot represent.
std::optional<std::string> utf8_to_cp949(std::string_view text);

}  // namespace vantora::text
