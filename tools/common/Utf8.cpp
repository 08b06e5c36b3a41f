/*
 * Decodes one sequence at a time, its length set by the lead byte, and checks a whole text by
 * stepping through it with that decoder.
 */
#include "tools/common/Utf8.h"

#include <cstdint>
#include <cstring>

namespace vesko::tools {

// `at` must be less than `text.size()`, as the lead byte is read without a check.
bool DecodeUtf8(std::string_view text, std::size_t at, char32_t& codePoint, std::size_t& length) {
    const auto b = static_cast<unsigned char>(text[at]);
    if (b < 0x80) {
        codePoint = b, length = 1;
        return true;
    }
    std::size_t n;
    char32_t c;
    // C0 and C1 could only begin overlong forms, so two-byte leads start at C2.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 1, c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 2, c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 3, c = b & 0x07;
    } else {
        return false;
    }
    if (n > text.size() - at - 1) return false;
    for (std::size_t k = 1; k <= n; ++k) {
        const auto t = static_cast<unsigned char>(text[at + k]);
        if ((t & 0xC0) != 0x80) return false;
        c = (c << 6) | (t & 0x3F);
    }
    // The lead byte does not rule these out: E0 80 80 gives 0, ED A0 80 gives D800 and F4 90 80 80
    // gives 110000.
    if ((n == 2 && c < 0x800) || (n == 3 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
        return false;
    codePoint = c, length = n + 1;
    return true;
}

bool IsStrictUtf8(std::string_view text) {
    // Runs of ASCII, most of any text the tools meet, are passed over eight
    // bytes at a time.
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    char32_t c;
    std::size_t n;
    for (std::size_t i = 0; i < text.size(); i += n) {
        std::uint64_t eight;
        // memcpy, as the position may not be aligned for a 64-bit read.
        if (text.size() - i >= 8 && (std::memcpy(&eight, text.data() + i, 8), (eight & kHighBits) == 0)) {
            n = 8;
            continue;
        }
        if (!DecodeUtf8(text, i, c, n)) return false;
    }
    return true;
}

}  // namespace vesko::tools
