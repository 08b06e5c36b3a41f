// Mac Roman, ASCII and UTF-8 to and from the UTF-16 text that strings hold,
// by the platform's one text codec, so names and strings share one table.
#include "platform/cf/CFObject.h"
#include "platform/text/TextCodec.h"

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

// Mac Roman to UTF-16, one unit a byte (every Mac Roman character is in
// the Basic Multilingual Plane), by a table made once from the codec's.
const char16_t* MacRomanTable() {
    static const auto* table = [] {
        auto* t = new char16_t[256];  // never destroyed: used until exit
        for (int b = 0; b < 256; ++b) t[b] = char16_t(text::MacRomanToUnicode(static_cast<unsigned char>(b)));
        return t;
    }();
    return table;
}

// Strict UTF-8, by the platform's codec (ASCII copied as it is).
bool DecodeUtf8(const unsigned char* p, std::size_t len, std::u16string& out) {
    out.reserve(len);
    std::size_t i = 0;
    while (i < len) {
        if (p[i] < 0x80) {
            out.push_back(char16_t(p[i++]));
            continue;
        }
        char32_t cp;
        if (!text::DecodeUtf8(p, len, &i, &cp)) return false;
        AppendCodePoint(cp, out);
    }
    return true;
}

// The code points of UTF-16 text, each passed to `put` (which gives false to
// stop); false for a lone surrogate.
template <typename Put>
bool ForEachCodePoint(const std::u16string& text, Put&& put) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        if (!put(cp)) return false;
    }
    return true;
}

// UTF-16 to UTF-8; false for a lone surrogate. Runs of ASCII are copied
// in one step.
bool EncodeUtf8(const std::u16string& text, std::string& out) {
    const char16_t* p = text.data();
    const std::size_t n = text.size();
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        std::size_t j = i;
        while (j < n && p[j] < 0x80) ++j;
        if (j > i) {
            std::size_t at = out.size();
            out.resize(at + (j - i));
            for (char* d = out.data() + at; i < j; ++i) *d++ = char(p[i]);
            continue;
        }
        char32_t cp = p[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= n || p[i + 1] < 0xDC00 || p[i + 1] > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (p[i + 1] - 0xDC00);
            i += 2;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        } else {
            ++i;
        }
        char buf[4];
        out.append(buf, text::EncodeUtf8(cp, buf));
    }
    return true;
}

}  // namespace

bool Decode(const unsigned char* bytes, std::size_t len, CFStringEncoding encoding, std::u16string& out) {
    out.clear();
    switch (encoding) {
        case kCFStringEncodingMacRoman: {
            const char16_t* table = MacRomanTable();
            out.resize(len);
            for (std::size_t i = 0; i < len; ++i) out[i] = table[bytes[i]];
            return true;
        }
        case kCFStringEncodingASCII:
            for (std::size_t i = 0; i < len; ++i) {
                if (bytes[i] >= 0x80) return false;
                out.push_back(char16_t(bytes[i]));
            }
            return true;
        case kCFStringEncodingUTF8: return DecodeUtf8(bytes, len, out);
        default: return false;
    }
}

bool Encode(const std::u16string& text, CFStringEncoding encoding, std::string& out) {
    out.clear();
    switch (encoding) {
        case kCFStringEncodingMacRoman:
            out.reserve(text.size());
            return ForEachCodePoint(text, [&](char32_t cp) {
                if (cp < 0x80) {
                    out.push_back(char(cp));
                    return true;
                }
                unsigned char b;
                if (!text::UnicodeToMacRoman(cp, &b)) return false;
                out.push_back(char(b));
                return true;
            });
        case kCFStringEncodingASCII:
            for (char16_t c : text) {
                if (c >= 0x80) return false;
                out.push_back(static_cast<char>(c));
            }
            return true;
        case kCFStringEncodingUTF8: return EncodeUtf8(text, out);
        default: return false;
    }
}

void DecodePath(const unsigned char* bytes, std::size_t len, std::u16string& out) {
    out.clear();
    std::size_t i = 0;
    while (i < len) {
        std::size_t at = i;
        char32_t cp;
        if (text::DecodeUtf8(bytes, len, &i, &cp) && i > at) {
            AppendCodePoint(cp, out);
        } else {
            out.push_back(char16_t(0xDC00 + bytes[at]));
            i = at + 1;
        }
    }
}

bool EncodePath(const std::u16string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
            out.push_back(char(cp - 0xDC00));
            continue;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            return false;
        }
        char buf[4];
        out.append(buf, text::EncodeUtf8(cp, buf));
    }
    return true;
}

}  // namespace vesko::cf
