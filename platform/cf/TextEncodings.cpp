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

// Strict UTF-8, by the platform's codec.
bool DecodeUtf8(const unsigned char* p, std::size_t len, std::u16string& out) {
    std::size_t i = 0;
    while (i < len) {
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

bool EncodeUtf8(const std::u16string& text, std::string& out) {
    return ForEachCodePoint(text, [&](char32_t cp) {
        char buf[4];
        out.append(buf, text::EncodeUtf8(cp, buf));
        return true;
    });
}

}  // namespace

bool Decode(const unsigned char* bytes, std::size_t len, CFStringEncoding encoding, std::u16string& out) {
    out.clear();
    switch (encoding) {
        case kCFStringEncodingMacRoman:
            for (std::size_t i = 0; i < len; ++i) AppendCodePoint(text::MacRomanToUnicode(bytes[i]), out);
            return true;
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
        case kCFStringEncodingMacRoman:
            return ForEachCodePoint(text, [&](char32_t cp) {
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
        case kCFStringEncodingUTF8:
            return EncodeUtf8(text, out);
        default:
            return false;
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
