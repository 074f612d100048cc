#include "text/cp949.hpp"

#include <iconv.h>

#include "text/utf8.hpp"

namespace vantora::text {

namespace {

// One conversion without transliteration or skipping: any byte the target cannot take fails it.
std::optional<std::string> convert(const char* to, const char* from, std::string_view text) {
    if (text.empty()) {
        return std::string();
    }
    const iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    // Two bytes of CP949 never need more than four of UTF-8, nor the other way round.
    std::string out(text.size() * 2 + 4, '\0');
    char* in_at = const_cast<char*>(text.data());  // iconv's signature; it does not write there
    std::size_t in_left = text.size();
    char* out_at = out.data();
    std::size_t out_left = out.size();
    bool ok = ::iconv(cd, &in_at, &in_left, &out_at, &out_left) != static_cast<std::size_t>(-1);
    // Flush any shift state: CP949 has none, but this keeps the contract of iconv.
    ok = ok && ::iconv(cd, nullptr, nullptr, &out_at, &out_left) != static_cast<std::size_t>(-1);
    ::iconv_close(cd);
    if (!ok || in_left != 0) {
        return std::nullopt;
    }
    out.resize(out.size() - out_left);
    return out;
}

// A conversion that comes back to `text`: glibc drops some characters without an error (the tag
// characters U+E0000 to U+E007F going to CP949), and two names that differ only in those would
// then be one name.
std::optional<std::string> convert_exactly(const char* to, const char* from,
                                           std::string_view text) {
    auto converted = convert(to, from, text);
    if (!converted || convert(from, to, *converted) != text) {
        return std::nullopt;
    }
    return converted;
}

}  // namespace

std::optional<std::string> cp949_to_utf8(std::string_view text) {
    return convert_exactly("UTF-8", "CP949", text);
}

std::optional<std::string> utf8_to_cp949(std::string_view text) {
    if (!is_valid_utf8(text)) {
        return std::nullopt;
    }
    return convert_exactly("CP949", "UTF-8", text);
}

}  // namespace vantora::text
