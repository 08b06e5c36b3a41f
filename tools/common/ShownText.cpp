/*
 * Makes text displayable in one pass: each step takes either one byte or one whole UTF-8 sequence,
 * and replaces it by escapes or copies it. Quotes are escaped only on request, backslashes always.
 */
#include "tools/common/ShownText.h"

#include "tools/common/Utf8.h"

namespace vesko::tools {

namespace {

void AppendHex(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
}

}  // namespace

std::string ShownText(std::string_view text, bool quotes) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            char32_t codePoint;
            std::size_t length;
            if (!DecodeUtf8(text, i, codePoint, length)) {
                AppendHex(out, c);
                // Only one byte is skipped, so a valid sequence right after it is still
                // recognised.
                ++i;
            } else if (codePoint <= 0x9F) {  // a C1 control character
                // Strict UTF-8 writes these code points in two bytes, so text[i + 1] exists:
                // U+0085 becomes \xC2\x85.
                AppendHex(out, c);
                AppendHex(out, static_cast<unsigned char>(text[i + 1]));
                i += length;
            } else {
                out.append(text, i, length);
                i += length;
            }
            continue;
        }
        ++i;
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '"':
                if (quotes) out.push_back('\\');
                out.push_back('"');
                break;
            default:
                // Bytes from 0x80 up were handled above, so only ASCII arrives here.
                if (c < 0x20 || c == 0x7F)
                    AppendHex(out, c);
                else
                    out.push_back(char(c));
        }
    }
    return out;
}

}  // namespace vesko::tools
