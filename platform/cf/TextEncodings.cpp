// Mac Roman, ASCII and UTF-8 to and from the UTF-16 text that strings hold.
// Mac Roman goes through UTF-8 with the File Manager's conversion, so names
// and strings share one table.
#include <vector>

#include "platform/cf/CFObject.h"
#include "platform/files/Files.h"

namespace vesko::cf {
namespace {

void AppendCodePoint(char32_t cp, std::u16string& out) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool DecodeUtf8(const unsigned char* p, std::size_t len, std::u16string& out) {
    std::size_t i = 0;
    while (i < len) {
        unsigned char b = p[i];
        char32_t cp;
        std::size_t n;
        if (b < 0x80) {
            cp = b;
            n = 0;
        } else if (b >= 0xC2 && b <= 0xDF) {
            cp = b & 0x1F;
            n = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0F;
            n = 2;
        } else if (b >= 0xF0 && b <= 0xF4) {
            cp = b & 0x07;
            n = 3;
        } else {
            return false;
        }
        if (n > len - i - 1) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            unsigned char c = p[i + k];
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        AppendCodePoint(cp, out);
        i += n + 1;
    }
    return true;
}

bool EncodeUtf8(const std::u16string& text, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return true;
}

}  // namespace

bool Decode(const unsigned char* bytes, std::size_t len, CFStringEncoding encoding, std::u16string& out) {
    out.clear();
    switch (encoding) {
        case kCFStringEncodingMacRoman: {
            std::vector<char> utf8(3 * len + 1);
            std::size_t n = vesko::files::MacRomanToUtf8(bytes, len, utf8.data(), utf8.size());
            return DecodeUtf8(reinterpret_cast<const unsigned char*>(utf8.data()), n, out);
        }
        case kCFStringEncodingASCII:
            for (std::size_t i = 0; i < len; ++i) {
                if (bytes[i] >= 0x80) return false;
                out.push_back(char16_t(bytes[i]));
            }
            return true;
        case kCFStringEncodingUTF8:
            return DecodeUtf8(bytes, len, out);
        default:
            return false;
    }
}

bool Encode(const std::u16string& text, CFStringEncoding encoding, std::string& out) {
    out.clear();
    switch (encoding) {
        case kCFStringEncodingMacRoman: {
            std::string utf8;
            if (!EncodeUtf8(text, utf8)) return false;
            std::string roman(utf8.size(), '\0');
            std::size_t n = 0;
            if (!vesko::files::Utf8ToMacRoman(utf8.data(), utf8.size(), reinterpret_cast<unsigned char*>(roman.data()),
                                              roman.size(), &n))
                return false;
            roman.resize(n);
            out = std::move(roman);
            return true;
        }
        case kCFStringEncodingASCII:
            for (char16_t c : text) {
                if (c >= 0x80) return false;
                out.push_back(static_cast<char>(c));
            }
            return true;
        case kCFStringEncodingUTF8:
            return EncodeUtf8(text, out);
        default:
            return false;
    }
}

}  // namespace vesko::cf
