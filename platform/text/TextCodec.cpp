// The text codec: strict UTF-8 and the Mac Roman table. See TextCodec.h.
#include "platform/text/TextCodec.h"

#include <algorithm>
#include <array>

namespace vesko::text {

namespace {

// Indexed by byte - 0x80. The values must stay distinct, or the way back becomes ambiguous, and
// none is below 0x80, so the ASCII shortcuts never hide an entry.
constexpr std::array<char16_t, 128> kHigh = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // A0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // A8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // B0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,  // B8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // C0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // C8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // D0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,  // D8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // E0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // E8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // F0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // F8
};

struct Reverse {
    char16_t code;
    unsigned char byte;
};

// The high half sorted by Unicode value, for the way back.
const std::array<Reverse, 128>& ReverseTable() {
    // Built from kHigh on first use, so the two directions cannot drift apart; initialization of a
    // local static is thread-safe. UnicodeToMacRoman's binary search depends on the sort by code.
    static const std::array<Reverse, 128> table = [] {
        std::array<Reverse, 128> t{};
        for (std::size_t i = 0; i < 128; ++i) t[i] = {kHigh[i], static_cast<unsigned char>(0x80 + i)};
        std::sort(t.begin(), t.end(), [](const Reverse& a, const Reverse& b) { return a.code < b.code; });
        return t;
    }();
    return table;
}

}  // namespace

// The caller must ensure *i < len, because the lead byte is read before any check. `*i` and `*out`
// change only on success.
bool DecodeUtf8(const unsigned char* in, std::size_t len, std::size_t* i, char32_t* out) {
    unsigned char b = in[*i];
    std::size_t n;
    char32_t c;
    if (b < 0x80) {
        *out = b;
        ++*i;
        return true;
    }
    // C0 and C1 are left out because they could only start overlong forms of ASCII. Stray
    // continuation bytes (80 to BF) and leads from F5 up end in the final else.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 1;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 2;
        c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 3;
        c = b & 0x07;
    } else {
        return false;
    }
    // len - *i - 1 is the number of bytes after the lead; it cannot wrap while *i < len.
    if (n > len - *i - 1) return false;
    // Each continuation byte adds six bits. For E2 82 AC, c goes from 0x2 to 0x82 to 0x20AC.
    for (std::size_t k = 1; k <= n; ++k) {
        unsigned char t = in[*i + k];
        if ((t & 0xC0) != 0x80) return false;
        c = (c << 6) | (t & 0x3F);
    }
    // The lead byte alone does not rule out every bad form: E0 80 80 decodes to 0 and is refused
    // here as overlong. Two-byte forms need no minimum, since a lead of C2 already gives at least
    // 0x80.
    if ((n == 2 && c < 0x800) || (n == 3 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
        return false;
    *i += n + 1;
    *out = c;
    return true;
}

// Neither checks `c` for surrogates or the U+10FFFF limit nor writes a terminator; the caller
// supplies a valid character and room for four bytes.
std::size_t EncodeUtf8(char32_t c, char* buf) {
    if (c < 0x80) {
        buf[0] = char(c);
        return 1;
    }
    // Example: 0xE9 gives C3 A9, from 0xC0 | 3 and 0x80 | 0x29.
    if (c < 0x800) {
        buf[0] = char(0xC0 | (c >> 6));
        buf[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        buf[0] = char(0xE0 | (c >> 12));
        buf[1] = char(0x80 | ((c >> 6) & 0x3F));
        buf[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    buf[0] = char(0xF0 | (c >> 18));
    buf[1] = char(0x80 | ((c >> 12) & 0x3F));
    buf[2] = char(0x80 | ((c >> 6) & 0x3F));
    buf[3] = char(0x80 | (c & 0x3F));
    return 4;
}

// Looser than DecodeUtf8: C0, C1 and F5 to F7 get a length here although decoding refuses them, so
// a length does not prove that the sequence is valid.
std::size_t Utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC0 && lead < 0xE0) return 2;
    if (lead >= 0xE0 && lead < 0xF0) return 3;
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    return 1;
}

char32_t MacRomanToUnicode(unsigned char b) { return b < 0x80 ? char32_t(b) : char32_t(kHigh[b - 0x80]); }

bool UnicodeToMacRoman(char32_t c, unsigned char* b) {
    if (c < 0x80) {
        *b = static_cast<unsigned char>(c);
        return true;
    }
    const auto& rev = ReverseTable();
    auto it =
        std::lower_bound(rev.begin(), rev.end(), c, [](const Reverse& r, char32_t v) { return char32_t(r.code) < v; });
    // lower_bound gives the first entry not below `c`, so equality must still be tested. Comparing
    // as char32_t matters: cut to 16 bits, U+100E9 would pass for U+00E9.
    if (it == rev.end() || char32_t(it->code) != c) return false;
    *b = it->byte;
    return true;
}

// `need` counts every character while `written` counts only those stored, so a result of outSize
// or more tells the caller that the text was cut.
std::size_t MacRomanToUtf8(const unsigned char* in, std::size_t len, char* out, std::size_t outSize) {
    std::size_t need = 0;
    std::size_t written = 0;
    bool full = false;
    for (std::size_t i = 0; i < len; ++i) {
        char buf[4];
        char32_t c = MacRomanToUnicode(in[i]);
        std::size_t n = EncodeUtf8(c, buf);
        need += n;
        // Whole characters only, keeping room for the terminator.
        if (!full && out != nullptr && outSize > 0 && n <= outSize - 1 - written) {
            std::copy(buf, buf + n, out + written);
            written += n;
        } else {
            // Stays set, so that no shorter character is written after a skipped one. With outSize
            // 4, "ab", a three-byte character and "c" store just "ab", and the result is 6.
            full = true;
        }
    }
    if (out != nullptr && outSize > 0) out[written] = '\0';
    return need;
}

// Each character becomes one byte, so an outSize of `len` is always enough. On failure `*outLen`
// is untouched, though `out` may already hold the start of the text. No terminator is written.
bool Utf8ToMacRoman(const char* in, std::size_t len, unsigned char* out, std::size_t outSize, std::size_t* outLen) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(in);
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < len) {
        char32_t c;
        if (!DecodeUtf8(bytes, len, &i, &c)) return false;
        unsigned char b;
        if (!UnicodeToMacRoman(c, &b)) return false;
        // Applies to a null `out` too, so a measuring call must also pass a large enough outSize.
        if (n >= outSize) return false;
        if (out != nullptr) out[n] = b;
        ++n;
    }
    if (outLen != nullptr) *outLen = n;
    return true;
}

}  // namespace vesko::text
